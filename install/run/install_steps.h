// The install steps both install runs perform, in order: the checks, the directory tree, the six
// archive sections, the theme settings move, the release document copies and the data file update.
// The automated install shows them as console lines, the full-screen installer as progress lines.
#pragma once

#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "archive/install_archive.h"
#include "install/plan/install_plan.h"
#include "install/plan/moved_dirs.h"
#include "install/plan/run_plan.h"
#include "install/plan/tree_layout.h"
#include "install/run/data_files.h"
#include "install/run/install_tree.h"
#include "install/transaction/backup_keeper.h"
#include "install/transaction/tree_run.h"
#include "support/file_writes.h"

// Every install step reads this archive.
inline constexpr std::string_view kArchiveFile = "install_data.tav";

// The full-screen progress lines around the sections: directories before them, the data files
// after them.
inline constexpr std::string_view kCreatingDirsLabel = "Creating directories";
inline constexpr std::string_view kUpdatingDataLabel = "Updating data files";

// The exit status of a run refused before it changed anything (install/plan/moved_dirs.h).
inline constexpr int kRefusedRunStatus = 3;

// The line after a failed run's own lines once it was undone.
inline constexpr std::string_view kRunUndone = "Run undone: the tree is as it was before the run";

// The operator's lines for an archive that cannot be used and for an entry that cannot be written.
inline constexpr std::string_view kArchiveMissing = "Unable to find install_data.tav";
inline constexpr std::string_view kExtractFailure = "Unable to extract file (disk full or access denied?)";

// One installation of a plan. The run owns everything it touches: the plan, the open archive, the
// opened tree, the files its writes may not replace, the hidden names they tidy away and the
// backup keeper; nothing of it outlives the run, so that a second run in the same process starts
// afresh. Each step's failure carries the operator's line (its message) and its cause; the mode
// reports it. Files the run replaces are kept first in the root's backup directory
// (install/transaction/backup_keeper.h).
class InstallRun {
 public:
  // ExistingDir::kRefused: every directory must be new (the full-screen installer's new tree);
  // kAccepted: existing ones are used (auto, and any install over an existing tree).
  InstallRun(const InstallPlan& plan, ExistingDir rule) : plan_(plan), tree_(plan_, rule) {}
  ~InstallRun() { archive_.Close(); }
  InstallRun(const InstallRun&) = delete;
  InstallRun& operator=(const InstallRun&) = delete;

  // Before anything is created: the archive opens, its header is valid and its walk is sound (every
  // entry whole, every name safe), and each directory of the tree can be made. The archive stays
  // open for the whole run, and neither it nor a release document can be written over. A failure of
  // a directory sets `atFault`, when given, to that directory; an archive's leaves it as it was.
  [[nodiscard]] Failure Check(std::optional<TreeDir>* atFault = nullptr);
  // After Check(): the plan of the run as it stands now (install/plan/run_plan.h), with what would
  // stop it before its first change (room, the tree's backup/ and lock: nothing is changed to look)
  // and the killed runs it would undo first. For check; the run makes its own once it holds the
  // tree. The status the run would end with, when it would fail: 1, or 3 for killed runs whose
  // files changed since; else 0 (`changed` and `refused` then name them).
  int PlanForCheck(RunPlan& out, UndoReport& pending);
  // Makes the directory tree after undoing the killed runs on it, having planned the run (a plan
  // that the room refuses stops it here, with nothing changed); on failure the directories made are
  // taken away again.
  [[nodiscard]] Failure CreateDirectories();
  // Installs the step's section as the plan says: each entry into its directory (theme.ini into the
  // default theme), unless the plan leaves the file as it stands or another entry of its name
  // follows.
  [[nodiscard]] Failure InstallSection(const InstallStep& step);
  // Copies the release documents into RootDir/docs/ with their times kept, as the plan says; absent
  // ones are skipped. The run goes on after a failed copy, whose cause goes to standard error (the
  // old copy stays).
  void CopyReleaseDocuments();
  // The plan the run carries out, once CreateDirectories() made it.
  const RunPlan& Planned() const { return runPlan_; }
  // The run's folder name, once it has one ("" for a run that changed nothing).
  const std::string& RunName() const { return runName_; }
  // CreateDirectories(), then the six sections in table order, each through installSection(step)
  // (which shows the step its mode's way and returns InstallSection's failure): the first failure
  // ends it. For after Check().
  template <typename InstallSectionShownOrQuiet>
  [[nodiscard]] Failure PlaceTheSections(InstallSectionShownOrQuiet installSection) {
    Failure failure = CreateDirectories();
    for (const InstallStep& step : kInstallSteps) {
      if (failure) break;
      failure = installSection(step);
    }
    return failure;
  }
  // Writes the directories into the data files (install/run/data_files.h).
  [[nodiscard]] Failure UpdateDataFiles(Utf8Console utf8Console);
  // Ends the run: everything it wrote is put on the disk, then its journal says it is done, and the
  // archive is closed. A failure (a sync the disk refused) leaves the run unfinished: Undo() it.
  [[nodiscard]] Failure Finish();
  // Ends a run that failed, undone from its journal: the files it placed go, the files it replaced
  // come back from its folder, the directories it made go (each while empty; a fresh install's
  // root too), and the archive is closed. A file changed meanwhile is left and named, and so is
  // every step that could not be taken (its journal then stays, for a rollback to finish).
  enum class Undone { kNothing, kWhole, kIncomplete };
  Undone Undo();

  // The tree held by the mode before the run was planned (its killed runs undone), for the run to
  // begin in; without one, CreateDirectories() takes the tree itself.
  void UseTree(std::unique_ptr<TreeRun> tree) { treeRun_ = std::move(tree); }
  // The directories a journal of this run may act on: the root and the plan's directories.
  UndoScope Scope() const;
  // After CreateDirectories() failed because a killed run on the tree could not be undone, or
  // because the plan found what the run refuses: the exit status that tells it (3 for a killed run's
  // changed files, 1 for steps it could not take; 3 for a directory named anew whose old one holds
  // files of the installation's own, install/plan/moved_dirs.h); else 0.
  int StopStatus() const { return stopStatus_; }

  const InstallPlan& Plan() const { return plan_; }
  // Whether the console speaks UTF-8, as the data files will record it (before the sections).
  void SetUtf8Console(Utf8Console utf8Console) { utf8Console_ = utf8Console; }
  // After Finish(): the line that tells where the files the run replaced are kept, or empty.
  std::string KeptLine() const { return keptLine_; }
  // The archive the run reads (for tests to choose how it copies).
  InstallArchive& Archive() { return archive_; }

 private:
  // The plan of the run over the tree as it stands (install/plan/run_plan.h), with what it refuses.
  RunPlan PlanRun();
  // The stamp of this run's archive and layout (install/transaction/earlier_placements.h).
  std::string Stamp() const;
  Failure BeginRun();
  void MadeDirectory(JournalKind kind, const std::string& path);
  // Tells the journal, on the disk, that files may be placed at these names of `dir`.
  [[nodiscard]] Failure Announce(const Directory& dir, const std::vector<std::string>& names);
  // The same for the new files among `files`, each directory's at once.
  [[nodiscard]] Failure AnnounceNew(const std::vector<const PlannedFile*>& files);

  const InstallPlan plan_;
  InstallArchive archive_;
  FileWrites writes_;
  InstallTree tree_;
  std::vector<ArchiveEntry> entries_;  // every entry of the archive, as Check() found it
  RunPlan runPlan_;
  std::vector<const PlannedFile*> byEntry_;  // the plan's file of each entry, or none
  std::unique_ptr<TreeRun> treeRun_;
  std::unique_ptr<BackupKeeper> keeper_;
  std::string keptLine_;
  std::string runName_;
  time_t start_ = ::time(nullptr);
  int stopStatus_ = 0;
  Utf8Console utf8Console_ = Utf8Console::kYes;
};

// The automated install's step: prints "Extracting: " and the label, and installs the section (quiet
// as opposed to shown: console lines, no screen). The failure is the section's.
[[nodiscard]] Failure InstallSectionQuiet(InstallRun& run, const InstallStep& step);

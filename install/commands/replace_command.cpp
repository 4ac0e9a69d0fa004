// install replace <dir>: refreshes the programs and the prompt file of an installation.
#include "install/commands/replace_command.h"

#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <grp.h>
#include <string>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "archive/install_archive.h"
#include "install/commands/listed_extract.h"
#include "install/plan/install_dirs.h"
#include "install/plan/plan_output.h"
#include "install/plan/recorded_layout.h"
#include "install/plan/run_plan.h"
#include "install/plan/tree_layout.h"
#include "install/run/data_files.h"
#include "install/run/install_steps.h"
#include "install/transaction/backup_keeper.h"
#include "install/transaction/tree_run.h"
#include "install/transaction/unfinished_runs.h"
#include "support/console.h"
#include "support/files.h"
#include "support/interrupts.h"
#include "support/io.h"
#include "support/string_field.h"
#include "support/unique_fd.h"

namespace {

// The line for a directory that holds no installation this command can refresh.
constexpr std::string_view kNoInstallation = "Unable to find the installation's data directory";

// The data directory recorded in the installation's tavrin.dat, opened as its owner could open it
// (install/plan/recorded_layout.h).
Failure RecordedDataDir(const Directory& root, Directory& out) {
  RecordedLayout layout;
  if (Failure f = ReadRecordedLayout(root, layout); f) return f;
  return OpenAsOwner(layout.dirs.DataDir, layout.config, out);
}

}  // namespace

namespace {

// check: the plan told, what would stop the command on standard error, nothing written. The status
// the command would end with.
int CheckReplace(RunPlan plan, const Directory& root, const Directory& data, const ReplaceWords& words, bool& changes) {
  UndoReport pending;
  const Failure look = LookAtTree(root, RecoveryScope(root.Path(), {data.Path()}), plan.pendingUndo, pending);
  if (look) plan.stoppers.insert(plan.stoppers.begin(), look);
  if (words.porcelain) {
    PrintPorcelainPlan(plan, /*check=*/true);
  } else {
    PrintReplacePlan(plan, data.Path());
  }
  for (const Failure& f : plan.stoppers) ReportCause(f);
  if (!look) (void)ReportPendingUndo(pending, root.Path());
  changes = plan.Changes() || !plan.pendingUndo.empty();
  return CheckedStatus(!look, pending, /*refused=*/false, !plan.stoppers.empty());
}

// Writes what the plan changes, each routed entry listed in archive order (one the plan leaves, or
// passes over for a later one of its name, shown as done). True when an entry failed or a signal
// stopped the walk.
bool ReplaceAsPlanned(InstallArchive& archive, const std::vector<ArchiveEntry>& entries, const RunPlan& plan,
                      const Directory& root, const Directory& data, FileWrites& writes) {
  bool failed = false;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const ArchiveEntry& entry = entries[i];
    const bool prompts = entry.FileName == kPromptFile;
    if (!prompts && !IsExecutableName(entry.FileName)) continue;
    // Asked to stop: between two files, and then undone.
    if (const int signal = NotedInterrupt(); signal != 0) {
      ReportCause(InterruptFailure(signal));
      return true;
    }
    const PlannedFile* planned = plan.OfEntry(i);
    const bool write = planned != nullptr && planned->action != PlannedFile::Action::kLeave;
    if (ExtractListedEntry(archive, entry, "Replacing: ", prompts ? data : root, writes, write)) failed = true;
  }
  return failed;
}

// The command without its porcelain end: `changed` tells whether the tree changed (would change,
// for check), `runName` the run's folder when it changed.
int ReplaceRun(std::string_view directory, const ReplaceWords& words, bool& changed, std::string& runName) {
  const std::string shownRoot = NormalizeDirPath(directory);
  ConsoleLine("");
  ConsoleLine("Searching \"" + shownRoot + "\" for files to replace...");
  ConsoleLine("");
  // An empty argument names no directory (it is not taken for the working directory).
  Directory root;
  if (Failure f = shownRoot.empty() ? Fail(kEmptyDirectory, "", Quoted("")) : OpenNamedDir(shownRoot, root); f) {
    ReportConsoleFailure(WithMessage(f, "Directory does not exist"));
    return 1;
  }

  // The tree is held, and a run on it that was killed is undone first (check only looks).
  TreeRun tree;
  if (!words.check) {
    const Recovery recovery = HoldAndRecover(root.Path(), RecoveryScope(root.Path(), {}), /*force=*/false, tree);
    if (const int status = ReportRecovery(recovery, root.Path()); status != 0) return status;
  }

  // Where prompts.dat goes is found before anything is written: a directory that is no
  // installation gets nothing at all, not even the programs.
  Directory data;
  if (Failure f = RecordedDataDir(root, data); f) {
    ReportConsoleFailure(WithMessage(f, std::string(kNoInstallation)));
    return 1;
  }
  InstallArchive archive;
  FileWrites writes;
  std::vector<ArchiveEntry> entries;
  if (!OpenArchiveListed(archive, writes, WholeArchive::kChecked, &entries)) return 1;
  RunPlan plan = PlanReplace(root, data, archive, entries);
  if (words.check) {
    const int status = CheckReplace(std::move(plan), root, data, words, changed);
    archive.Close();
    return status;
  }
  // Room the file systems do not have stops the command before it changes anything.
  if (!plan.stoppers.empty()) {
    for (const Failure& f : plan.stoppers) ReportCause(f);
    archive.Close();
    if (words.porcelain) PrintPorcelainPlan(plan, /*check=*/false);
    return 1;
  }
  // Every file replaced is kept first in the run's folder, which must be there before anything
  // changes.
  if (Failure f = tree.Begin(::time(nullptr)); f) {
    ReportConsoleFailure(WithMessage(f, "Unable to create: " + f.path));
    return 1;
  }
  BackupKeeper keeper(tree);
  keeper.AddPlace(root, "");
  keeper.AddPlace(data, BackupPlace(root.Path(), data.Path(), "data="));
  writes.SetKeeper(&keeper);

  NoteInterrupts();
  bool failed = ReplaceAsPlanned(archive, entries, plan, root, data, writes);
  archive.Close();
  writes.SetKeeper(nullptr);
  // Done means on the disk; a sync the disk refuses fails the run.
  if (!failed) {
    if (Failure f = tree.Finish(keeper.PlacePaths()); f) {
      ReportCause(f);
      failed = true;
    }
  }
  // All or nothing: an installation is never left with some programs new and some old.
  bool undone = false;
  changed = tree.Journal().ChangedTree();
  if (failed) {
    const UndoReport report = tree.Undo(RecoveryScope(root.Path(), {data.Path()}));
    for (const std::string& path : report.changed) ReportCause(Fail(kChangedSinceRun, path));
    for (const Failure& f : report.stuck) ReportCause(f);
    const bool whole = !report.Changed() && !report.Stuck();
    if (!whole) ReportCause(Fail(kUndoIncomplete, tree.Folder().Path()));
    undone = changed && whole;
    changed = !whole;
  } else if (changed) {
    runName = tree.FolderName();
  }
  tree.Release();
  if (words.porcelain) PrintPorcelainPlan(plan, /*check=*/false);
  ConsoleLine("");
  ConsoleLine("Operations complete");
  ConsoleLine("");
  if (undone) ConsoleLine(std::string(kRunUndone));
  // Where the replaced files went, after the command's own lines.
  if (const std::string kept = failed ? std::string() : keeper.KeptLine(); !kept.empty()) ConsoleLine(kept);
  return failed ? 1 : 0;
}

}  // namespace

int ReplaceCommand(std::string_view directory, const ReplaceWords& words) {
  if (words.porcelain) UsePorcelain();
  bool changed = false;
  std::string runName;
  const int status = ReplaceRun(directory, words, changed, runName);
  if (words.porcelain) PrintPorcelainEnd(status, runName, changed);
  EndByNotedInterrupt();
  return status;
}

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
#include <vector>

#include "archive/install_archive.h"
#include "install/commands/listed_extract.h"
#include "install/plan/install_check.h"
#include "install/plan/install_dirs.h"
#include "install/plan/recorded_layout.h"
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

// The package's programs, written into the installation's root directory.
constexpr std::string_view ExecutableNames[] = {
    "tavsrv", "tavbatch", "tavrin", "tavwatch", "tavconv", "tavmail", "tavpkt", "tavcomp", "taved",
};

namespace {

constexpr std::string_view kPromptFile = "prompts.dat";
// The line for a directory that holds no installation this command can refresh.
constexpr std::string_view kNoInstallation = "Unable to find the installation's data directory";

// The data directory recorded in the installation's tavrin.dat, opened as its owner could open it
// (install/plan/recorded_layout.h).
Failure RecordedDataDir(const Directory& root, Directory& out) {
  RecordedLayout layout;
  if (Failure f = ReadRecordedLayout(root, layout); f) return f;
  return OpenAsOwner(layout.dirs.DataDir, layout.config, out);
}

bool IsExecutableName(std::string_view name) {
  for (const std::string_view program : ExecutableNames) {
    if (name == program) return true;
  }
  return false;
}

}  // namespace

namespace {

// replace <dir> check: the programs and prompts.dat the command would write, told.
int PrintReplacePlan(InstallArchive& archive, const Directory& root, const Directory& data) {
  ConsoleLine("Check only: nothing is written");
  ConsoleLine("Data directory: " + VisibleText(data.Path()) + " (as recorded)");
  PlanTally tally;
  ArchiveWalk walk(archive, kAllSections);
  while (walk.Next()) {
    const std::string& name = walk.Entry().FileName;
    if (name == kPromptFile) {
      tally.Entry(data.PathOf(name), walk, false);
    } else if (IsExecutableName(name)) {
      tally.Entry(root.PathOf(name), walk, false);
    } else {
      walk.Skip();
    }
  }
  tally.PrintTotals(root.Path());
  archive.Close();
  return 0;
}

}  // namespace

int ReplaceCommand(std::string_view directory, bool check) {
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
  if (!check) {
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
  if (!OpenArchiveListed(archive, writes, WholeArchive::kChecked)) return 1;
  if (check) return PrintReplacePlan(archive, root, data);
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

  bool failed = false;
  NoteInterrupts();
  ArchiveWalk walk(archive, kAllSections);
  while (walk.Next()) {
    // Asked to stop: between two files, and then undone.
    if (NotedInterrupt() != 0) break;
    const std::string& name = walk.Entry().FileName;
    const Directory* destination = nullptr;
    if (name == kPromptFile) {
      destination = &data;
    } else if (IsExecutableName(name)) {
      destination = &root;
    } else {
      walk.Skip();
      continue;
    }
    if (ExtractEntryListed(walk, "Replacing: ", *destination, writes)) failed = true;
  }
  if (const int signal = NotedInterrupt(); signal != 0) {
    archive.Close();
    ReportCause(InterruptFailure(signal));
    failed = true;
  } else if (EndWalkListed(walk, archive)) {
    failed = true;
  }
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
  if (failed) {
    const bool changed = tree.Journal().ChangedTree();
    const UndoReport report = tree.Undo(RecoveryScope(root.Path(), {data.Path()}));
    for (const std::string& path : report.changed) ReportCause(Fail(kChangedSinceRun, path));
    for (const Failure& f : report.stuck) ReportCause(f);
    if (report.Changed() || report.Stuck()) ReportCause(Fail(kUndoIncomplete, tree.Folder().Path()));
    undone = changed && !report.Changed() && !report.Stuck();
  }
  tree.Release();
  ConsoleLine("");
  ConsoleLine("Operations complete");
  ConsoleLine("");
  if (undone) ConsoleLine(std::string(kRunUndone));
  EndByNotedInterrupt();
  // Where the replaced files went, after the command's own lines.
  if (const std::string kept = failed ? std::string() : keeper.KeptLine(); !kept.empty()) ConsoleLine(kept);
  return failed ? 1 : 0;
}

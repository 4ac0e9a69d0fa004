// The undoing of killed runs, from their journals, under the tree's lock.
#include "install/transaction/unfinished_runs.h"

#include <cerrno>

#include "install/plan/recorded_layout.h"
#include "support/console.h"
#include "support/directory.h"

// Starts from the directories the caller names and adds those the tree's own record gives. A root
// that can't be opened, or a record that can't be read, is no error here: the scope then holds
// just the root and the named ones.
UndoScope RecoveryScope(const std::string& root, const std::vector<std::string>& named) {
  std::vector<std::string> outside;
  const auto add = [&](const std::string& dir) {
    // An empty, relative or otherwise unfit path is dropped without a word, so the scope never
    // widens to it.
    if (dir.empty() || dir.front() != '/' || RecordedDirProblem(dir) != 0) return;
    const std::string path = JournalPath(dir);
    // Both sides pass through JournalPath so that they compare in one form. A directory below the
    // root needs no entry, as the scope covers it already.
    if (!path.starts_with(JournalPath(root))) outside.push_back(path);
  };
  for (const std::string& dir : named) add(dir);
  Directory rootDir;
  RecordedLayout recorded;
  // A Failure tests true when something went wrong, so the loop runs only after both calls
  // succeeded.
  if (!OpenNamedDir(root, rootDir) && !ReadRecordedLayout(rootDir, recorded)) {
    for (const PlanDirectory& dir : kPlanDirectories) {
      if (dir.chosen != nullptr) add(recorded.dirs.*dir.chosen);
    }
  }
  return UndoScope(JournalPath(root), std::move(outside));
}

Recovery HoldAndRecover(const std::string& root, const UndoScope& scope, bool force, TreeRun& run) {
  Recovery recovery;
  Directory rootDir;
  if (Failure f = OpenNamedDir(root, rootDir); f) {
    // A missing root leaves nothing to undo, and ReportRecovery gives 0 for it; any other failure
    // to open it ends in status 1.
    recovery.result = f.code == ENOENT ? Recovery::Result::kRootGone : Recovery::Result::kRefused;
    recovery.failure = std::move(f);
    return recovery;
  }
  if (Failure f = run.Hold(rootDir); f) {
    recovery.result = Recovery::Result::kRefused;
    recovery.failure = std::move(f);
    return recovery;
  }
  recovery.report = run.Recover(scope, force);
  // Changed files are asked about before stuck steps, the order ReportPendingUndo and
  // CheckedStatus keep too.
  if (recovery.report.Changed()) {
    recovery.result = Recovery::Result::kChanged;
  } else if (recovery.report.Stuck()) {
    recovery.result = Recovery::Result::kStuck;
  } else if (!run.Held()) {
    // A fresh install undone whole took its root, and the lock with it.
    recovery.result = Recovery::Result::kRootGone;
  }
  return recovery;
}

// Plans the recovery without taking it, and without force, so changed files show up in `pending`.
// When the look fails, `folders` and `pending` stay as the caller passed them.
Failure LookAtTree(const Directory& root, const UndoScope& scope, std::vector<std::string>& folders,
                   UndoReport& pending) {
  TreeRun look;
  if (Failure f = look.Look(root); f) return f;
  std::vector<TreeRun::PendingUndo> undos;
  pending = look.PlanRecovery(scope, /*force=*/false, undos);
  for (const TreeRun::PendingUndo& undo : undos) folders.push_back(undo.folder);
  return {};
}

// The first condition met decides: a tree not held gives 1 even with changed files pending, while
// a held one with nothing pending, both refused and stopped, gives 3.
int CheckedStatus(bool held, const UndoReport& pending, bool refused, bool stopped) {
  // In the order the run meets them: the tree is held, its killed runs undone, then its plan made.
  if (!held) return 1;
  if (pending.Changed()) return 3;
  if (pending.Stuck()) return 1;
  if (refused) return 3;
  return stopped ? 1 : 0;
}

int ReportPendingUndo(const UndoReport& report, const std::string& root) {
  // Changed files stop the undo before it takes a step.
  if (report.Changed()) {
    // With changed files only these and the force hint are printed; the stuck failures are left
    // out.
    for (const std::string& path : report.changed) ReportCause(Fail(kChangedNotUndone, path));
    ReportCause(Fail(kUndoWithForce, root, Quoted("install rollback " + root + " force")));
    return 3;
  }
  for (const Failure& f : report.stuck) ReportCause(f);
  return report.Stuck() ? 1 : 0;
}

int ReportRecovery(const Recovery& recovery, const std::string& root) {
  switch (recovery.result) {
    case Recovery::Result::kReady:
    case Recovery::Result::kRootGone:
      return 0;
    case Recovery::Result::kChanged:
    case Recovery::Result::kStuck:
      return ReportPendingUndo(recovery.report, root);
    case Recovery::Result::kRefused:
      ReportConsoleFailure(WithMessage(recovery.failure, "Unable to create: " + recovery.failure.path));
      return 1;
  }
  return 1;
}

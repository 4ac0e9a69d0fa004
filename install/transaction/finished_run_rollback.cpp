// Rolling back a finished run, as a run of its own.
#include "install/transaction/finished_run_rollback.h"

#include <algorithm>
#include <cerrno>
#include <ctime>

#include "install/transaction/run_folder.h"
#include "install/transaction/run_journal.h"
#include "support/interrupts.h"

namespace {

// Whether the run made the tree's root: a fresh install, which a rollback leaves.
bool MadeTheRoot(const RunRecord& record, const std::string& root) {
  return std::any_of(record.entries.begin(), record.entries.end(), [&](const JournalEntry& e) {
    return (e.kind == JournalKind::kMade || e.kind == JournalKind::kMaking) && e.dir == root;
  });
}

// The newest finished run's folder (or the named one), read.
RollbackOutcome::Result FindRun(const TreeRun& tree, const std::string& named, std::string& name, RunRecord& record,
                                Directory& dir, Failure& failure) {
  const Directory& backups = tree.Backups();
  if (!named.empty()) {
    name = named;
    if (OpenBelow(backups, named + "/", dir)) {
      failure = Fail(kNoSuchRun, backups.PathOf(named) + "/");
      return RollbackOutcome::Result::kNoSuchRun;
    }
    if (Failure f = ReadRunJournal(dir, tree.Id(), record); f) {
      failure = f;
      return RollbackOutcome::Result::kNoSuchRun;
    }
    if (record.end != "done") {
      failure = Fail(kNothingToRollBack, dir.Path(), InParentheses(record.end.empty() ? "unfinished" : record.end));
      return RollbackOutcome::Result::kNone;
    }
    return RollbackOutcome::Result::kDone;
  }
  const std::vector<std::string> runs = RunFolders(backups);
  for (auto run = runs.rbegin(); run != runs.rend(); ++run) {
    if (*run == tree.FolderName() || OpenBelow(backups, *run + "/", dir)) continue;
    if (ReadRunJournal(dir, tree.Id(), record) || record.end != "done") continue;
    name = *run;
    return RollbackOutcome::Result::kDone;
  }
  failure = Fail(kNothingToRollBack, backups.Path());
  return RollbackOutcome::Result::kNone;
}

}  // namespace

RollbackOutcome RollBackFinishedRun(TreeRun& tree, const std::string& run, bool force, bool checkOnly,
                                    const UndoScope& scope) {
  RollbackOutcome out;
  std::string name;
  RunRecord record;
  Directory runDir;
  out.result = FindRun(tree, run, name, record, runDir, out.failure);
  if (out.result != RollbackOutcome::Result::kDone) return out;
  const std::string root = JournalPath(tree.Root().Path());
  if (record.rollsBack.empty() && MadeTheRoot(record, root)) {
    out.result = RollbackOutcome::Result::kFresh;
    out.failure = Fail(kFreshInstallKept, runDir.Path());
    return out;
  }
  // What the rollback takes out of the tree goes into its own folder, made only when it acts.
  if (!checkOnly) {
    if (Failure f = tree.Begin(::time(nullptr)); f) {
      out.result = RollbackOutcome::Result::kFailed;
      out.failure = f;
      return out;
    }
  }
  UndoTarget target;
  target.root = root;
  target.into = JournalPath(checkOnly ? tree.Backups().Path() + "ROLLBACK/" : tree.Folder().Path());
  target.aside = target.into;
  const StepDirs reach = checkOnly ? StepDirs() : StepDirs(tree.Folder());
  std::vector<UndoStep> steps = CheckSteps(StepsToUndo(record.entries, target), scope.WithPlanOf(record.entries),
                                           target, force, out.problems, reach);
  if (out.problems.Any() && !force) {
    out.result = RollbackOutcome::Result::kChanged;
    if (!checkOnly) (void)tree.Finish({});  // changed nothing: its folder goes
    return out;
  }
  if (checkOnly) {
    out.result = RollbackOutcome::Result::kChecked;
    out.plan = std::move(steps);
    return out;
  }
  // Every step's line on the disk at once, before the first step: a step its line tells that was
  // never taken is nothing to take back.
  std::vector<JournalEntry> first(1);
  first[0].kind = JournalKind::kRollsBack;
  first[0].text = name;
  std::vector<std::string> wrote;
  // Asked to stop: between two steps, and then undone.
  const auto stop = []() -> Failure {
    if (const int signal = NotedInterrupt(); signal != 0) return InterruptFailure(signal);
    return {};
  };
  Failure failure = TakeJournaledSteps(steps, std::move(first), tree.Journal(), reach, stop, wrote);
  // The run is rolled back before the rollback says it is done: killed in between, the rollback is
  // undone and the run is finished again.
  if (!failure) failure = tree.Finish(wrote, [&] { SetRunEnd(tree.Backups(), tree.Id(), name, "rolled back"); });
  if (failure) {
    out.failure = failure;
    out.undo = tree.Undo(scope);
    out.result = out.undo.Changed() || out.undo.Stuck() ? RollbackOutcome::Result::kIncomplete
                                                        : RollbackOutcome::Result::kFailed;
    return out;
  }
  out.rolled = runDir.Path();
  out.result = RollbackOutcome::Result::kDone;
  return out;
}

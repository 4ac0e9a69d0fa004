// Rolling back a finished run: the files it replaced come back from its folder, the files it placed
// where none stood go, the directories it made go. The rollback is a run of its own, with a folder
// in backup/ and a journal: what it takes out of the tree is kept there, so that it can be rolled
// back in its turn (which takes the first run's files up again), and it is undone when it fails or
// is killed.
#pragma once

#include <string>
#include <vector>

#include "install/transaction/tree_run.h"
#include "install/transaction/undo_steps.h"
#include "support/failure.h"

struct RollbackOutcome {
  enum class Result {
    kDone,        // rolled back; `rolled` is the run's folder
    kChecked,     // only looked: `plan` is what it would do
    kNone,        // no finished run on the tree (`failure` says so)
    kFresh,       // the newest run is the fresh install, which is not taken back
    kNoSuchRun,   // the named run is not there
    kChanged,     // files changed since the run: nothing done (`problems` names them)
    kFailed,      // a step failed or a signal came: undone (`failure` says why)
    kIncomplete,  // failed, and its undoing could not be finished either (`undo` names what is left)
  };
  Result result = Result::kNone;
  std::string rolled;
  Failure failure;
  UndoProblems problems;
  std::vector<UndoStep> plan;
  UndoReport undo;
};

// Rolls back the newest finished run on the tree `tree` holds (or the run folder named `run`),
// acting only within `scope`. A file changed since the run is not overwritten (kChanged), unless
// `force`, which keeps it in the rollback's own folder instead (problems.keptAside says where).
// With `checkOnly` nothing is written: the steps it would take are the plan.
RollbackOutcome RollBackFinishedRun(TreeRun& tree, const std::string& run, bool force, bool checkOnly,
                                    const UndoScope& scope);

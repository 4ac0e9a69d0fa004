// The undoing of runs that were killed (SIGKILL, a power loss) before they could end, at the start
// of the next run on the tree: their journals have no end, and the next run takes the tree, undoes
// them, and only then plans and does its own work, all under the tree's lock.
#pragma once

#include <string>
#include <vector>

#include "install/transaction/tree_run.h"
#include "install/transaction/undo_steps.h"
#include "support/failure.h"

// The directories a killed run of the tree at `root` may have written outside it: those the
// installation's tavrin.dat records, and `named` (the directories the command names).
UndoScope RecoveryScope(const std::string& root, const std::vector<std::string>& named);

struct Recovery {
  enum class Result {
    kReady,     // the tree is held, and no killed run is left
    kRootGone,  // the root is not there (any more: a killed fresh install was undone whole)
    kChanged,   // a killed run's files changed since: nothing of it done (status 3)
    kStuck,     // a killed run could not be undone whole: its journal stays (status 1)
    kRefused,   // the tree could not be held (busy, another user's backup/): `failure` says why
  };
  Result result = Result::kReady;
  Failure failure;
  UndoReport report;
};

// Holds the tree at `root` (ending in '/') in `run` and undoes its killed runs, each within `scope`;
// with `force`, their changed files are kept aside. A killed run undone is told on standard error
// ("an unfinished run was undone"); the rest is for ReportRecovery to tell.
Recovery HoldAndRecover(const std::string& root, const UndoScope& scope, bool force, TreeRun& run);

// For a check, which changes nothing: whether a run could hold the tree at `root` (its backup/ the
// user's and not held by another run, or one the run could make), and the killed runs it would
// undo first within `scope`: their folders in `folders`, what their undoing would meet in
// `pending`. The failure of a tree that could not be held.
Failure LookAtTree(const Directory& root, const UndoScope& scope, std::vector<std::string>& folders,
                   UndoReport& pending);

// The status a checked run would end with: 1 when it could not hold the tree (`held` false), 3 when
// killed runs wait with changed files, 1 when their undoing would stop it, 3 when the plan found
// what the run refuses (`refused`), 1 when it found what would make it fail (`stopped`, such as the
// room), else 0.
int CheckedStatus(bool held, const UndoReport& pending, bool refused, bool stopped);

// Tells on standard error what keeps the killed runs of `report` from being undone: each changed
// file and how to go on (status 3), else the steps that could not be taken (status 1); 0 for neither.
int ReportPendingUndo(const UndoReport& report, const std::string& root);

// Tells on standard error what stopped a recovery: each changed file and how to go on (kChanged),
// each step that could not be taken (kStuck), or why the tree could not be held (kRefused: "Unable
// to create: " and ROOT/backup/ on standard output, as for any directory of the run). The
// exit status that goes with it: 3 for kChanged, 1 for the others, 0 when nothing stopped it.
int ReportRecovery(const Recovery& recovery, const std::string& root);

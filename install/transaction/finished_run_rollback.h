// Rolling back a finished run: the files it replaced come back from its backup, the files it placed
// where none stood go, the directories it made go. The rollback is a run of its own, with a folder
// in backup/ and a journal: what it takes away from the tree is kept there, so that it can be
// rolled back in its turn (which takes the first run's files up again), and it is undone when it
// fails or is killed.
#pragma once

#include <string>

#include "support/failure.h"

enum class Rollback { kDone, kNone, kChanged, kFailed };

// Rolls back the newest finished run on the tree at `root` (or the run folder named `run`). A file
// changed since the run is not overwritten: each is named on standard error and nothing is changed
// (kChanged), unless `force`, which keeps such a file in the rollback's own folder instead. On
// kDone `rolled` is the folder of the run rolled back; on kFailed `failure` says why, and the
// rollback was undone.
Rollback RollBackFinishedRun(const std::string& root, const std::string& run, bool force, std::string& rolled,
                             Failure& failure);

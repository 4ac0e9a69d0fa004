// install rollback <root> [run] [force] [check]: undoes a killed run's leftovers, else the last run.
#pragma once

#include <string_view>
#include <vector>

#include "support/failure.h"

// What is wrong with the words after the root, before anything runs: a word that is none of a run
// folder's name (20261215-143000, also as its path), "force" and "check", or one of them twice
// (kUnknownOption / kUnexpectedArgument, the word in the detail).
Failure RollbackArgumentsProblem(const std::vector<std::string_view>& args);

// args[0] is the command word, args[1] the root. An unfinished run (killed) on the tree is undone
// first, and that is all. Otherwise the newest finished run (or the named one) is rolled back: the
// files it replaced come back, the files it placed go, the directories it made go. A file changed
// since that run is named on standard error and nothing is changed, status 3, unless "force" is
// given, which keeps it in the rollback's folder and says where. With "check" nothing is written:
// the steps are told, and the status is the one the rollback would end with. Status 0 when done;
// 3 when there is nothing to roll back, or changed files stop it; 1 when the tree cannot be held
// (busy, another user's backup/), the named run is not there, or a step fails (undone).
int RollbackCommand(const std::vector<std::string_view>& args);

// install rollback <root> [run] [force]: undoes a killed run's leftovers, else the last run.
#pragma once

#include <string_view>
#include <vector>

// With words after the command word: the root, then optionally a run folder's name and "force".
// An unfinished run (killed) on the tree is undone first, and that is all. Otherwise the newest
// finished run (or the named one) is rolled back: the files it replaced come back, the files it
// placed where none stood go, the directories it made go. A file changed since that run is named
// on standard error and nothing is changed, status 3, unless "force" is given. Status 0 when done
// (also when there was nothing to roll back), 1 when the root cannot be opened.
int RollbackCommand(const std::vector<std::string_view>& args);

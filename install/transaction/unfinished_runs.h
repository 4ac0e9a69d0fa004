// The undoing of runs that were killed (SIGKILL, a power loss) before they could end: their
// journals have no end, and the next run on the tree undoes them before its own work.
#pragma once

#include <string>

// Finds the journals below `root`'s backup/ that have no end and undoes their runs: the files they
// placed where none stood go, the files they kept come back, the directories they made go (each
// while empty); a rollback's steps are taken back. One line on standard error for each. The number
// undone.
int RecoverUnfinishedRuns(const std::string& root);

// install replace <dir>: refreshes the programs and the prompt file of an installation.
#pragma once

#include <string_view>

// Returns the exit status: 1 when the directory does not exist, the archive cannot be opened, an
// entry failed, prompts.dat had no data directory to go to (tavrin.dat missing, not a regular file
// of its own, too short, or naming no existing directory), or the walk did not end exactly at the
// end of the archive; else 0. Each such failure also gets a cause line on standard error.
// With `check`, nothing is written: the plan is told (install/plan/install_check.h) and the status is 0,
// or the one the real command would end with when it cannot start.
int ReplaceCommand(std::string_view directory, bool check = false);

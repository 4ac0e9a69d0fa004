// install replace <dir>: refreshes the programs and the prompt file of an installation.
#pragma once

#include <string_view>

// Returns the exit status: 1 when the directory does not exist, the archive cannot be opened or an
// entry failed, else 0.
int ReplaceCommand(std::string_view directory);

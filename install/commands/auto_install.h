// install auto <root> [options]: a complete installation with console lines instead of screens.
#pragma once

#include <string_view>
#include <vector>

#include "support/failure.h"

// The exit status of an install that refused to touch an existing directory: nothing has changed.
inline constexpr int kRefusedStatus = 3;

// args[0] is the command word, args[1] the root, the rest options (msgs=, data=, theme=, overwrite,
// which counts wherever it stands). Relative directories are taken against the working directory.
// Returns the exit status: 0 after success; kRefusedStatus, with nothing created, when the root or
// an option directory exists and overwrite was not given; 1, with nothing created, when a directory
// does not fit its 80-character field, the archive is missing or damaged, or a directory cannot be
// made; 1 when a section could not be extracted or the data files not updated (its message printed;
// the steps after it not run).
int AutoInstall(const std::vector<std::string_view>& args);

// What is wrong with the arguments of auto as a command line, before anything runs: a root or an
// option that is no option (one beginning with '-' included: kUnknownOption, the word in the
// detail), or a msgs=, data= or theme= directory beginning with '-' (kUnknownOption, the directory
// in the detail); or an empty root, or a msgs=, data= or theme= option with nothing but blanks and
// control characters after the '=' (kEmptyDirectory, the option or "(the root)" in the detail: an
// empty directory would mean "/"). AutoInstall is not
// to be called with such arguments.
Failure AutoArgumentsProblem(const std::vector<std::string_view>& args);

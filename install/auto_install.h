// install auto <root> [options]: a complete installation with console lines instead of screens.
#pragma once

#include <string_view>
#include <vector>

// args[0] is the command word, args[1] the root, the rest options (msgs=, data=, theme=, overwrite).
// Relative directories are taken against the working directory. Returns the exit status: 0 after
// success and after an "already exists" refusal; 1, with nothing created, when a directory does not
// fit its 80-character field or the archive does not open; 1 when a directory could not be created
// or a section not extracted (its message printed; the steps after it not run).
int AutoInstall(const std::vector<std::string_view>& args);

// False when the arguments leave a directory empty: an empty root, or a msgs=, data= or theme=
// option with nothing but blanks and control characters after the '='. Such a command line is an
// error of its own (an empty directory would mean "/"); AutoInstall is not to be called with it.
bool AutoArgumentsComplete(const std::vector<std::string_view>& args);

// install auto <root> [options]: a complete installation with console lines instead of screens.
#pragma once

#include <string_view>
#include <vector>

// args[0] is the command word, args[1] the root, the rest options (msgs=, data=, theme=, overwrite).
// Returns the exit status: 0 after success and after an "already exists" refusal, 1 when a directory
// could not be created or a section not extracted (its message printed; the steps after it not run).
int AutoInstall(const std::vector<std::string_view>& args);

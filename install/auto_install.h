// install auto <root> [options]: a complete installation with console lines instead of screens.
#pragma once

#include <string_view>
#include <vector>

// args[0] is the command word, args[1] the root, the rest options (msgs=, data=, theme=, overwrite).
// Returns 0 after success and after an "already exists" refusal; a failed step ends the process
// with status 1.
int AutoInstall(const std::vector<std::string_view>& args);

// The command line: which of the four modes runs.
#pragma once

#include <string_view>
#include <vector>

// Runs the mode the arguments select (args[0] is the command word; no arguments at all starts the
// full-screen installer) and returns the exit status.
int Dispatch(const std::vector<std::string_view>& args);

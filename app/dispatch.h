// The command line: which of the four modes runs.
#pragma once

#include <string_view>
#include <vector>

// Runs the mode the arguments select (args[0] is the command word; no arguments at all starts the
// full-screen installer) and returns the exit status. --help, -h and help print the usage text and
// --version and -V the version line, with status 0; an unknown word, or a command word without its
// argument, prints the usage or that command's syntax text with status 2.
int Dispatch(const std::vector<std::string_view>& args);

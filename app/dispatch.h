// The command line: which of the four modes runs.
#pragma once

#include <string_view>
#include <vector>

// Runs the mode the arguments select (args[0] is the command word; no arguments at all starts the
// full-screen installer) and returns the exit status. --help, -h and help print the usage text and
// --version and -V the version line, with status 0, and after a command word that command's syntax
// text. A wrong command line prints the usage or that command's syntax text with status 2: an
// unknown word, a command word without its argument, more arguments than the command takes, an
// unknown option of auto, a directory or mask beginning with '-' (the last three also say on
// standard error what is wrong: "install: unknown option 'overwite'").
int Dispatch(const std::vector<std::string_view>& args);

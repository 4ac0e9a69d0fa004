// Plain lines on standard output for the console commands.
#pragma once

#include <string_view>

// The text and a line feed, written at once.
void ConsoleLine(std::string_view text);
// The text without a line end, written at once (so it shows while a file is being written).
void ConsoleText(std::string_view text);

// Plain lines on standard output for the console commands, outside text made safe to show, and the
// one-line causes of failures on standard error.
#pragma once

#include <string>
#include <string_view>

// The text and a line feed, written at once.
void ConsoleLine(std::string_view text);
// The text without a line end, written at once (so it shows while a file is being written).
void ConsoleText(std::string_view text);

// Text that came from a file (an archive entry's name, a path recorded in a data file), as it may
// reach the operator's terminal: every byte below 32, 127 and 128-159 becomes a visible escape of
// three octal digits ("\033"), so that no name can move the cursor, retitle the window or erase a
// line. Every other byte stays; the result's length is the width it takes.
std::string VisibleText(std::string_view text);

// One line on standard error: the program's name, the path (made visible) and the reason for the
// error number (ErrorReason of support/files.h), as in "install: /srv/bbs/data/mbases.dat:
// Permission denied".
void ReportCause(std::string_view path, int error);
// The same with a reason of the program's own words ("damaged archive").
void ReportCause(std::string_view path, std::string_view reason);

// While the full-screen mode owns the terminal a line there would tear its picture: between these
// two calls the causes are kept in order, and ReleaseCauses() writes them once the terminal is back.
void HoldCauses();
void ReleaseCauses();

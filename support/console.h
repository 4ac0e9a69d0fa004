// Plain lines on standard output for the console commands, outside text made safe to show, and the
// one-line causes of failures on standard error.
#pragma once

#include <string>
#include <string_view>

#include "support/failure.h"

// The text and a line feed, written at once.
void ConsoleLine(std::string_view text);
// The text without a line end, written at once (so it shows while a file is being written).
void ConsoleText(std::string_view text);

// Text that came from a file (an archive entry's name, a path recorded in a data file), as it may
// reach the operator's terminal: every byte below 32, 127 and 128-159 becomes a visible escape of
// three octal digits ("\033"), so that no name can move the cursor, retitle the window or erase a
// line. Every other byte stays; the result's length is the width it takes.
std::string VisibleText(std::string_view text);

// The cause of a failure, one line on standard error: the program's name, the path (made visible;
// left out when there is none), the reason for its code (ErrorReason of support/failure.h) and the
// detail, as in "install: /srv/bbs/data/mbases.dat: Permission denied" or "install: unknown option
// 'overwite'".
void ReportCause(const Failure& failure);
// A failure of a console command: its message, where it has one, on standard output, and its cause.
void ReportConsoleFailure(const Failure& failure);

// While the full-screen mode owns the terminal a line there would tear its picture: between these
// two calls the causes are kept in order, and ReleaseCauses() writes them once the terminal is back.
void HoldCauses();
void ReleaseCauses();

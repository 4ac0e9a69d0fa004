// Plain lines on standard output for the console commands, outside text made safe to show, and the
// one-line causes of failures on standard error.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "support/failure.h"

// The text and a line feed, written at once.
void ConsoleLine(std::string_view text);
// The text without a line end, written at once (so it shows while a file is being written).
void ConsoleText(std::string_view text);

// A command asked for its porcelain form: from then on ConsoleLine and ConsoleText write nothing,
// and PorcelainLine writes its lines, a program's to read.
void UsePorcelain();
void PorcelainLine(std::string_view line);

// Text that came from outside the program (an archive entry's name, a path recorded in a data file
// or given on the command line), as it may reach the operator's terminal, which speaks UTF-8: every
// control character (a byte below 32, 127, and the C1 code points U+0080-U+009F, whether they come
// as the single bytes 0x80-0x9F or as their UTF-8 form C2 80-C2 9F) and every byte that belongs to
// no well-formed UTF-8 character becomes a visible escape of three octal digits per byte ("\033",
// "\302\233", "\377"), so that no name can move the cursor, retitle the window or erase a line.
// Well-formed characters stay whole ("é", "你"). The cause lines and the list lines show every
// path and word through here.
std::string VisibleText(std::string_view text);

// VisibleText fitted to exactly `cells` columns (at least 2) of a console line, counted as the
// terminal shows it (an escape a column per character, a character its CodePointWidth): blanks after
// it when it is narrower; when it is wider, ".." and as much of its end as fits, cut only between
// whole characters and whole escapes, a blank after it for a wide character that did not fit.
std::string VisibleInColumns(std::string_view text, std::size_t cells);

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

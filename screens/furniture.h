// The frame every full-screen screen shares: header, work area, closing wipe, fatal error box.
#pragma once

#include <cstdint>
#include <string_view>

#include "support/version.h"

inline constexpr std::string_view kTitleText = "Tavrin BBS Installation Utility Version " INSTALLER_VERSION_TEXT;
inline constexpr std::string_view kCopyrightText = "Copyright (C) 1997-2026 The Tavrin BBS developers.";

// The screens are laid out for 80 x 25 and work on 80 x 24 and 80 x 23 as well (a terminal
// multiplexer's status line takes a row of an 80 x 24 window). At 24 rows the bottom line (the
// header's frame line, the viewer's status bar) is drawn on row 24, in place of the blank row above
// it. At 23 rows the header's frame line gives way, so that the work area keeps rows 13-23, and the
// viewer shows 12 text rows above its status bar on row 23. A smaller terminal cannot show them.
inline constexpr int kLayoutRows = 25;
inline constexpr int kMinColumns = 80;
inline constexpr int kMinRows = 23;
// The row of the bottom line: 25, or the screen's last row on a shorter screen.
std::uint8_t BottomRow();
// The last row of the work area: 24, or 23 on a screen of 24 rows or fewer.
std::uint8_t WorkAreaBottom();

// Repaints the whole screen: the header art, the title on row 13, the copyright notice on row 14.
void ShowHeader();
// Blanks the work area, rows 13 to WorkAreaBottom() (columns 1-79): everything below the logo but
// the frame line.
void ClearWorkArea();
// The closing animation (about half a second); ends with a cleared screen in attribute 7.
void WipeScreen();
// Shows "ERROR: " and the message in the work area, waits for a key and wipes the screen: the
// installation has failed. Its caller then returns up to RunInteractiveMode, which restores the
// terminal and hands kFatalErrorStatus to the end of the program.
void FatalError(std::string_view message);
// The same box, without waiting for a key or wiping: for a run stopped by a signal, which ends the
// program as soon as the terminal is back.
void ShowErrorBox(std::string_view message);
inline constexpr int kFatalErrorStatus = 1;

// The frame every full-screen screen shares: header, work area, closing wipe, fatal error box.
#pragma once

#include <string_view>

#include "support/version.h"

inline constexpr std::string_view kTitleText = "Tavrin BBS Installation Utility Version " INSTALLER_VERSION_TEXT;
inline constexpr std::string_view kCopyrightText = "Copyright (C) 1997-2026 The Tavrin BBS developers.";

// Repaints the whole screen: the header art, the title on row 13, the copyright notice on row 14.
void ShowHeader();
// Blanks rows 13-24 (columns 1-79): everything below the logo but the frame line.
void ClearWorkArea();
// The closing animation (about half a second); ends with a cleared screen in attribute 7.
void WipeScreen();
// Shows "ERROR: " and the message in the work area, waits for a key, wipes the screen, restores the
// terminal and ends the process with status 1: the installation has failed.
[[noreturn]] void FatalError(std::string_view message);

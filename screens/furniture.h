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
// Shows "ERROR: " and the message in the work area, waits for a key and wipes the screen: the
// installation has failed. Its caller then returns up to RunInteractiveMode, which restores the
// terminal and hands kFatalErrorStatus to the end of the program.
void FatalError(std::string_view message);
inline constexpr int kFatalErrorStatus = 1;

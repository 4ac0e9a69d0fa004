// The full-screen installer: start-up, codepage question, header and main menu.
#pragma once

// Runs the interactive installer and returns the exit status, with the terminal restored: 0 when the
// operator leaves through the menu or an installation completes, kFatalErrorStatus after a failure.
// On a terminal smaller than 80 x 23 it prints one line saying so, leaves the terminal untouched and
// returns 1.
int RunInteractiveMode();

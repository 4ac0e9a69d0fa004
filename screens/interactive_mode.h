// The full-screen installer: start-up, codepage question, header and main menu.
#pragma once

// Runs the interactive installer; returns the exit status when the operator leaves through the menu.
// On a terminal smaller than 80 x 24 it prints one line saying so, leaves the terminal untouched and
// returns 1.
int RunInteractiveMode();

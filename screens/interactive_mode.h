// The full-screen installer: start-up, codepage question, header and main menu.
#pragma once

// Runs the interactive installer; returns the exit status when the operator leaves through the menu.
int RunInteractiveMode();

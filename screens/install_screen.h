// The full-screen install run: progress lines, closing text, documents.
#pragma once

#include <string>

#include "install/run/install_steps.h"

// Installs with the run the form checked (into the directories it chose), one progress line per
// step, shows the closing text and copies the release documents.
// A resize or Ctrl-L during the run repaints the progress screen at the current size between the
// steps; other keys typed during the run are dropped. Returns the exit status for
// RunInteractiveMode, which then restores the terminal: 0, or kFatalErrorStatus after FatalError
// (a failure once the tree is being made).
// `afterScreen` receives the line to print once the terminal is back: where the replaced files
// were kept, or that a failed run was undone; empty for none.
[[nodiscard]] int RunInteractiveInstall(InstallRun& run, std::string& afterScreen);

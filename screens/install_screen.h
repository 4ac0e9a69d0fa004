// The full-screen install run: progress lines, closing text, documents.
#pragma once

#include "install/install_steps.h"

// Draws the step's progress line and installs its section (shown as opposed to quiet: on the
// screen). The failure is the section's.
[[nodiscard]] Failure InstallSectionShown(InstallRun& run, const InstallStep& step);

// Installs with the run the form checked (into the directories it chose), shows the closing text,
// copies the release documents and changes to the root directory. Returns the exit status for
// RunInteractiveMode, which then restores the terminal: 0, or kFatalErrorStatus after FatalError
// (a failure once the tree is being made).
[[nodiscard]] int RunInteractiveInstall(InstallRun& run);

// The form in which the operator chooses the installation's directories.
#pragma once

#include <memory>

#include "install/run/install_steps.h"

// Resets the five editable directories to their defaults under /tavrin/, lets the operator edit
// them (moving the others along when the root changes) and sets the derived directories from the
// final root. When the operator confirms (F2, Ctrl-S, Enter on the F2 button) the directories are
// checked before anything is created (screens/form_check.h); what stands in the way is shown in the
// form's message rows (not on standard error: the operator corrects it here) and the form stays
// open on the field to correct. A directory that exists can be installed over by confirming again with no edit between.
// Returns the checked run, ready to make the tree, or null when the operator quits (ESC, Enter on
// the ESC button).
std::unique_ptr<InstallRun> DirectoryForm();

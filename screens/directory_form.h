// The form in which the operator chooses the installation's directories.
#pragma once

// Resets the five editable directories to their defaults under /tavrin/, lets the operator edit
// them (moving the others along when the root changes) and sets the derived directories from the
// final root. True when the operator confirms (F2, Ctrl-S, Enter on the F2 button), false when
// they quit (ESC, Enter on the ESC button).
bool DirectoryForm();

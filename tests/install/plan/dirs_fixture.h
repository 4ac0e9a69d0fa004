// The chosen directories for tests: the defaults both install modes give under a root.
#pragma once

#include <string>

#include "install/plan/install_plan.h"

// The directories both modes choose by default under root (which ends in '/').
inline ChosenDirs DefaultDirsUnder(const std::string& root) { return DirsUnderRoot(root); }

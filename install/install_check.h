// install auto ROOT [options] check: what the install would do, told without doing it.
#pragma once

#include "install/install_steps.h"

// After the run's checks passed: prints the plan on standard output (the directories to make, the
// chosen directories against those the installation records, each file the run would replace with
// other bytes and so keep, how many files are new and how many unchanged, and the room the new and
// replaced files need against the room free), changing nothing. The status, 0.
int PrintInstallPlan(InstallRun& run);

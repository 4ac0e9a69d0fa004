// A directory of an installation named anew (msgs=, data=, theme=, or another Logs Directory in the
// form) while the old one holds what the package did not place there: the message bases, the user
// records, the operator's themes and logs. The run would record the new directory and leave them
// behind, where the BBS no longer looks; it is refused instead, before it changes anything, and the
// operator moves them (or names the old directory again).
#pragma once

#include <string_view>
#include <vector>

#include "install/plan/install_plan.h"
#include "install/plan/run_plan.h"
#include "support/failure.h"

// The line that tells it, before the old directory's path.
inline constexpr std::string_view kMovedAwayLead = "Files left in the old directory: ";

// For an install of `dirs` over the installation at dirs.Root(), whose files are those of `plan`:
// one kMovedAway failure for each recorded directory that the install names anew and that holds
// something besides what the plan puts there and the tree's own directories (its path the old
// directory's, its detail the way to keep it). Empty for a fresh install.
std::vector<Failure> MovedAwayDirs(const RunPlan& plan, const InstallPlan& dirs);

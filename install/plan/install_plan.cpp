// The plan of one installation.
#include "install/plan/install_plan.h"

// Builds directory paths from the kPlanDirectories table: a chosen directory is taken as given,
// the others are the root with belowRoot appended, so the root must already end in '/'.
ChosenDirs DirsUnderRoot(const std::string& root) {
  ChosenDirs dirs;
  for (const PlanDirectory& dir : kPlanDirectories) {
    if (dir.chosen != nullptr) dirs.*dir.chosen = root + std::string(dir.belowRoot);
  }
  return dirs;
}

std::string FirstOverlongDir(const ChosenDirs& dirs) {
  for (const PlanDirectory& dir : kPlanDirectories) {
    const std::string path = dir.chosen != nullptr ? dirs.*dir.chosen : dirs.RootDir + std::string(dir.belowRoot);
    if (path.size() > kDirCapacity) return path;
  }
  return {};
}

Failure OverlongDirFailure(std::string_view dir) {
  return WithMessage(Fail(kDirectoryTooLong, std::string(dir), InParentheses(std::to_string(dir.size()))),
                     std::string(kOverlongDirText) + " " + std::string(dir));
}

InstallPlan::InstallPlan(const ChosenDirs& chosen) {
  for (const PlanDirectory& dir : kPlanDirectories) {
    // Indexed by the enum's value, not the table's row: EchoUnsecure comes before EchoOut in the
    // table but after it in the enum.
    dirs_[static_cast<std::size_t>(dir.base)] =
        dir.chosen != nullptr ? chosen.*dir.chosen : chosen.RootDir + std::string(dir.belowRoot);
  }
}

// What the directory form checks when the operator confirms.
#include "screens/form_check.h"

#include <optional>

#include "install/plan/tree_layout.h"

namespace {

// The field of the form a directory comes from: its own, else the root's, which the directories that
// follow the root are made of.
std::string ChosenDirs::*FieldOfBase(DirBase base) {
  const PlanDirectory& dir = PlanDirectoryOf(base);
  return dir.chosen != nullptr ? dir.chosen : &ChosenDirs::RootDir;
}

// The field a directory too long for its field came from.
std::string ChosenDirs::*FieldOfDir(const ChosenDirs& dirs, const std::string& dir) {
  for (const PlanDirectory& entry : kPlanDirectories) {
    if (entry.chosen != nullptr && entry.base != DirBase::Root && dirs.*entry.chosen == dir) return entry.chosen;
  }
  return &ChosenDirs::RootDir;
}

}  // namespace

FormCheck CheckChosenDirs(const ChosenDirs& dirs, ExistingDir rule) {
  FormCheck check;
  // Stored cut, a directory would name another place: nothing else is worth looking at before it fits.
  if (const std::string overlong = FirstOverlongDir(dirs); !overlong.empty()) {
    check.failure = OverlongDirFailure(overlong);
    check.field = FieldOfDir(dirs, overlong);
    return check;
  }
  auto run = std::make_unique<InstallRun>(InstallPlan(dirs), rule);
  std::optional<TreeDir> atFault;
  check.failure = run->Check(&atFault);
  if (!check.failure) {
    check.run = std::move(run);
    return check;
  }
  if (atFault) check.field = FieldOfBase(atFault->base);
  check.exists = check.failure.code == kAlreadyExists;
  return check;
}

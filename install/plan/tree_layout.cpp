// The layout of an installation.
#include "install/plan/tree_layout.h"

#include <string>

std::string TreeDirPath(const InstallPlan& plan, const TreeDir& dir) {
  return plan.Dir(dir.base).Str() + std::string(dir.below);
}

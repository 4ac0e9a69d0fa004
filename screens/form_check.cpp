// What the directory form checks when the operator confirms.
#include "screens/form_check.h"

#include <optional>

#include "install/tree_layout.h"

namespace {

// The fields the operator chooses a directory of the tree in; every other base follows the root.
struct BaseField {
  DirBase base;
  std::string ChosenDirs::*field;
};

constexpr BaseField kBaseFields[] = {
    {DirBase::Data, &ChosenDirs::DataDir},
    {DirBase::Logs, &ChosenDirs::LogsDir},
    {DirBase::MsgBase, &ChosenDirs::MsgBaseDir},
    {DirBase::Theme, &ChosenDirs::ThemeDir},
};

std::string ChosenDirs::*FieldOfBase(DirBase base) {
  for (const BaseField& entry : kBaseFields) {
    if (entry.base == base) return entry.field;
  }
  return &ChosenDirs::RootDir;
}

// The field a directory too long for its field came from: its own, else the root's, which the
// derived directories are made of.
std::string ChosenDirs::*FieldOfDir(const ChosenDirs& dirs, const std::string& dir) {
  for (const BaseField& entry : kBaseFields) {
    if (dirs.*entry.field == dir) return entry.field;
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
  StoreChosenDirs(dirs);
  auto run = std::make_unique<InstallRun>(rule);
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

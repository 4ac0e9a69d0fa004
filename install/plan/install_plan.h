// The plan of one installation: the ten directories of its tree, chosen once by a front end (the
// directory form or the automated install's command line) and read by every step of the run that
// carries it. The directories are described in one table, kPlanDirectories; nothing else lists them.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "support/bounded_string.h"
#include "support/failure.h"

// The capacity of a directory field (and of the String[80] fields the data files store them in).
inline constexpr std::size_t kDirCapacity = 80;
using DirString = BoundedString<kDirCapacity>;

// The directories of an installation.
enum class DirBase { Root, Data, Logs, MsgBase, Theme, Semaphore, LocalQwk, EchoIn, EchoOut, EchoUnsecure };
inline constexpr std::size_t kDirBaseCount = 10;

// The five directories an operator chooses, whole, each ending in a separator once a front end has
// filled it; the other five follow the root.
struct ChosenDirs {
  std::string RootDir, DataDir, LogsDir, MsgBaseDir, ThemeDir;
};

// One directory of the tree, as every part of the program knows it.
struct PlanDirectory {
  DirBase base;
  std::string_view belowRoot;       // where it lies below the root unless put elsewhere ("data/"; "" for the root)
  std::string ChosenDirs::*chosen;  // the operator's choice of it; nullptr for one that always follows the root
  std::string_view formLabel;       // its field in the full-screen form; empty for none
  int formPosition;                 // that field's place in the form, 1 to 5; 0 for none
  std::string_view option;          // the automated install's option that puts it elsewhere; empty for none
  bool receivesFiles;               // the archive's files go into it (or below it)
  std::size_t configField;          // its String[80] in tavrin.dat's configuration record
  std::size_t configFieldAgain;     // a second copy of it there, 0 for none
};

// In the order their lengths are checked in: the five chosen, then the five that follow the root.
inline constexpr PlanDirectory kPlanDirectories[kDirBaseCount] = {
    {DirBase::Root, "", &ChosenDirs::RootDir, "System Directory", 1, "", true, 17, 0},
    {DirBase::Data, "data/", &ChosenDirs::DataDir, "Data Directory", 2, "data", true, 98, 0},
    {DirBase::Logs, "logs/", &ChosenDirs::LogsDir, "Logs Directory", 5, "", false, 179, 0},
    {DirBase::MsgBase, "msgs/", &ChosenDirs::MsgBaseDir, "Msg Base Directory", 4, "msgs", false, 260, 0},
    {DirBase::Theme, "themes/", &ChosenDirs::ThemeDir, "Theme Directory", 3, "theme", true, 341, 0},
    {DirBase::Semaphore, "semaphore/", nullptr, "", 0, "", false, 584, 0},
    {DirBase::LocalQwk, "localqwk/", nullptr, "", 0, "", false, 4974, 5055},
    {DirBase::EchoIn, "echomail/in/", nullptr, "", 0, "", false, 665, 0},
    {DirBase::EchoUnsecure, "echomail/in/unsecure/", nullptr, "", 0, "", false, 746, 0},
    {DirBase::EchoOut, "echomail/out/primary/", nullptr, "", 0, "", false, 827, 0},
};

// The table's entry for a directory.
constexpr const PlanDirectory& PlanDirectoryOf(DirBase base) {
  for (const PlanDirectory& dir : kPlanDirectories) {
    if (dir.base == base) return dir;
  }
  return kPlanDirectories[0];
}

// The five chosen ones as they lie under a root (with its final separator) when none is put elsewhere.
ChosenDirs DirsUnderRoot(const std::string& root);

// The first of the ten directories the chosen ones make (the five, then the five that follow the
// root) that does not fit its 80-character field with its final separator; empty when all fit.
// Stored cut, such a directory would name another place, so it is refused before anything is created.
std::string FirstOverlongDir(const ChosenDirs& dirs);
// The operator's message for that directory, and its cause: kOverlongDirText, a blank and the
// directory; the cause names the directory and its length.
inline constexpr std::string_view kOverlongDirText = "Directory name too long (80 characters at most):";
Failure OverlongDirFailure(std::string_view dir);

// The ten directories of one installation, fixed when it is made.
class InstallPlan {
 public:
  // The chosen directories, and the five that follow the root made of it; each cut to its field
  // (FirstOverlongDir tells beforehand whether one would be).
  explicit InstallPlan(const ChosenDirs& chosen);

  const DirString& Dir(DirBase base) const { return dirs_[static_cast<std::size_t>(base)]; }
  const std::string& Root() const { return Dir(DirBase::Root).Str(); }

 private:
  DirString dirs_[kDirBaseCount];
};

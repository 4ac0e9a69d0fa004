// A directory named anew while the old one holds what the package did not place there.
#include "install/plan/moved_dirs.h"

#include <cerrno>
#include <fcntl.h>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "install/plan/recorded_layout.h"
#include "install/plan/tree_layout.h"
#include "support/directory.h"
#include "support/strings.h"
#include "support/unique_fd.h"

namespace {

constexpr int kDeepest = 64;  // a tree deeper than this counts as holding files of its own

// Whether the directory open at `fd` (at `path`, ending in '/') holds anything but the paths of
// `placed` (relative to the walked directory, `relative` being its place there) and the
// directories of `skipped`, which are walked by themselves or not at all.
bool HoldsOwnFiles(int fd, const std::string& path, const std::string& relative, const std::set<std::string>& placed,
                   const std::set<std::string>& skipped, int depth) {
  if (depth > kDeepest) return true;
  std::vector<std::string> names;
  if (!ListNames(fd, names)) return true;  // what cannot be read may hold anything
  for (const std::string& name : names) {
    struct stat st {};
    if (::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return true;
    if (!S_ISDIR(st.st_mode)) {
      if (placed.count(relative + name) == 0) return true;
      continue;
    }
    const std::string below = path + name + "/";
    if (skipped.count(below) != 0) continue;
    const UniqueFd sub(::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!sub.Valid() || HoldsOwnFiles(sub.Get(), below, relative + name + "/", placed, skipped, depth + 1)) {
      return true;
    }
  }
  return false;
}

}  // namespace

std::vector<Failure> MovedAwayDirs(const RunPlan& plan, const InstallPlan& dirs) {
  std::vector<Failure> moved;
  RecordedLayout recorded;
  if (!ReadRecordedDirs(dirs.Root(), recorded)) return moved;
  // The tree's directories, old and new: each is looked at by itself, never as part of another.
  std::set<std::string> treeDirs;
  for (const PlanDirectory& dir : kPlanDirectories) {
    treeDirs.insert(dirs.Dir(dir.base).Str());
    if (dir.chosen != nullptr && !(recorded.dirs.*dir.chosen).empty()) treeDirs.insert(recorded.dirs.*dir.chosen);
  }
  for (const PlanDirectory& dir : kPlanDirectories) {
    if (dir.chosen == nullptr || dir.base == DirBase::Root) continue;
    const std::string& old = recorded.dirs.*dir.chosen;
    if (old.empty() || old == dirs.Dir(dir.base).Str()) continue;
    Directory opened;
    // One that is gone, or is no directory, holds nothing to leave behind.
    if (OpenNamedDir(old, opened)) continue;
    std::set<std::string> placed;
    for (const PlannedFile& f : plan.files) {
      if (f.where.base == dir.base) placed.insert(std::string(f.where.below) + f.name);
    }
    std::set<std::string> skipped = treeDirs;
    skipped.erase(old);
    if (!HoldsOwnFiles(opened.Fd(), old, "", placed, skipped, 0)) continue;
    const std::string keep =
        dir.option.empty() ? "the " + std::string(dir.formLabel) + " field" : std::string(dir.option) + "=" + old;
    moved.push_back(Fail(kMovedAway, old, InParentheses(keep)));
  }
  return moved;
}

// What an install would do, told without doing it.
#include "install/install_check.h"

#include <string>
#include <sys/statvfs.h>

#include "archive/install_archive.h"
#include "install/recorded_layout.h"
#include "support/console.h"
#include "support/files.h"
#include "support/unique_fd.h"

namespace {

// The room free to this user on the file system that holds `path` or the nearest directory above it.
unsigned long long FreeBytes(std::string path) {
  // Tries the path itself first, then one directory higher on each pass, since the root may not
  // exist before a first install.
  for (;;) {
    struct statvfs fs {};
    if (::statvfs(path.c_str(), &fs) == 0) return static_cast<unsigned long long>(fs.f_bavail) * fs.f_frsize;
    // The search starts before the final character, so that a trailing slash is not found again:
    // "/srv/bbs/" becomes "/srv/", then "/". With no slash left, or when "/" itself fails, the
    // answer is 0.
    const std::size_t slash = path.find_last_of('/', path.size() > 1 ? path.size() - 2 : 0);
    if (slash == std::string::npos || path == "/") return 0;
    path = path.substr(0, slash + 1);
  }
}

// UpdateDataFiles rewrites fields in these three files after they are extracted, so an installed
// copy can differ from the archive's even when the release is the same.
bool IsDataFile(const InstallStep& step, std::string_view name) {
  return (step.Destination == TreeDir{DirBase::Root, ""} && name == kConfigFile) ||
         (step.Destination == TreeDir{DirBase::Data, ""} && (name == kMsgBasesFile || name == kFileBasesFile));
}

}  // namespace

int PrintInstallPlan(InstallRun& run) {
  const InstallPlan& plan = run.Plan();
  ConsoleLine("Check only: nothing is written");
  for (const TreeDir& dir : kTreeDirs) {
    const std::string path = TreeDirPath(plan, dir);
    if (!IsDirectory(path)) ConsoleLine("Directory to make: " + path);
  }
  // The chosen directories, against those the installation there records.
  Directory root;
  RecordedLayout recorded;
  // True only when the root opens and its record can be read; otherwise the chosen directories are
  // listed below without a comparison.
  const bool installed = !OpenNamedDir(plan.Root(), root) && !ReadRecordedLayout(root, recorded);
  for (const PlanDirectory& dir : kPlanDirectories) {
    if (dir.chosen == nullptr) continue;
    std::string line = std::string(dir.formLabel) + ": " + plan.Dir(dir.base).Str();
    if (installed) {
      const std::string& was = recorded.dirs.*dir.chosen;
      line += was == plan.Dir(dir.base).Str() ? " (as recorded)" : " (recorded: " + was + ")";
    }
    ConsoleLine(line);
  }

  unsigned long long needed = 0;
  int fresh = 0, unchanged = 0, replaced = 0;
  for (const InstallStep& step : kInstallSteps) {
    ArchiveWalk walk(run.Archive(), step.Section);
    while (walk.Next()) {
      const ArchiveEntry& entry = walk.Entry();
      // theme.ini comes with the display files and ends up in the default theme.
      const TreeDir& destination = step.Destination == kThemeTextDir && entry.FileName == kThemeSettingsFile
                                       ? kThemeDefaultDir
                                       : step.Destination;
      const std::string path = TreeDirPath(plan, destination) + entry.FileName;
      UniqueFd fd;
      // ENOENT means a new file. After any other failure, such as a link that the open refuses,
      // there is no descriptor to compare, and the file counts as replaced.
      const Failure standing = OpenRegularFile(path, ReadAccess::kOwnFileOnly, fd);
      // A negative size counts as 0; cast as it is, it would wrap to a huge unsigned number.
      const auto size = static_cast<unsigned long long>(entry.Size > 0 ? entry.Size : 0);
      if (standing.code == ENOENT) {
        ++fresh;
        needed += size;
      } else if (IsDataFile(step, entry.FileName)) {
        ++replaced;
        needed += size;
        ConsoleLine("Updated, the old one kept: " + path);
      } else if (!standing && walk.SameData(fd.Get())) {
        ++unchanged;
      } else {
        ++replaced;
        // The whole size is added, with nothing taken off for the old file, because that one is
        // kept.
        needed += size;
        ConsoleLine("Replaced, the old one kept: " + path);
      }
      walk.Skip();
    }
  }
  ConsoleLine("New files: " + std::to_string(fresh) + ", replaced: " + std::to_string(replaced) +
              ", unchanged: " + std::to_string(unchanged));
  // Needed room rounds up and free room rounds down: 1025 bytes needed show as 2 KiB, 2047 bytes
  // free as 1 KiB.
  ConsoleLine("Room needed: " + std::to_string((needed + 1023) / 1024) +
              " KiB, free: " + std::to_string(FreeBytes(plan.Root()) / 1024) + " KiB");
  run.Finish();
  return 0;
}

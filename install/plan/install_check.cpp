// What an install would do, told without doing it.
#include "install/plan/install_check.h"

#include <cerrno>
#include <set>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "archive/install_archive.h"
#include "install/plan/recorded_layout.h"
#include "install/run/data_files.h"
#include "support/console.h"
#include "support/files.h"
#include "support/open_file_ops.h"
#include "support/unique_fd.h"

namespace {

// The room free to this user on the file system that holds `path` or the nearest directory above it.
unsigned long long FreeBytes(std::string path) {
  for (;;) {
    struct statvfs fs {};
    if (::statvfs(path.c_str(), &fs) == 0) return static_cast<unsigned long long>(fs.f_bavail) * fs.f_frsize;
    const std::size_t slash = path.find_last_of('/', path.size() > 1 ? path.size() - 2 : 0);
    if (slash == std::string::npos || path == "/") return 0;
    path = path.substr(0, slash + 1);
  }
}

bool IsDataFile(const InstallStep& step, std::string_view name) {
  return (step.Destination == TreeDir{DirBase::Root, ""} && name == kConfigFile) ||
         (step.Destination == TreeDir{DirBase::Data, ""} && (name == kMsgBasesFile || name == kFileBasesFile));
}

// The paths of the data files the archive brings.
std::set<std::string> DataFilesBrought(InstallArchive& archive, const InstallPlan& plan) {
  std::set<std::string> brought;
  for (const InstallStep& step : kInstallSteps) {
    ArchiveWalk walk(archive, step.Section);
    while (walk.Next()) {
      const std::string& name = walk.Entry().FileName;
      if (IsDataFile(step, name)) brought.insert(TreeDirPath(plan, step.Destination) + name);
      walk.Skip();
    }
  }
  return brought;
}

}  // namespace

bool PlanTally::SameAfterUpdate(ArchiveWalk& walk, int standing) const {
  if (plan_ == nullptr || standing < 0) return false;
  // The archive's copy, updated as the run will update it, in memory.
  UniqueFd copy(static_cast<int>(::syscall(SYS_memfd_create, "data-file", MFD_CLOEXEC)));
  if (!copy.Valid() || walk.CopyDataTo(copy.Get()) != 0) return false;
  const std::string& name = walk.Entry().FileName;
  // The data files the run finds when it updates them: those the archive brings, and those standing.
  const auto there = [&](DirBase dir, std::string_view file) {
    const std::string path = TreeDirPath(*plan_, {dir, ""}) + std::string(file);
    struct stat st {};
    return brought_.count(path) != 0 || ::lstat(path.c_str(), &st) == 0 || errno != ENOENT;
  };
  // Past a data file that will not be there, the update ends: placed as the archive holds it.
  if (UpdateReaches(name, there) && !UpdateDataFileInPlace(copy.Get(), name, *plan_, Utf8Console::kYes)) return false;
  return SameBytes(copy.Get(), standing);
}

void PlanTally::Entry(const std::string& path, ArchiveWalk& walk, bool dataFile) {
  UniqueFd fd;
  const Failure standing = OpenRegularFile(path, ReadAccess::kOwnFileOnly, fd);
  const auto size = static_cast<unsigned long long>(walk.Entry().Size > 0 ? walk.Entry().Size : 0);
  if (standing.code == ENOENT) {
    ++fresh_;
    needed_ += size;
    walk.Skip();
    return;
  }
  // A data file as the run will put it in place: updated where the update reaches it; any other
  // file as the archive holds it, with the mode bits it would get (a program's 0755 less the umask,
  // no set-id bits).
  bool same = dataFile ? SameAfterUpdate(walk, fd.Get()) : !standing && walk.SameData(fd.Get());
  struct stat st {};
  if (same && ::fstat(fd.Get(), &st) == 0) {
    const mode_t wanted = walk.Entry().Executable != 0 ? (0755 & ~FileWrites().Umask())
                                                       : (st.st_mode & 07777 & ~mode_t{S_ISUID | S_ISGID});
    same = (st.st_mode & 07777) == wanted;
  }
  if (same) {
    ++unchanged_;
  } else {
    ++replaced_;
    needed_ += size;
    ConsoleLine((dataFile ? "Updated, the old one kept: " : "Replaced, the old one kept: ") + VisibleText(path));
  }
  walk.Skip();
}

void PlanTally::PrintTotals(const std::string& root) const {
  ConsoleLine("New files: " + std::to_string(fresh_) + ", replaced: " + std::to_string(replaced_) +
              ", unchanged: " + std::to_string(unchanged_));
  ConsoleLine("Room needed: " + std::to_string((needed_ + 1023) / 1024) +
              " KiB, free: " + std::to_string(FreeBytes(root) / 1024) + " KiB");
}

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
  const bool installed = !OpenNamedDir(plan.Root(), root) && !ReadRecordedLayout(root, recorded);
  for (const PlanDirectory& dir : kPlanDirectories) {
    if (dir.chosen == nullptr) continue;
    std::string line = std::string(dir.formLabel) + ": " + plan.Dir(dir.base).Str();
    if (installed) {
      const std::string& was = recorded.dirs.*dir.chosen;
      line += was == plan.Dir(dir.base).Str() ? " (as recorded)" : " (recorded: " + VisibleText(was) + ")";
    }
    ConsoleLine(line);
  }

  PlanTally tally;
  tally.SetPlan(&plan, DataFilesBrought(run.Archive(), plan));
  for (const InstallStep& step : kInstallSteps) {
    ArchiveWalk walk(run.Archive(), step.Section);
    while (walk.Next()) {
      const std::string& name = walk.Entry().FileName;
      // theme.ini comes with the display files and ends up in the default theme.
      const TreeDir& destination =
          step.Destination == kThemeTextDir && name == kThemeSettingsFile ? kThemeDefaultDir : step.Destination;
      tally.Entry(TreeDirPath(plan, destination) + name, walk, IsDataFile(step, name));
    }
  }
  tally.PrintTotals(plan.Root());
  (void)run.Finish();
  return 0;
}

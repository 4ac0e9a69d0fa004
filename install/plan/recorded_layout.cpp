// What an installation's tavrin.dat records of its layout.
#include "install/plan/recorded_layout.h"

#include <cerrno>
#include <fcntl.h>
#include <grp.h>
#include <sys/fsuid.h>
#include <unistd.h>
#include <vector>

#include "install/plan/install_dirs.h"
#include "install/plan/owner_groups.h"
#include "install/plan/tree_layout.h"
#include "install/run/data_files.h"
#include "support/files.h"
#include "support/io.h"
#include "support/string_field.h"
#include "support/unique_fd.h"

namespace {

// True when the path has a ".." component.
bool HasDotDot(std::string_view path) {
  // Components are compared whole, so "/a/../b" is caught while "/a..b" passes. At the last
  // component slash becomes path.size() and start one more, which ends the loop.
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) slash = path.size();
    if (path.substr(start, slash - start) == "..") return true;
    start = slash + 1;
  }
  return false;
}

// This process's file-system identity for a while: another user's, with his own groups (not the
// group of some file of his), so that what is opened meanwhile is opened as that user could open it
// himself. Only root can take another's identity (and only root needs to).
class FileSystemIdentity {
 public:
  explicit FileSystemIdentity(uid_t user) {
    const int count = ::getgroups(0, nullptr);
    if (count > 0) {
      groups_.resize(static_cast<std::size_t>(count));
      if (::getgroups(count, groups_.data()) != count) groups_.clear();
    }
    // The first group becomes the file-system group and the rest the supplementary ones, so the
    // list must hold at least one entry.
    const std::vector<gid_t> his = GroupsOf(user);
    const gid_t group = his.front();
    taken_ = ::setgroups(his.size() - 1, his.data() + 1) == 0;
    // setfsgid and setfsuid return the previous id, which the destructor puts back.
    oldGroup_ = static_cast<gid_t>(::setfsgid(group));
    oldUser_ = static_cast<uid_t>(::setfsuid(user));
    // setfsuid tells nothing of success: asking again does.
    taken_ = taken_ && static_cast<uid_t>(::setfsuid(user)) == user && static_cast<gid_t>(::setfsgid(group)) == group;
  }
  ~FileSystemIdentity() {
    (void)::setfsuid(oldUser_);
    (void)::setfsgid(oldGroup_);
    (void)::setgroups(groups_.size(), groups_.data());
  }
  // A copy's destructor would restore the old identity while the original still counts on the new
  // one.
  FileSystemIdentity(const FileSystemIdentity&) = delete;
  FileSystemIdentity& operator=(const FileSystemIdentity&) = delete;
  bool Taken() const { return taken_; }

 private:
  std::vector<gid_t> groups_;
  uid_t oldUser_ = 0;
  gid_t oldGroup_ = 0;
  bool taken_ = false;
};

}  // namespace

int RecordedDirProblem(const std::string& dir) {
  // An empty path is reported as relative, which also makes front() and back() valid below.
  if (dir.empty() || dir.front() != '/') return kRelativeDataDirectory;
  if (HasDotDot(dir)) return kDotDotDataDirectory;
  if (dir.back() == '\\') return kBackslashDataDirectory;
  return 0;
}

Failure ReadRecordedLayout(const Directory& root, RecordedLayout& out) {
  UniqueFd fd;
  // The stat data comes from the same open as the bytes read below, so the owner checked later is
  // the owner of this very record.
  if (Failure f = OpenRegularFile(root, kConfigFile, ReadAccess::kOwnFileOnly, fd, &out.config); f) return f;
  const std::string config = root.PathOf(kConfigFile);
  std::uint8_t head[ConfigRecord::ReplaceHeadSize];
  const ssize_t got = ReadFull(fd.Get(), head, sizeof head);
  if (got < 0) return Fail(errno, config);
  if (got != static_cast<ssize_t>(sizeof head)) return Fail(kShortConfigHead, config);
  for (const PlanDirectory& dir : kPlanDirectories) {
    // Entries without a chosen member have no field to read; for the others configField is the
    // offset of the text in the head.
    if (dir.chosen != nullptr)
      out.dirs.*dir.chosen = std::string(StringFieldText(head + dir.configField, kDirCapacity));
  }
  const std::string& data = out.dirs.DataDir;
  // Tested first, since RecordedDirProblem would call an empty path relative. The other
  // directories are not checked here; ReadRecordedDirs clears the unusable ones.
  if (data.empty()) return Fail(kNoDataDirectory, config);
  if (const int problem = RecordedDirProblem(data); problem != 0) return Fail(problem, config, InParentheses(data));
  return {};
}

Failure OpenAsOwner(const std::string& dir, const struct stat& config, Directory& out) {
  if (::geteuid() != 0 || config.st_uid == 0) return OpenNamedDir(dir, out);
  // Held until the function returns, so both the open and the access check below run under the
  // owner's identity.
  FileSystemIdentity owner(config.st_uid);
  if (!owner.Taken()) return Fail(kOwnerIdentityRefused, dir);
  if (Failure f = OpenNamedDir(dir, out); f) return f;
  // Making files in a directory takes write and search permission. Without AT_EACCESS the check
  // would go by the real user id, which the switch leaves alone.
  if (::faccessat(out.Fd(), ".", W_OK | X_OK, AT_EACCESS) != 0) return Fail(kNotWritableByOwner, dir);
  return {};
}

bool ReadRecordedDirs(const std::string& root, RecordedLayout& out) {
  Directory rootDir;
  if (OpenNamedDir(root, rootDir) || ReadRecordedLayout(rootDir, out)) return false;
  // A copy, because the loop overwrites RootDir with `root` while other entries still need the
  // recorded one.
  const std::string recordedRoot = out.dirs.RootDir;
  const bool rerooted = RecordedDirProblem(recordedRoot) == 0 && recordedRoot.back() == '/';
  for (const PlanDirectory& dir : kPlanDirectories) {
    if (dir.chosen == nullptr) continue;
    std::string& path = out.dirs.*dir.chosen;
    if (dir.base == DirBase::Root) {
      path = root;
    } else if (RecordedDirProblem(path) != 0 || path.back() != '/') {
      path.clear();
    } else if (rerooted) {
      // With "/old/" recorded and "/new/" as root, "/old/data/" becomes "/new/data/".
      path = RerootPath(path, recordedRoot, root);
    }
  }
  return true;
}

Failure KeepRecordedLayout(const std::string& root, const ChosenDirs& named, ChosenDirs& dirs) {
  RecordedLayout recorded;
  // No usable record counts as success and leaves `dirs` as it came.
  if (!ReadRecordedDirs(root, recorded)) return {};
  // Changes gather in a copy, so a failure at a later directory leaves `dirs` untouched.
  ChosenDirs kept = dirs;
  for (const PlanDirectory& dir : kPlanDirectories) {
    if (dir.chosen == nullptr || dir.base == DirBase::Root || !(named.*dir.chosen).empty()) continue;
    const std::string& path = recorded.dirs.*dir.chosen;
    if (path.empty()) continue;
    // Root's own record is the operator's; another user's is checked as he could reach it.
    const bool othersRecord = ::geteuid() == 0 && recorded.config.st_uid != 0;
    // The slash ending `root` keeps "/bbs2/data/" from passing as inside "/bbs/".
    if (othersRecord && !path.starts_with(root)) {
      // Opened only for the check; the handle closes with this block and just the path is kept.
      Directory opened;
      if (Failure f = OpenAsOwner(path, recorded.config, opened); f) return f;
    }
    kept.*dir.chosen = path;
  }
  dirs = kept;
  return {};
}

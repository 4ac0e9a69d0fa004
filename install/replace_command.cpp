// install replace <dir>: refreshes the programs and the prompt file of an installation.
#include "install/replace_command.h"

#include <cerrno>
#include <fcntl.h>
#include <grp.h>
#include <string>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "archive/install_archive.h"
#include "install/backup_keeper.h"
#include "install/data_files.h"
#include "install/install_dirs.h"
#include "install/install_steps.h"
#include "install/listed_extract.h"
#include "install/owner_groups.h"
#include "install/tree_layout.h"
#include "support/console.h"
#include "support/files.h"
#include "support/io.h"
#include "support/string_field.h"
#include "support/unique_fd.h"

// The package's programs, written into the installation's root directory.
constexpr std::string_view ExecutableNames[] = {
    "tavsrv", "tavbatch", "tavrin", "tavwatch", "tavconv", "tavmail", "tavpkt", "tavcomp", "taved",
};

namespace {

constexpr std::string_view kPromptFile = "prompts.dat";
// The line for a directory that holds no installation this command can refresh.
constexpr std::string_view kNoInstallation = "Unable to find the installation's data directory";

// True when the path has a ".." component.
bool HasDotDot(std::string_view path) {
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
    const std::vector<gid_t> his = GroupsOf(user);
    const gid_t group = his.front();
    taken_ = ::setgroups(his.size() - 1, his.data() + 1) == 0;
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
  FileSystemIdentity(const FileSystemIdentity&) = delete;
  FileSystemIdentity& operator=(const FileSystemIdentity&) = delete;
  bool Taken() const { return taken_; }

 private:
  std::vector<gid_t> groups_;
  uid_t oldUser_ = 0;
  gid_t oldGroup_ = 0;
  bool taken_ = false;
};

// Opens the recorded data directory. Run by root for a tavrin.dat another user owns, it is opened as
// that user could open it, and must be one he could write to himself: what he records is no way to
// have root write where he may not.
Failure OpenDataDir(const std::string& dir, const struct stat& config, Directory& out) {
  if (::geteuid() != 0 || config.st_uid == 0) return OpenNamedDir(dir, out);
  FileSystemIdentity owner(config.st_uid);
  if (!owner.Taken()) return Fail(EPERM, dir);
  if (Failure f = OpenNamedDir(dir, out); f) return f;
  if (::faccessat(out.Fd(), ".", W_OK | X_OK, AT_EACCESS) != 0) return Fail(kNotWritableByOwner, dir);
  return {};
}

// The data directory recorded in the installation's tavrin.dat, read as the data file update reads
// it: its own regular file, not through a link, and never waited on. It must be absolute, without a
// ".." component, and not end in a backslash.
Failure RecordedDataDir(const Directory& root, Directory& out) {
  UniqueFd fd;
  struct stat st {};
  if (Failure f = OpenRegularFile(root, kConfigFile, ReadAccess::kOwnFileOnly, fd, &st); f) return f;
  const std::string config = root.PathOf(kConfigFile);
  std::uint8_t head[ConfigRecord::ReplaceHeadSize];
  const ssize_t got = ReadFull(fd.Get(), head, sizeof head);
  if (got < 0) return Fail(errno, config);
  if (got != static_cast<ssize_t>(sizeof head)) return Fail(kShortConfigHead, config);
  const std::string dir(StringFieldText(head + ConfigRecord::DataDir, kDirCapacity));
  if (dir.empty()) return Fail(kNoDataDirectory, config);
  if (dir.front() != '/') return Fail(kRelativeDataDirectory, config, InParentheses(dir));
  if (HasDotDot(dir)) return Fail(kDotDotDataDirectory, config, InParentheses(dir));
  // The package appends names to it: whether "data\" means files in it or beside it ("data\prompts.dat")
  // cannot be told, so nothing is written until it says which.
  if (dir.back() == '\\') return Fail(kBackslashDataDirectory, config, InParentheses(dir));
  return OpenDataDir(dir, st, out);
}

bool IsExecutableName(std::string_view name) {
  for (const std::string_view program : ExecutableNames) {
    if (name == program) return true;
  }
  return false;
}

}  // namespace

int ReplaceCommand(std::string_view directory) {
  const std::string shownRoot = NormalizeDirPath(directory);
  ConsoleLine("");
  ConsoleLine("Searching \"" + shownRoot + "\" for files to replace...");
  ConsoleLine("");
  // An empty argument names no directory (it is not taken for the working directory).
  Directory root;
  if (Failure f = shownRoot.empty() ? Fail(ENOENT, "''") : OpenNamedDir(shownRoot, root); f) {
    ConsoleLine("Directory does not exist");
    ReportCause(f);
    return 1;
  }

  // Where prompts.dat goes is found before anything is written: a directory that is no
  // installation gets nothing at all, not even the programs.
  Directory data;
  if (Failure f = RecordedDataDir(root, data); f) {
    ConsoleLine(std::string(kNoInstallation));
    ReportCause(f);
    return 1;
  }
  InstallArchive archive;
  FileWrites writes;
  if (!OpenArchiveListed(archive, writes)) return 1;
  // Every file replaced is kept first in the root's backup directory.
  BackupKeeper keeper(root);
  keeper.AddPlace(root, "");
  keeper.AddPlace(data, BackupPlace(root.Path(), data.Path(), "data="));
  writes.SetKeeper(&keeper);

  bool failed = false;
  ArchiveWalk walk(archive, kAllSections);
  while (walk.Next()) {
    const std::string& name = walk.Entry().FileName;
    const Directory* destination = nullptr;
    if (name == kPromptFile) {
      destination = &data;
    } else if (IsExecutableName(name)) {
      destination = &root;
    } else {
      walk.Skip();
      continue;
    }
    if (ExtractEntryListed(walk, "Replacing: ", *destination, writes)) failed = true;
  }
  if (EndWalkListed(walk, archive)) failed = true;
  keeper.Prune();
  ConsoleLine("");
  ConsoleLine("Operations complete");
  ConsoleLine("");
  return failed ? 1 : 0;
}

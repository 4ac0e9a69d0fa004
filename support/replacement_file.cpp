// A new version of a file, written beside its final name and put in place only when complete.
#include "support/replacement_file.h"

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "support/io.h"

mode_t ProcessUmask() {
  static const mode_t mask = [] {
    const mode_t m = ::umask(0);
    ::umask(m);
    return m;
  }();
  return mask;
}

namespace {

// Once an unnamed file could not be given a name, every later file takes a hidden name at once
// instead of being written twice.
bool unnamedFilesRefused = false;

// The directory part with its final '/', empty for a name without one: what names in it are appended to.
std::string DirectoryPrefix(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// The directory itself, "." for a name without one.
std::string DirectoryOf(const std::string& path) {
  const std::string prefix = DirectoryPrefix(path);
  return prefix.empty() ? std::string(".") : prefix;
}

// The part of the final name a hidden name keeps, within the file system's 255-byte name limit
// whatever the final name's length.
std::string HiddenBase(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return (slash == std::string::npos ? path : path.substr(slash + 1)).substr(0, 200);
}

// A hidden name beside the final one: "." base "." pid "." counter "." attempt ".part".
std::string TemporaryName(const std::string& path, unsigned attempt) {
  static unsigned counter = 0;
  char suffix[40];
  std::snprintf(suffix, sizeof suffix, ".%ld.%u.%u", static_cast<long>(::getpid()), ++counter, attempt);
  return DirectoryPrefix(path) + "." + HiddenBase(path) + suffix + ".part";
}

// One number field of a hidden name, as %ld or %u writes it: digits, no leading zero.
bool NumberField(std::string_view field, std::uint64_t& value) {
  if (field.empty() || field.size() > 10 || (field.size() > 1 && field[0] == '0')) return false;
  value = 0;
  for (const char c : field) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return true;
}

// The base and the process of a name TemporaryName made; false for every other name.
bool ParseHiddenName(std::string_view name, std::string_view& base, pid_t& pid) {
  constexpr std::string_view kSuffix = ".part";
  if (name.size() < 2 || name[0] != '.' || !name.ends_with(kSuffix)) return false;
  name.remove_prefix(1);
  name.remove_suffix(kSuffix.size());
  std::uint64_t fields[3];
  for (int i = 2; i >= 0; --i) {
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || !NumberField(name.substr(dot + 1), fields[i])) return false;
    name = name.substr(0, dot);
  }
  if (name.empty() || fields[0] == 0 || fields[0] > 0x7fffffff) return false;
  base = name;
  pid = static_cast<pid_t>(fields[0]);
  return true;
}

// A hidden name found in a directory, and the process that made it.
struct Leftover {
  std::string name;
  pid_t pid;
};

// Hidden names found in a directory, by the base they were made for; gathered once per directory.
using Leftovers = std::map<std::string, std::vector<Leftover>, std::less<>>;

Leftovers Gather(const std::string& prefix) {
  Leftovers found;
  DIR* dir = ::opendir(prefix.empty() ? "." : prefix.c_str());
  if (dir == nullptr) return found;  // tidying up is a courtesy: no reason to fail the file
  const pid_t self = ::getpid();
  while (const dirent* entry = ::readdir(dir)) {
    std::string_view base;
    pid_t pid = 0;
    if (ParseHiddenName(entry->d_name, base, pid) && pid != self) {
      found[std::string(base)].push_back({entry->d_name, pid});
    }
  }
  ::closedir(dir);
  return found;
}

// Removes the hidden names made for this file by processes that no longer exist. Those of a
// process that still runs (another install writing the same file) stay.
void RemoveLeftovers(const std::string& path) {
  static std::map<std::string, Leftovers> directories;
  const std::string prefix = DirectoryPrefix(path);
  auto [dir, fresh] = directories.try_emplace(prefix);
  if (fresh) dir->second = Gather(prefix);
  const auto names = dir->second.find(HiddenBase(path));
  if (names == dir->second.end()) return;
  for (const Leftover& leftover : names->second) {
    // Looked at now, not when gathered: an ended process's number may be taken by a new one only
    // after its name was made, and that one cannot have made this name (O_EXCL).
    if (::kill(leftover.pid, 0) != 0 && errno == ESRCH) (void)::unlink((prefix + leftover.name).c_str());
  }
  dir->second.erase(names);
}

bool DirectoryRefusal(int error) { return error == EACCES || error == EPERM || error == EROFS; }

}  // namespace

int ReplacementFile::CreateHidden(UniqueFd& fd) {
  RemoveLeftovers(path_);
  for (unsigned attempt = 0; attempt < 100; ++attempt) {
    std::string temp = TemporaryName(path_, attempt);
    // Private until complete: no one else may open it and write into what becomes the final file.
    fd.Reset(::open(temp.c_str(), O_CREAT | O_EXCL | O_NOFOLLOW | O_WRONLY | O_CLOEXEC, 0600));
    if (fd.Valid()) {
      tempPath_ = std::move(temp);
      return 0;
    }
    if (errno != EEXIST) return errno;
  }
  return EEXIST;
}

int ReplacementFile::CreateRefused(int refusal) {
  if (!replacing_ || !DirectoryRefusal(refusal)) return refusal;
  // Only the regular file itself, reached without a link and linked nowhere else; without O_TRUNC,
  // so that a file that cannot be taken is left as it was.
  UniqueFd fd(::open(path_.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (!fd.Valid()) return refusal;
  struct stat st {};
  if (::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1) return refusal;
  if (::fcntl(fd.Get(), F_SETFL, 0) != 0) return refusal;
  fd_ = std::move(fd);
  inPlace_ = true;
  return 0;
}

int ReplacementFile::Create(std::string_view path, Devices devices) {
  Abandon();
  path_.assign(path);
  replacing_ = false;
  direct_ = false;
  inPlace_ = false;
  explicitMode_ = false;
  explicitOwner_ = false;
  finalWasFree_ = false;

  struct stat old {};
  if (::lstat(path_.c_str(), &old) != 0) {
    finalWasFree_ = errno == ENOENT;
  } else {
    if (S_ISDIR(old.st_mode)) return EISDIR;
    if (S_ISREG(old.st_mode)) {
      replacing_ = true;
      oldMode_ = old.st_mode & 07777;
      owner_ = old.st_uid;
      group_ = old.st_gid;
    } else if (S_ISCHR(old.st_mode) && devices == Devices::kWrittenTo) {
      // A character device (/dev/null, a terminal) is written to, never replaced by a file. Pipes,
      // sockets and block devices are replaced like a link: opening a pipe could wait for ever.
      fd_.Reset(::open(path_.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY));
      direct_ = fd_.Valid();
      return direct_ ? 0 : errno;
    }
  }

  if (!unnamedFilesRefused) {
    // Readable too, so that its bytes can still go to a hidden name should it not take a name.
    fd_.Reset(::open(DirectoryOf(path_).c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666));
    if (fd_.Valid()) return 0;
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return CreateRefused(errno);
  }
  // No unnamed files on this file system: a hidden name, removed again unless committed.
  const int error = CreateHidden(fd_);
  return error == 0 ? 0 : CreateRefused(error);
}

namespace {

// Gives the unnamed file a name: the final one when nothing stood there, else a hidden one. Should
// something have come to the final name meanwhile, the link finds it (EEXIST) and a hidden name is
// used, which Commit() then renames over it. False with errno set when no name could be given.
bool LinkUnnamed(int fd, const std::string& path, bool finalIsFree, std::string& linkedAs) {
  auto link = [&](const std::string& name) {
    // Linking by the descriptor itself spares the walk through /proc. Kernels before 6.10 allow it
    // only to a process with CAP_DAC_READ_SEARCH and say ENOENT to the others; the /proc path of
    // the descriptor works for those.
    if (::linkat(fd, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH) == 0) return true;
    if (errno != ENOENT) return false;
    char procPath[64];
    std::snprintf(procPath, sizeof procPath, "/proc/self/fd/%d", fd);
    return ::linkat(AT_FDCWD, procPath, AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0;
  };
  if (finalIsFree) {
    if (link(path)) {
      linkedAs = path;
      return true;
    }
    if (errno != EEXIST) return false;
  }
  for (unsigned attempt = 0; attempt < 100; ++attempt) {
    std::string temp = TemporaryName(path, attempt);
    if (link(temp)) {
      linkedAs = std::move(temp);
      return true;
    }
    if (errno != EEXIST) return false;
  }
  return false;
}

}  // namespace

int ReplacementFile::AbandonWith(int error) {
  Abandon();
  return error;
}

int ReplacementFile::FinalAttributes(int fd, bool hidden) {
  if (replacing_ || explicitOwner_) {
    // Keep the replaced file's owner where we may; chown first, since it can clear set-id bits.
    struct stat mine {};
    if (::fstat(fd, &mine) == 0 && (mine.st_uid != owner_ || mine.st_gid != group_)) {
      (void)::fchown(fd, owner_, group_);
    }
  }
  // An unnamed new file already has 0666 less the umask; a hidden-name one was made 0600.
  const bool setMode = explicitMode_ || replacing_ || hidden;
  const mode_t mode = explicitMode_ ? mode_ : replacing_ ? oldMode_ : (0666 & ~ProcessUmask());
  if (setMode && ::fchmod(fd, mode) != 0) return errno;
  return 0;
}

int ReplacementFile::CommitInPlace() {
  const int fd = fd_.Get();
  // Written from the start: the file ends where the writing did, shorter or longer than before.
  const off_t end = ::lseek(fd, 0, SEEK_CUR);
  if (end < 0 || ::ftruncate(fd, end) != 0) return AbandonWith(errno);
  // Another's file that we may write but not change the mode of keeps its mode: the bytes count.
  if (explicitMode_) (void)::fchmod(fd, mode_);
  inPlace_ = false;
  return fd_.Reset() ? 0 : errno;
}

int ReplacementFile::CommitThroughHiddenCopy() {
  unnamedFilesRefused = true;
  UniqueFd copy;
  if (const int error = CreateHidden(copy); error != 0) return AbandonWith(error);
  if (::lseek(fd_.Get(), 0, SEEK_SET) != 0) return AbandonWith(errno);
  const int error = ReadToEnd(
      fd_.Get(), [&](const char* data, std::size_t count) { return WriteAll(copy.Get(), data, count) ? 0 : errno; });
  if (error != 0) return AbandonWith(error);
  fd_ = std::move(copy);
  if (const int attributes = FinalAttributes(fd_.Get(), true); attributes != 0) return AbandonWith(attributes);
  if (!fd_.Reset() || ::rename(tempPath_.c_str(), path_.c_str()) != 0) return AbandonWith(errno);
  tempPath_.clear();
  return 0;
}

int ReplacementFile::Commit() {
  if (!fd_.Valid()) return EBADF;
  if (direct_) {
    direct_ = false;
    return fd_.Reset() ? 0 : errno;
  }
  if (inPlace_) return CommitInPlace();
  const int fd = fd_.Get();
  if (const int error = FinalAttributes(fd, !tempPath_.empty()); error != 0) return AbandonWith(error);

  if (tempPath_.empty()) {
    // Create() looked at the final name already; no second look is needed, since the link itself
    // refuses a name that is taken by now.
    std::string linkedAs;
    // Where no name can be given to it (no /proc on an older kernel), its bytes go the hidden way.
    if (!LinkUnnamed(fd, path_, finalWasFree_, linkedAs)) return CommitThroughHiddenCopy();
    if (linkedAs == path_) {
      if (!fd_.Reset()) {
        const int error = errno;
        ::unlink(path_.c_str());
        return error;
      }
      return 0;
    }
    tempPath_ = std::move(linkedAs);
  }

  if (!fd_.Reset() || ::rename(tempPath_.c_str(), path_.c_str()) != 0) return AbandonWith(errno);
  tempPath_.clear();
  return 0;
}

void ReplacementFile::Abandon() {
  fd_.Reset();
  direct_ = false;
  inPlace_ = false;
  if (!tempPath_.empty()) {
    ::unlink(tempPath_.c_str());
    tempPath_.clear();
  }
}

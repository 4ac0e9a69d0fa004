// A new version of a file, written beside its final name and put in place only when complete.
#include "support/replacement_file.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

mode_t ProcessUmask() {
  static const mode_t mask = [] {
    const mode_t m = ::umask(0);
    ::umask(m);
    return m;
  }();
  return mask;
}

namespace {

std::string DirectoryOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash + 1);
}

// A hidden name beside the final one that no other file has; tries until one is free.
std::string TemporaryName(const std::string& path, unsigned attempt) {
  static unsigned counter = 0;
  const std::size_t slash = path.rfind('/');
  const std::string dir = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  char suffix[40];
  std::snprintf(suffix, sizeof suffix, ".%ld.%u.%u", static_cast<long>(::getpid()), ++counter, attempt);
  // Keep the name within the file system's 255-byte limit whatever the base name's length.
  return dir + "." + base.substr(0, 200) + suffix + ".part";
}

}  // namespace

int ReplacementFile::Create(std::string_view path) {
  Abandon();
  path_.assign(path);
  replacing_ = false;
  direct_ = false;
  explicitMode_ = false;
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
    } else if (S_ISCHR(old.st_mode)) {
      // A character device (/dev/null, a terminal) is written to, never replaced by a file. Pipes,
      // sockets and block devices are replaced like a link: opening a pipe could wait for ever.
      fd_.Reset(::open(path_.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY));
      direct_ = fd_.Valid();
      return direct_ ? 0 : errno;
    }
  }

  const std::string dir = DirectoryOf(path_);
  fd_.Reset(::open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666));
  if (fd_.Valid()) return 0;
  if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return errno;

  // No unnamed files on this file system: use a hidden name, removed again unless committed.
  for (unsigned attempt = 0; attempt < 100; ++attempt) {
    std::string temp = TemporaryName(path_, attempt);
    fd_.Reset(::open(temp.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0666));
    if (fd_.Valid()) {
      tempPath_ = std::move(temp);
      return 0;
    }
    if (errno != EEXIST) return errno;
  }
  return EEXIST;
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

int ReplacementFile::Commit() {
  if (!fd_.Valid()) return EBADF;
  if (direct_) {
    direct_ = false;
    return fd_.Reset() ? 0 : errno;
  }
  const int fd = fd_.Get();
  if (replacing_) {
    // Keep the replaced file's owner where we may; chown first, since it can clear set-id bits.
    struct stat mine {};
    if (::fstat(fd, &mine) == 0 && (mine.st_uid != owner_ || mine.st_gid != group_)) {
      (void)::fchown(fd, owner_, group_);
    }
  }
  // An unnamed new file already has 0666 less the umask; a hidden-name one was made 0600.
  const bool setMode = explicitMode_ || replacing_ || !tempPath_.empty();
  const mode_t mode = explicitMode_ ? mode_ : replacing_ ? oldMode_ : (0666 & ~ProcessUmask());
  if (setMode && ::fchmod(fd, mode) != 0) return AbandonWith(errno);

  if (tempPath_.empty()) {
    // Create() looked at the final name already; no second look is needed, since the link itself
    // refuses a name that is taken by now.
    std::string linkedAs;
    if (!LinkUnnamed(fd, path_, finalWasFree_, linkedAs)) return AbandonWith(errno);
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
  if (!tempPath_.empty()) {
    ::unlink(tempPath_.c_str());
    tempPath_.clear();
  }
}

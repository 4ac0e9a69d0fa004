// What is done to a file already open.
#include "support/open_file_ops.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "support/failure.h"
#include "support/io.h"
#include "support/unique_fd.h"

namespace {

// The /proc path of an open descriptor of this process.
void ProcPath(int fd, char (&path)[64]) { std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd); }

}  // namespace

bool LinkDescriptor(int fd, int dir, const std::string& name) {
  if (::linkat(fd, "", dir, name.c_str(), AT_EMPTY_PATH) == 0) return true;
  if (errno != ENOENT) return false;
  char procPath[64];
  ProcPath(fd, procPath);
  return ::linkat(AT_FDCWD, procPath, dir, name.c_str(), AT_SYMLINK_FOLLOW) == 0;
}

int SetModeOf(int fd, mode_t mode) {
  if (::fchmod(fd, mode) == 0) return 0;
  if (errno != EBADF) return errno;
  // An O_PATH descriptor: its /proc path reaches the very file, whatever its name now stands for.
  char procPath[64];
  ProcPath(fd, procPath);
  return ::chmod(procPath, mode) == 0 ? 0 : errno;
}

int CopySparse(int in, int out, off_t size) {
  if (::ioctl(out, FICLONE, in) == 0) return 0;
  std::uint8_t buffer[kReadPieceSize];
  for (off_t at = 0; at < size;) {
    off_t data = ::lseek(in, at, SEEK_DATA);
    if (data < 0 && errno == ENXIO) break;  // nothing but a hole up to the end
    if (data < 0) data = at;                // a file system that does not say: all data
    if (data >= size) break;
    off_t hole = ::lseek(in, data, SEEK_HOLE);
    if (hole < 0 || hole > size) hole = size;
    for (off_t from = data; from < hole;) {
      const std::size_t want = static_cast<std::size_t>(std::min<off_t>(hole - from, sizeof buffer));
      const ssize_t got = ReadFullAt(in, buffer, want, from);
      if (got < 0) return errno;
      if (got == 0) return kChangedWhileCopied;
      // A write cut short (the disk filled up as it went) is tried on until it tells why.
      for (ssize_t done = 0; done < got;) {
        const ssize_t wrote = ::pwrite(out, buffer + done, static_cast<std::size_t>(got - done), from + done);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote < 0) return errno;
        if (wrote == 0) return EIO;
        done += wrote;
      }
      from += got;
    }
    at = hole;
  }
  // The length, with a hole at the end where the file has one.
  return ::ftruncate(out, size) == 0 ? 0 : errno;
}

bool SameBytes(int a, int b) {
  struct stat sa {};
  struct stat sb {};
  if (::fstat(a, &sa) != 0 || ::fstat(b, &sb) != 0 || sa.st_size != sb.st_size) return false;
  char left[kReadPieceSize / 2];
  char right[kReadPieceSize / 2];
  for (off_t at = 0; at < sa.st_size;) {
    const ssize_t got = ReadFullAt(a, left, sizeof left, at);
    if (got <= 0 || ReadFullAt(b, right, static_cast<std::size_t>(got), at) != got) return false;
    if (std::memcmp(left, right, static_cast<std::size_t>(got)) != 0) return false;
    at += got;
  }
  return true;
}

int ReadLinkTarget(int dir, const std::string& name, std::string& target) {
  char text[PATH_MAX];
  const ssize_t length = ::readlinkat(dir, name.c_str(), text, sizeof text);
  if (length < 0) return errno;
  if (length == static_cast<ssize_t>(sizeof text)) return ENAMETOOLONG;
  target.assign(text, static_cast<std::size_t>(length));
  return 0;
}

int CopyLink(int fromDir, const std::string& fromName, const struct stat& st, int toDir, const std::string& name) {
  std::string target;
  if (const int error = ReadLinkTarget(fromDir, fromName, target); error != 0) return error;
  if (::symlinkat(target.c_str(), toDir, name.c_str()) != 0) return errno;
  (void)::fchownat(toDir, name.c_str(), st.st_uid, st.st_gid, AT_SYMLINK_NOFOLLOW);
  return 0;
}

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

int ClearSetIdBits(int dir, const std::string& name, const struct stat& looked, UniqueFd& fd) {
  constexpr mode_t kSetIdBits = S_ISUID | S_ISGID;
  fd.Reset(::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  // A file this process may not read is still reached by a descriptor of its own.
  if (!fd.Valid() && errno == EACCES) fd.Reset(::openat(dir, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.Valid()) return errno == ENOENT || errno == ELOOP ? kChangedWhileCopied : errno;
  struct stat st {};
  if (::fstat(fd.Get(), &st) != 0) return errno;
  // Another file at the name since it was looked at is not the one whose rights go.
  if (!SameFile(st, looked)) return kChangedWhileCopied;
  if (!S_ISREG(st.st_mode) || (st.st_mode & kSetIdBits) == 0) return 0;
  return SetModeOf(fd.Get(), st.st_mode & 07777 & ~kSetIdBits);
}

void RestoreSetIdBits(int fd, mode_t mode) {
  constexpr mode_t kSetIdBits = S_ISUID | S_ISGID;
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0) return;
  // Only the file that lost them: a regular file with the very mode bits it was left with.
  if (S_ISREG(st.st_mode) && (st.st_mode & 07777) == (mode & 07777 & ~kSetIdBits)) (void)SetModeOf(fd, mode & 07777);
}

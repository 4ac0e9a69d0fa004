// File and directory routines of the install code.
#include "support/files.h"

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

#include "support/io.h"
#include "support/open_file_ops.h"
#include "support/replacement_file.h"
#include "support/strings.h"

namespace {

// The time a DOS time stamp keeps of t: local time, even seconds, years 1980 to 2107.
time_t DosRoundedTime(time_t t) {
  tm local{};
  if (::localtime_r(&t, &local) == nullptr) return t;
  if (local.tm_year < 80) {
    local = tm{};
    local.tm_year = 80;
    local.tm_mday = 1;
  } else if (local.tm_year > 207) {
    local = tm{};
    local.tm_year = 207;
    local.tm_mon = 11;
    local.tm_mday = 31;
    local.tm_hour = 23;
    local.tm_min = 59;
    local.tm_sec = 58;
  }
  local.tm_sec &= ~1;
  local.tm_isdst = -1;
  return ::mktime(&local);
}

Failure OpenRegularAt(int dir, std::string_view name, const std::string& shown, ReadAccess access, UniqueFd& fd,
                      struct stat* info) {
  const std::string file(name);
  int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
  if (access == ReadAccess::kOwnFileOnly) flags |= O_NOFOLLOW;
  UniqueFd opened(::openat(dir, file.c_str(), flags));
  if (!opened.Valid()) return Fail(access == ReadAccess::kOwnFileOnly && errno == ELOOP ? kSymbolicLink : errno, shown);
  struct stat st {};
  if (::fstat(opened.Get(), &st) != 0) return Fail(errno, shown);
  if (S_ISDIR(st.st_mode)) return Fail(EISDIR, shown);
  if (!S_ISREG(st.st_mode)) return Fail(kNotRegularFile, shown);
  if (access == ReadAccess::kOwnFileOnly && st.st_nlink != 1) return Fail(kOtherHardLinks, shown);
  // Regular: reads may block (on a slow disk) like any read.
  if (::fcntl(opened.Get(), F_SETFL, 0) != 0) return Fail(errno, shown);
  if (info != nullptr) *info = st;
  fd = std::move(opened);
  return {};
}

}  // namespace

Failure OpenRegularFile(const Directory& dir, std::string_view name, ReadAccess access, UniqueFd& fd,
                        struct stat* info) {
  return OpenRegularAt(dir.Fd(), name, dir.PathOf(name), access, fd, info);
}

Failure OpenRegularFile(std::string_view path, ReadAccess access, UniqueFd& fd, struct stat* info) {
  return OpenRegularAt(AT_FDCWD, path, std::string(path), access, fd, info);
}

Failure OpenParentDir(std::string_view path, Directory& dir, std::string& name) {
  const std::size_t slash = path.rfind('/');
  name = std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
  return OpenNamedDir(slash == std::string_view::npos ? std::string_view() : path.substr(0, slash + 1), dir);
}

Failure DuplicateFile(const Directory& fromDir, std::string_view from, const Directory& toDir, std::string_view to,
                      KeepTime keepTime, FileWrites& writes) {
  // Only read from, so a readable file that is not writable can be copied. A pipe or a device
  // (a link to /dev/zero) is no document: waiting on it or copying it without end helps no one.
  UniqueFd in;
  struct stat st {};
  if (Failure f = OpenRegularFile(fromDir, from, ReadAccess::kFollowLinks, in, &st); f) return f;
  const std::string target(to);
  struct stat dest {};
  if (::fstatat(toDir.Fd(), target.c_str(), &dest, 0) == 0 && SameFile(dest, st)) {
    return {};  // one file under two names: copying it onto itself would destroy it
  }

  ReplacementFile out(writes);
  if (Failure f = out.Create(toDir, to); f) return f;
  if (Failure f = out.Reserve(st.st_size); f) return f;
  // The size seen at the open, and no more: a file that someone keeps writing to is not followed.
  char buffer[kReadPieceSize];
  for (off_t left = st.st_size; left > 0;) {
    const std::size_t want = static_cast<std::size_t>(std::min<off_t>(left, sizeof buffer));
    const ssize_t got = ReadFull(in.Get(), buffer, want);
    if (got < 0) return Fail(errno, fromDir.PathOf(from));  // a read error is a failed copy, not the end
    if (static_cast<std::size_t>(got) != want) return Fail(kChangedWhileCopied, fromDir.PathOf(from));
    if (!WriteAll(out.Fd(), buffer, want)) return Fail(errno, toDir.PathOf(to));
    left -= got;
  }

  if (keepTime == KeepTime::kYes) {
    timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_NOW;
    times[1].tv_sec = DosRoundedTime(st.st_mtim.tv_sec);
    times[1].tv_nsec = 0;
    (void)::futimens(out.Fd(), times);  // a time stamp is a convenience, not a reason to fail
  }
  return out.Commit();
}

Failure MoveFile(const Directory& fromDir, std::string_view from, const Directory& toDir, std::string_view to,
                 FileWrites& writes) {
  const std::string source(from);
  const std::string target(to);
  struct stat src {};
  if (::fstatat(fromDir.Fd(), source.c_str(), &src, AT_SYMLINK_NOFOLLOW) != 0) return Fail(errno, fromDir.PathOf(from));
  struct stat old {};
  struct stat reached {};
  if (::fstatat(toDir.Fd(), target.c_str(), &reached, 0) == 0 && SameFile(reached, src)) {
    return {};  // already there under both names (or through a link): a move would only lose a name
  }
  const bool replacing = ::fstatat(toDir.Fd(), target.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0;
  if (replacing && S_ISREG(old.st_mode) && S_ISREG(src.st_mode) && (old.st_mode & 07777) == (src.st_mode & 07777)) {
    // The same bytes already stand there: they stay (inode, owner, time), the source goes.
    UniqueFd a;
    UniqueFd b;
    if (!OpenRegularFile(fromDir, from, ReadAccess::kOwnFileOnly, a) &&
        !OpenRegularFile(toDir, to, ReadAccess::kOwnFileOnly, b) && SameBytes(a.Get(), b.Get())) {
      (void)::unlinkat(fromDir.Fd(), source.c_str(), 0);
      if (FileKeeper* keeper = writes.Keeper(); keeper != nullptr) {
        keeper->Gone(fromDir, from);
        keeper->Adopted(toDir, to);
      }
      return {};
    }
  }
  if (replacing) {
    // A set-id file loses its rights before it loses its name, as with every replaced file.
    UniqueFd disarmed;
    if (S_ISREG(old.st_mode) && (old.st_mode & (S_ISUID | S_ISGID)) != 0) {
      if (FileKeeper* keeper = writes.Keeper(); keeper != nullptr) {
        if (Failure told = keeper->Disarming(toDir, to, old); told) return told;
      }
      if (const int error = ClearSetIdBits(toDir.Fd(), target, old, disarmed); error != 0) {
        return Fail(error, toDir.PathOf(to));
      }
    }
    if (FileKeeper* keeper = writes.Keeper(); keeper != nullptr && (S_ISREG(old.st_mode) || S_ISLNK(old.st_mode))) {
      if (Failure kept = keeper->KeepBeforeReplacing(toDir, to, old, KeepBy::kLink); kept) {
        // Not kept, so not replaced: the very file stays as it was, its rights too.
        RestoreSetIdBits(disarmed.Get(), old.st_mode);
        return kept;
      }
    }
  }
  if (FileKeeper* keeper = writes.Keeper(); keeper != nullptr) {
    // The very file that is moved, for the journal: the source as it is now.
    const UniqueFd moving(::openat(fromDir.Fd(), source.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st {};
    if (moving.Valid() && ::fstat(moving.Get(), &st) == 0 && SameFile(st, src)) src = st;
    if (Failure told = keeper->Placing(toDir, to, src, moving.Valid() ? moving.Get() : -1); told) return told;
  }
  // rename(2) replaces the destination atomically; deleting it first would lose it when the source is missing.
  if (::renameat(fromDir.Fd(), source.c_str(), toDir.Fd(), target.c_str()) == 0) {
    // A replaced file's owner carries over to the file moved over it, as to any replacement.
    if (FileKeeper* keeper = writes.Keeper(); keeper != nullptr) keeper->Gone(fromDir, from);
    if (replacing && S_ISREG(old.st_mode) && (old.st_uid != src.st_uid || old.st_gid != src.st_gid)) {
      UniqueFd moved(::openat(toDir.Fd(), target.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
      struct stat now {};
      if (moved.Valid() && ::fstat(moved.Get(), &now) == 0 && SameFile(now, src)) {
        (void)::fchown(moved.Get(), old.st_uid, old.st_gid);
        (void)::fchmod(moved.Get(), now.st_mode & 07777 & ~mode_t{S_ISUID | S_ISGID});
      }
    }
    return {};
  }
  if (errno != EXDEV) return Fail(errno, toDir.PathOf(to));
  if (Failure f = DuplicateFile(fromDir, from, toDir, to, KeepTime::kYes, writes); f) return f;
  // The file stands at the destination: moved, even if the source stays.
  if (::unlinkat(fromDir.Fd(), source.c_str(), 0) == 0) {
    if (FileKeeper* keeper = writes.Keeper(); keeper != nullptr) keeper->Gone(fromDir, from);
  }
  return {};
}

std::string AddTrailingSeparator(std::string_view path) {
  std::string out(path);
  if (!out.empty() && (out.back() == '/' || out.back() == '\\')) return out;
  out.push_back('/');
  return out;
}

bool IsDirectory(std::string_view path) {
  std::string name(path);
  if (name.empty()) return false;
  while (!name.empty() && name.back() == '/') name.pop_back();
  name += "/.";
  struct stat st {};
  return ::stat(name.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string NormalizeDirPath(std::string_view path) {
  std::string out(path);
  if (out.empty()) return out;
  if (out.back() != '/' && out.back() != '\\') out.push_back('/');
  return ReplaceAll(out, "\\", "/");
}

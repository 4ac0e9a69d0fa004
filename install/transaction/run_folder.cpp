// The private folders of the backup, and files carried between file systems.
#include "install/transaction/run_folder.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

#include "support/file_writes.h"
#include "support/io.h"
#include "support/open_file_ops.h"
#include "support/replacement_file.h"

namespace {

constexpr mode_t kPrivateDirMode = 0700;

// A local time as the backup directory's name: 20261215-143000.
std::string Stamp(time_t when) {
  tm local{};
  char text[32] = "backup";
  if (::localtime_r(&when, &local) != nullptr) ::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &local);
  return text;
}

// rename(2) that never replaces a file: the name `name` of `to` must be free.
int RenameNoReplace(const Directory& from, const std::string& name, const Directory& to) {
  if (::syscall(SYS_renameat2, from.Fd(), name.c_str(), to.Fd(), name.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // A file system that cannot be asked: looked at first.
  struct stat st {};
  if (::fstatat(to.Fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return EEXIST;
  return ::renameat(from.Fd(), name.c_str(), to.Fd(), name.c_str()) == 0 ? 0 : errno;
}

// Whether the directory open at `dir` holds nothing.
bool IsEmptyDirectory(const Directory& dir) {
  std::vector<std::string> names;
  return ListNames(dir.Fd(), names) && names.empty();
}

}  // namespace

bool OpenParentOf(const std::string& path, Directory& parent, std::string& name) {
  std::string_view dir(path);
  while (dir.ends_with('/')) dir.remove_suffix(1);
  const std::size_t slash = dir.rfind('/');
  if (slash == std::string_view::npos || slash + 1 == dir.size()) return false;
  name = std::string(dir.substr(slash + 1));
  if (name == "." || name == "..") return false;
  return !OpenNamedDir(dir.substr(0, slash + 1), parent);
}

bool SameDirectory(const Directory& a, const Directory& b) {
  struct stat sa {};
  struct stat sb {};
  return ::fstat(a.Fd(), &sa) == 0 && ::fstat(b.Fd(), &sb) == 0 && SameFile(sa, sb);
}

int SyncDirectory(const Directory& dir) {
  const UniqueFd fd(::openat(dir.Fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.Valid()) return errno;
  return ::fsync(fd.Get()) == 0 ? 0 : errno;
}

Failure PrivateDirectory(const Directory& parent, const std::string& name, ExistingDir last, CreatedDirs& made,
                         Directory& out) {
  const bool madeHere = ::mkdirat(parent.Fd(), name.c_str(), kPrivateDirMode) == 0;
  if (!madeHere && errno != EEXIST) return Fail(errno, parent.PathOf(name) + "/");
  if (!madeHere && last == ExistingDir::kRefused) return Fail(kAlreadyExists, parent.PathOf(name) + "/");
  if (madeHere) made.Add(parent.Duplicate(), name);
  Directory dir;
  if (Failure f = OpenBelow(parent, name + "/", dir); f) return f;
  struct stat st {};
  if (::fstat(dir.Fd(), &st) != 0) return Fail(errno, dir.Path());
  if (st.st_uid != ::geteuid()) return Fail(kOtherUsersDirectory, dir.Path());
  // Made earlier by a release that made it for everyone to look into, or under an odd umask.
  if ((st.st_mode & 07777) != kPrivateDirMode) {
    if (const int error = SetModeOf(dir.Fd(), kPrivateDirMode); error != 0) return Fail(error, dir.Path());
  }
  out = std::move(dir);
  return {};
}

Failure MakeRunFolder(const Directory& backups, time_t start, CreatedDirs& made, Directory& run, std::string& name) {
  const std::string stamp = Stamp(start);
  // One directory per run, never shared: a second run in the same second takes the next name. The
  // tree's lock is held: an empty folder of this user's at the name is one a killed run left.
  for (unsigned attempt = 1; attempt < 100; ++attempt) {
    char suffix[8];
    std::snprintf(suffix, sizeof suffix, "-%02u", attempt);
    name = attempt == 1 ? stamp : stamp + suffix;
    Failure f = PrivateDirectory(backups, name, ExistingDir::kAccepted, made, run);
    if (!f && !IsEmptyDirectory(run)) f = Fail(kAlreadyExists, backups.PathOf(name) + "/");
    if (f.code != kAlreadyExists) return f;
  }
  return Fail(kAlreadyExists, backups.Path());
}

Failure PlaceFolder(const Directory& run, const std::string& place, CreatedDirs& made, Directory& out) {
  Directory dir = run.Duplicate();
  for (std::size_t start = 0; start < place.size();) {
    const std::size_t slash = place.find('/', start);
    const std::string name = place.substr(start, slash - start);
    Directory next;
    if (Failure f = PrivateDirectory(dir, name, ExistingDir::kAccepted, made, next); f) return f;
    dir = std::move(next);
    start = slash == std::string::npos ? place.size() : slash + 1;
  }
  out = std::move(dir);
  return {};
}

int CopyAcross(const Directory& from, const Directory& to, const std::string& name) {
  struct stat st {};
  if (::fstatat(from.Fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
  if (S_ISLNK(st.st_mode)) {
    if (const int error = CopyLink(from.Fd(), name, st, to.Fd(), name); error != 0) return error;
    return SyncDirectory(to);
  }
  UniqueFd in(::openat(from.Fd(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!in.Valid() || ::fstat(in.Get(), &st) != 0) return errno;
  if (!S_ISREG(st.st_mode)) return EINVAL;
  FileWrites writes;  // no keeper: the file is carried, not replaced by the run
  ReplacementFile out(writes);
  if (Failure f = out.Create(to, name, ReplacementFile::Devices::kReplaced); f) return f.code;
  out.SetMode(st.st_mode & 07777);
  out.SetOwner(st.st_uid, st.st_gid);
  if (const int error = CopySparse(in.Get(), out.Fd(), st.st_size); error != 0) return error;
  const timespec times[2] = {st.st_atim, st.st_mtim};
  (void)::futimens(out.Fd(), times);
  // On the disk before its original may go: the only copy then is this one.
  struct stat copy {};
  if (::fsync(out.Fd()) != 0 || ::fstat(out.Fd(), &copy) != 0) return errno;
  if (Failure f = out.Commit(); f) return f.code;
  if ((st.st_mode & kSetIdBits) != 0) {
    // The set-id bits a new file never carries, given back to the copy itself, found by its inode.
    const UniqueFd placed(::openat(to.Fd(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat now {};
    if (placed.Valid() && ::fstat(placed.Get(), &now) == 0 && SameFile(now, copy)) {
      (void)::fchmod(placed.Get(), st.st_mode & 07777);
    }
  }
  return SyncDirectory(to);
}

int MoveNoReplace(const Directory& from, const std::string& name, const Directory& to) {
  const int error = RenameNoReplace(from, name, to);
  if (error != EXDEV) return error;
  struct stat st {};
  if (::fstatat(to.Fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return EEXIST;
  if (const int copied = CopyAcross(from, to, name); copied != 0) return copied;
  return ::unlinkat(from.Fd(), name.c_str(), 0) == 0 ? 0 : errno;
}

int WriteBackInPlace(int in, int out, mode_t mode) {
  struct stat st {};
  if (::fstat(in, &st) != 0) return errno;
  if (const int error = CopySparse(in, out, st.st_size); error != 0) return error;
  if (::fchmod(out, mode & 07777) != 0 && errno != EPERM) return errno;
  const timespec times[2] = {st.st_atim, st.st_mtim};
  (void)::futimens(out, times);
  return ::fsync(out) == 0 ? 0 : errno;
}

void RemoveEmptyFolders(int dir) {
  std::vector<std::string> folders;
  (void)ListNames(dir, folders, /*directoriesOnly=*/true);
  for (const std::string& name : folders) {
    UniqueFd below(::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (below.Valid()) RemoveEmptyFolders(below.Get());
    (void)::unlinkat(dir, name.c_str(), AT_REMOVEDIR);
  }
}

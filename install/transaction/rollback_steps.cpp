// The steps of a rollback, taken and undone.
#include "install/transaction/rollback_steps.h"

#include <cerrno>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "install/transaction/run_folder.h"
#include "support/directory.h"
#include "support/open_file_ops.h"
#include "support/unique_fd.h"

namespace {

// rename(2) that never replaces a file: the name `name` of `to` must be free.
int RenameNoReplace(const Directory& from, const std::string& name, const Directory& to) {
  if (::syscall(SYS_renameat2, from.Fd(), name.c_str(), to.Fd(), name.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // A file system that cannot be asked: looked at first.
  struct stat st {};
  if (::fstatat(to.Fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return EEXIST;
  return ::renameat(from.Fd(), name.c_str(), to.Fd(), name.c_str()) == 0 ? 0 : errno;
}

// Moves the file `name` of `from` to `to`, across file systems by a copy with its owner, mode and
// times that then takes the original's place. 0 or the errno.
int MoveNoReplace(const Directory& from, const std::string& name, const Directory& to) {
  const int error = RenameNoReplace(from, name, to);
  if (error != EXDEV) return error;
  struct stat st {};
  if (::fstatat(to.Fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return EEXIST;
  if (const int copied = CopyAcross(from, to, name); copied != 0) return copied;
  return ::unlinkat(from.Fd(), name.c_str(), 0) == 0 ? 0 : errno;
}

// Removes the empty directory `path`, reached as OpenParentOf does. 0 or the errno (ENOTEMPTY: the
// operator's files keep it).
int RemoveDirectory(const std::string& path) {
  Directory parent;
  std::string name;
  if (!OpenParentOf(path, parent, name)) return ENOENT;
  return ::unlinkat(parent.Fd(), name.c_str(), AT_REMOVEDIR) == 0 ? 0 : errno;
}

// Sets the mode bits of the regular file `name` of `dir` to `to` when they are `from`.
int ChangeMode(const Directory& dir, const std::string& name, mode_t from, mode_t to) {
  UniqueFd fd(::openat(dir.Fd(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat st {};
  if (!fd.Valid() && errno == ENOENT) return 0;  // no file to change
  if (!fd.Valid() || ::fstat(fd.Get(), &st) != 0) return errno;
  if (!S_ISREG(st.st_mode) || (st.st_mode & 07777) != from) return 0;  // not the file that had them
  return ::fchmod(fd.Get(), to) == 0 ? 0 : errno;
}

// Makes `path` with the mode and owner it had, unless it is there; reached as OpenParentOf does.
int MakeDirectory(const std::string& path, mode_t mode, uid_t uid, gid_t gid) {
  Directory parent;
  std::string name;
  if (!OpenParentOf(path, parent, name)) return ENOENT;
  if (::mkdirat(parent.Fd(), name.c_str(), 0700) != 0) return errno == EEXIST ? 0 : errno;
  UniqueFd fd(::openat(parent.Fd(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.Valid()) return errno;
  (void)::fchown(fd.Get(), uid, gid);
  return ::fchmod(fd.Get(), mode & 07777) == 0 ? 0 : errno;
}

// The step that undoes one line of a rollback's journal; false for a line that is no step.
bool InverseOf(const std::vector<std::string>& f, RollbackStep& step) {
  if (f[0] == "moved" && f.size() == 5) {
    step = RollbackStep::Move(f[3], f[2], f[1], f[4]);
  } else if (f[0] == "chmod" && f.size() == 5) {
    step = RollbackStep::Chmod(f[1], f[2], JournalMode(f[4]), JournalMode(f[3]));
  } else if (f[0] == "made" && f.size() >= 2) {
    step = RollbackStep::Remove(f[1]);
  } else if (f[0] == "removed" && f.size() == 5) {
    step = RollbackStep::Make(f[1], JournalMode(f[2]), static_cast<uid_t>(JournalNumber(f[3])),
                              static_cast<gid_t>(JournalNumber(f[4])));
  } else {
    return false;
  }
  return true;
}

// Takes `step` without a journal, as far as it goes, for a rollback that is being undone. A move
// undone is one that happened: the file at its new name and none at its old one. Killed between a
// copy across file systems and the original's removal, both stand, and the copy goes.
void UndoStep(const RollbackStep& step) {
  Directory from;
  Directory to;
  switch (step.kind) {
    case RollbackStep::Kind::kMove: {
      if (OpenNamedDir(step.dir, from) || OpenNamedDir(step.toDir, to)) return;
      const char* name = step.name.c_str();
      struct stat there {};
      struct stat back {};
      if (::fstatat(from.Fd(), name, &there, AT_SYMLINK_NOFOLLOW) != 0) return;  // never moved
      if (::fstatat(to.Fd(), name, &back, AT_SYMLINK_NOFOLLOW) != 0) {
        (void)MoveNoReplace(from, step.name, to);
      } else if (!SameFile(back, there) && MovedIdentity(there) == MovedIdentity(back)) {
        (void)::unlinkat(from.Fd(), name, 0);
      }
      return;
    }
    case RollbackStep::Kind::kChmod:
      if (!OpenNamedDir(step.dir, from)) (void)ChangeMode(from, step.name, step.from, step.to);
      return;
    case RollbackStep::Kind::kRemove:
      (void)RemoveDirectory(step.dir);
      return;
    case RollbackStep::Kind::kMake:
      (void)MakeDirectory(step.dir, step.from, step.uid, step.gid);
      return;
  }
}

}  // namespace

RollbackStep RollbackStep::Move(std::string dir, std::string name, std::string toDir, std::string identity) {
  RollbackStep step;
  step.kind = Kind::kMove;
  step.dir = std::move(dir);
  step.name = std::move(name);
  step.toDir = std::move(toDir);
  step.identity = std::move(identity);
  return step;
}

RollbackStep RollbackStep::Chmod(std::string dir, std::string name, mode_t from, mode_t to) {
  RollbackStep step;
  step.kind = Kind::kChmod;
  step.dir = std::move(dir);
  step.name = std::move(name);
  step.from = from;
  step.to = to;
  return step;
}

RollbackStep RollbackStep::Make(std::string dir, mode_t mode, uid_t uid, gid_t gid) {
  RollbackStep step;
  step.kind = Kind::kMake;
  step.dir = std::move(dir);
  step.from = mode;
  step.uid = uid;
  step.gid = gid;
  return step;
}

RollbackStep RollbackStep::Remove(std::string dir) {
  RollbackStep step;
  step.kind = Kind::kRemove;
  step.dir = std::move(dir);
  return step;
}

std::vector<RollbackStep> InverseSteps(const std::vector<std::vector<std::string>>& lines) {
  std::vector<RollbackStep> steps;
  for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
    if (RollbackStep step; InverseOf(*line, step)) steps.push_back(std::move(step));
  }
  return steps;
}

Failure TakeStep(const RollbackStep& step, RunJournal& journal) {
  Directory dir;
  switch (step.kind) {
    case RollbackStep::Kind::kMove: {
      Directory to;
      if (Failure f = OpenNamedDir(step.dir, dir); f) return f;
      if (Failure f = OpenNamedDir(step.toDir, to); f) return f;
      struct stat st {};
      if (::fstatat(dir.Fd(), step.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return Fail(errno, dir.PathOf(step.name));
      journal.Moved(dir.Path(), step.name, to.Path(), st);
      if (journal.Error() != 0) return Fail(journal.Error(), dir.PathOf(step.name));
      if (const int error = MoveNoReplace(dir, step.name, to); error != 0) return Fail(error, to.PathOf(step.name));
      return {};
    }
    case RollbackStep::Kind::kChmod: {
      if (Failure f = OpenNamedDir(step.dir, dir); f) return f;
      journal.Chmod(dir.Path(), step.name, step.from, step.to);
      if (journal.Error() != 0) return Fail(journal.Error(), dir.PathOf(step.name));
      if (const int error = ChangeMode(dir, step.name, step.from, step.to); error != 0) {
        return Fail(error, dir.PathOf(step.name));
      }
      return {};
    }
    case RollbackStep::Kind::kMake:
      journal.Made(step.dir);
      if (journal.Error() != 0) return Fail(journal.Error(), step.dir);
      if (const int error = MakeDirectory(step.dir, step.from, step.uid, step.gid); error != 0) {
        return Fail(error, step.dir);
      }
      return {};
    case RollbackStep::Kind::kRemove: {
      Directory parent;
      std::string name;
      struct stat st {};
      if (!OpenParentOf(step.dir, parent, name) ||
          ::fstatat(parent.Fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode)) {
        return {};  // gone already, or no directory of the run's
      }
      journal.Removed(step.dir, st);
      if (journal.Error() != 0) return Fail(journal.Error(), step.dir);
      // The operator's own files in it keep it.
      if (const int error = RemoveDirectory(step.dir); error != 0 && error != ENOTEMPTY && error != EEXIST) {
        return Fail(error, step.dir);
      }
      return {};
    }
  }
  return {};
}

void UndoRollbackLines(const std::vector<std::vector<std::string>>& lines) {
  for (const RollbackStep& step : InverseSteps(lines)) UndoStep(step);
}

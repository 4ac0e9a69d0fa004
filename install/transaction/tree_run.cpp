// One run of the installer on one tree: its lock, folder and journal, and its undo.
#include "install/transaction/tree_run.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <set>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "install/transaction/run_folder.h"
#include "support/console.h"
#include "support/hidden_names.h"
#include "support/open_file_ops.h"

namespace {

constexpr std::string_view kLockName = "lock";
constexpr std::string_view kAsideFolder = "changed/";

// The hidden names a killed process left beside the files it was writing go too.
void RemoveLeftoversOf(const std::vector<JournalEntry>& entries) {
  std::set<std::string> dirs;
  for (const JournalEntry& e : entries) {
    if (e.kind == JournalKind::kPlacing || e.kind == JournalKind::kKept || e.kind == JournalKind::kWrites) {
      dirs.insert(e.dir);
    }
    // A file carried to another file system is written under a hidden name first.
    if (e.kind == JournalKind::kMoved) dirs.insert(e.other);
  }
  for (const std::string& path : dirs) {
    Directory dir;
    if (!OpenNamedDir(path, dir)) RemoveEveryLeftover(dir);
  }
}

}  // namespace

Failure TreeRun::Hold(const Directory& root) {
  Release();
  root_ = root.Duplicate();
  id_ = TreeIdentity(root_);
  // What is made here stays even when the lock is refused: it is the lock holder's then.
  CreatedDirs made;
  if (Failure f = PrivateDirectory(root_, std::string(kBackupDir), ExistingDir::kAccepted, made, backups_); f) {
    return f;
  }
  return TakeLock();
}

Failure TreeRun::Look(const Directory& root) {
  Release();
  root_ = root.Duplicate();
  id_ = TreeIdentity(root_);
  const std::string name(kBackupDir);
  struct stat st {};
  if (::fstatat(root_.Fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    // Made by the run, in a root it may make directories in.
    if (errno != ENOENT) return Fail(errno, root_.PathOf(name) + "/");
    if (::faccessat(root_.Fd(), ".", W_OK | X_OK, AT_EACCESS) != 0) return Fail(errno, root_.PathOf(name) + "/");
    return {};
  }
  if (Failure f = OpenBelow(root_, name + "/", backups_); f) return f;
  if (::fstat(backups_.Fd(), &st) != 0) return Fail(errno, backups_.Path());
  if (st.st_uid != ::geteuid()) return Fail(kOtherUsersDirectory, backups_.Path());
  // Another run holds the tree: its lock is not to be had, not even shared.
  const UniqueFd lock(
      ::openat(backups_.Fd(), std::string(kLockName).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (lock.Valid() && ::flock(lock.Get(), LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
    return Fail(kTreeBusy, backups_.Path());
  }
  return {};
}

Failure TreeRun::TakeLock() {
  const std::string name(kLockName);
  for (int attempt = 0; attempt < 10; ++attempt) {
    // In the private backup/: no other user can open it, so none can hold it.
    UniqueFd fd(::openat(backups_.Fd(), name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
    if (!fd.Valid()) return Fail(errno, backups_.PathOf(name));
    struct stat st {};
    if (::fstat(fd.Get(), &st) != 0) return Fail(errno, backups_.PathOf(name));
    if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) return Fail(kNotRegularFile, backups_.PathOf(name));
    // One that others could open (made under an earlier backup/ that was not private) may be held
    // open by them: a new one takes its place, which only this user can reach.
    if ((st.st_mode & 07777) != 0600 || st.st_nlink != 1) {
      fd.Reset();
      if (::unlinkat(backups_.Fd(), name.c_str(), 0) != 0) return Fail(errno, backups_.PathOf(name));
      fd.Reset(
          ::openat(backups_.Fd(), name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
      if (!fd.Valid() || ::fstat(fd.Get(), &st) != 0) return Fail(errno, backups_.PathOf(name));
    }
    if (::flock(fd.Get(), LOCK_EX | LOCK_NB) != 0) {
      return Fail(errno == EWOULDBLOCK ? kTreeBusy : errno, backups_.Path());
    }
    // Still the lock of this tree: a run that ended meanwhile may have let backup/ go.
    struct stat now {};
    Directory again;
    if (::fstatat(backups_.Fd(), name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && SameFile(now, st) &&
        !OpenBelow(root_, std::string(kBackupDir) + "/", again) && SameDirectory(again, backups_)) {
      lock_ = std::move(fd);
      return {};
    }
    CreatedDirs made;
    if (Failure f = PrivateDirectory(root_, std::string(kBackupDir), ExistingDir::kAccepted, made, backups_); f) {
      return f;
    }
  }
  return Fail(kTreeBusy, backups_.Path());
}

Failure TreeRun::SyncFileSystems(std::vector<std::string> dirs) const {
  std::set<dev_t> synced;
  dirs.insert(dirs.begin(), root_.Path());
  // Each directory looked at once, however many files of it the run touched.
  std::set<std::string> seen;
  for (const std::string& path : dirs) {
    if (!seen.insert(path).second) continue;
    Directory dir;
    if (OpenNamedDir(path, dir)) continue;
    struct stat st {};
    if (::fstat(dir.Fd(), &st) != 0 || !synced.insert(st.st_dev).second) continue;
    const UniqueFd fd(::openat(dir.Fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.Valid() || ::syncfs(fd.Get()) != 0) return Fail(errno, path);
  }
  return {};
}

void TreeRun::RemoveFolder(const Directory& folder, const std::string& name) {
  (void)::unlinkat(folder.Fd(), std::string(kJournalName).c_str(), 0);
  RemoveEmptyFolders(folder.Fd());
  (void)::unlinkat(backups_.Fd(), name.c_str(), AT_REMOVEDIR);
}

UndoReport TreeRun::UndoEntries(const std::vector<JournalEntry>& entries, const UndoScope& scope, bool force,
                                const Directory& folder, bool own, const timespec& written) {
  UndoReport report;
  UndoTarget target;
  target.root = JournalPath(root_.Path());
  target.aside = folder.Path() + std::string(kAsideFolder);
  // Lines written without waiting for the disk were lost only if the file system was mounted again.
  const std::string mount = MountOf(root_);
  for (const JournalEntry& e : entries) {
    if (e.kind == JournalKind::kBoot) target.remounted = !e.text.empty() && e.text != mount;
  }
  target.written = written;
  UndoProblems problems;
  const StepDirs reach(folder);
  const std::vector<UndoStep> steps =
      CheckSteps(StepsToUndo(entries, target), scope.WithPlanOf(entries), target, force, problems, reach);
  if (!problems.changed.empty() && !force) {
    report.changed = problems.changed;
    return report;
  }
  report.keptAside = problems.keptAside;
  report.stuck = problems.refused;
  // The files first; the directories once the run's folder (in a fresh root) is gone.
  std::vector<UndoStep> dirs;
  std::vector<UndoStep> files;
  for (const UndoStep& step : steps) (step.kind == UndoStep::Kind::kRemoveDir ? dirs : files).push_back(step);
  for (Failure& f : TakeUndoSteps(files, reach)) report.stuck.push_back(std::move(f));
  RemoveLeftoversOf(entries);
  // What the undo put back is on the disk before the journal that tells how to put it back goes
  // (or says "undone"): a power loss after "undone" finds the tree as it was.
  std::vector<std::string> touched;
  for (const UndoStep& step : steps) {
    touched.push_back(step.dir);
    // A directory taken away is told by the one it stood in.
    if (step.kind == UndoStep::Kind::kRemoveDir && step.dir.size() > 1) {
      touched.push_back(step.dir.substr(0, step.dir.rfind('/', step.dir.size() - 2) + 1));
    }
  }
  if (!files.empty()) {
    if (Failure f = SyncFileSystems(touched); f) report.stuck.push_back(f);
  }
  const bool clean = report.stuck.empty() && report.keptAside.empty();
  const std::string name = own ? folderName_ : folder.Path().substr(backups_.Path().size());
  if (own) {
    // Whole: the journal ends; else it stays unended, for a rollback to finish.
    if (report.stuck.empty()) journal_.End("undone");
    journal_.Close();
  }
  if (clean) {
    std::string run = name;
    while (run.ends_with('/')) run.pop_back();
    RemoveFolder(folder, run);
  }
  // A fresh root the run made goes whole: its backup/, the lock with it, first.
  const bool removesRoot =
      std::any_of(dirs.begin(), dirs.end(), [&](const UndoStep& s) { return s.dir == target.root; });
  std::vector<std::string> left;
  if (clean && removesRoot && ListNames(backups_.Fd(), left) &&
      left == std::vector<std::string>{std::string(kLockName)}) {
    (void)::unlinkat(backups_.Fd(), std::string(kLockName).c_str(), 0);
    (void)::unlinkat(root_.Fd(), std::string(kBackupDir).c_str(), AT_REMOVEDIR);
    lock_.Reset();
  }
  for (Failure& f : TakeUndoSteps(dirs, reach)) report.stuck.push_back(std::move(f));
  // The directories it took away and its folder's going, too, before its last line is printed: a
  // journal that came back with the power would have the next run undo it once more.
  if (Failure f = SyncFileSystems(touched); f) report.stuck.push_back(f);
  if (report.stuck.empty()) report.undone = 1;
  return report;
}

UndoReport TreeRun::Recover(const UndoScope& scope, bool force) {
  UndoReport report;
  const std::vector<std::string> runs = RunFolders(backups_);
  for (auto run = runs.rbegin(); run != runs.rend() && Held(); ++run) {
    if (*run == folderName_) continue;
    Directory dir;
    if (OpenBelow(backups_, *run + "/", dir)) continue;
    RunRecord record;
    const Failure read = ReadRunJournal(dir, id_, record);
    // A run killed before its journal had a whole line changed nothing: its folder goes.
    if (read.code == ENOENT || record.unbegun) {
      RemoveFolder(dir, *run);
      continue;
    }
    if (read) {
      // Another tree's finished journal (this tree was copied from it) needs no word.
      if (read.code != kJournalOfAnotherTree || record.end.empty()) ReportCause(read);
      continue;
    }
    if (!record.end.empty()) continue;
    UndoReport one = UndoEntries(record.entries, scope, force, dir, /*own=*/false, record.written);
    for (KeptAside& kept : one.keptAside) report.keptAside.push_back(std::move(kept));
    if (one.Changed()) {
      report.changed = std::move(one.changed);
      return report;  // nothing of it was done; the older ones wait for it
    }
    if (one.Stuck()) {
      for (Failure& f : one.stuck) report.stuck.push_back(std::move(f));
      ReportCause(Fail(kUndoIncomplete, dir.Path()));
      continue;
    }
    // A rollback undone gives its run back its state: finished.
    if (!record.rollsBack.empty()) SetRunEnd(backups_, id_, record.rollsBack, "done");
    // A folder that keeps changed files aside stays, its run ended as undone.
    if (!one.keptAside.empty()) SetRunEnd(backups_, id_, *run, "undone");
    // Through the console: while the full-screen installer owns the terminal it waits until then.
    ReportCause(Fail(kUnfinishedRunUndone, dir.Path()));
    ++report.undone;
  }
  return report;
}

UndoReport TreeRun::PlanRecovery(const UndoScope& scope, bool force, std::vector<PendingUndo>& plan) {
  UndoReport report;
  const std::vector<std::string> runs = RunFolders(backups_);
  for (auto run = runs.rbegin(); run != runs.rend(); ++run) {
    Directory dir;
    RunRecord record;
    if (OpenBelow(backups_, *run + "/", dir) || ReadRunJournal(dir, id_, record) || !record.end.empty()) continue;
    UndoTarget target;
    target.root = JournalPath(root_.Path());
    target.aside = dir.Path() + std::string(kAsideFolder);
    UndoProblems problems;
    const StepDirs reach(dir);
    PendingUndo pending;
    pending.folder = dir.Path();
    pending.steps = CheckSteps(StepsToUndo(record.entries, target), scope.WithPlanOf(record.entries), target, force,
                               problems, reach);
    plan.push_back(std::move(pending));
    for (std::string& path : problems.changed) report.changed.push_back(std::move(path));
    for (Failure& f : problems.refused) report.stuck.push_back(std::move(f));
    for (KeptAside& kept : problems.keptAside) report.keptAside.push_back(std::move(kept));
  }
  return report;
}

Failure TreeRun::Begin(time_t start) {
  CreatedDirs made;
  if (Failure f = MakeRunFolder(backups_, start, made, folder_, folderName_); f) return f;
  if (Failure f = journal_.Begin(folder_, root_.Path(), id_, MountOf(root_)); f) {
    made.RemoveAll();
    return f;
  }
  return {};
}

UndoReport TreeRun::Undo(const UndoScope& scope) {
  if (!journal_.Open()) return {};
  return UndoEntries(journal_.Entries(), scope, /*force=*/false, folder_, /*own=*/true, timespec{});
}

Failure TreeRun::Finish(const std::vector<std::string>& wroteIn, const std::function<void()>& beforeEnd) {
  if (!journal_.Open()) return {};
  if (!journal_.ChangedTree()) {
    journal_.Close();
    RemoveFolder(folder_, folderName_);
    return {};
  }
  // Everything the run wrote on the disk before its journal says it is done: once per file system.
  if (Failure f = SyncFileSystems(wroteIn); f) return f;
  RemoveEmptyFolders(folder_.Fd());
  if (beforeEnd) beforeEnd();
  journal_.End("done");
  if (journal_.Error() != 0) return Fail(journal_.Error(), folder_.PathOf(kJournalName));
  return {};
}

std::size_t TreeRun::KeptCount() const {
  std::set<std::pair<std::string, std::string>> kept;
  const std::string folder = JournalPath(folder_.Path());
  for (const JournalEntry& e : journal_.Entries()) {
    if (e.kind == JournalKind::kKept) kept.insert({e.dir, e.name});
    if (e.kind == JournalKind::kMoved && e.other.starts_with(folder)) kept.insert({e.dir, e.name});
  }
  return kept.size();
}

void TreeRun::Release() {
  if (!lock_.Valid()) return;
  // The lock goes while it is held (a run that opened it meanwhile finds it gone and takes a new
  // one), and a backup/ left empty tells nothing.
  (void)::unlinkat(backups_.Fd(), std::string(kLockName).c_str(), 0);
  (void)::unlinkat(root_.Fd(), std::string(kBackupDir).c_str(), AT_REMOVEDIR);
  lock_.Reset();
}

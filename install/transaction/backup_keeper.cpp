// The backup of a run: the files it replaces, kept under the root.
#include "install/transaction/backup_keeper.h"

#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

#include "install/plan/tree_layout.h"
#include "install/transaction/run_folder.h"
#include "support/console.h"
#include "support/open_file_ops.h"

namespace {

// Opens `name` in `dir` for reading without following a link and without waiting on a pipe; only a
// regular file is opened (false otherwise).
bool OpenWithoutLinks(const Directory& dir, const std::string& name, UniqueFd& fd) {
  fd.Reset(::openat(dir.Fd(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  struct stat st {};
  return fd.Valid() && ::fstat(fd.Get(), &st) == 0 && S_ISREG(st.st_mode);
}

// Whether the file kept in `backup` is the same as the one standing in `original`: the same bytes,
// or for a symbolic link the same target.
bool Unchanged(const Directory& original, const Directory& backup, const std::string& name) {
  struct stat now {};
  struct stat kept {};
  if (::fstatat(original.Fd(), name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 ||
      ::fstatat(backup.Fd(), name.c_str(), &kept, AT_SYMLINK_NOFOLLOW) != 0) {
    return false;
  }
  // Still the very file that was kept: its replacement never came.
  if (now.st_dev == kept.st_dev && now.st_ino == kept.st_ino) return true;
  if (S_ISLNK(now.st_mode) && S_ISLNK(kept.st_mode)) {
    std::string a, b;
    return ReadLinkTarget(original.Fd(), name, a) == 0 && ReadLinkTarget(backup.Fd(), name, b) == 0 && a == b;
  }
  if (!S_ISREG(now.st_mode) || !S_ISREG(kept.st_mode)) return false;
  // The same bytes with other mode bits or another owner are a change the run made: kept, so that a
  // rollback gives them back. A file kept by a copy lost its set-id bits there; the journal has them.
  const mode_t bits = 07777 & ~kSetIdBits;
  if ((now.st_mode & bits) != (kept.st_mode & bits) || now.st_uid != kept.st_uid || now.st_gid != kept.st_gid) {
    return false;
  }
  UniqueFd a;
  UniqueFd b;
  return OpenWithoutLinks(original, name, a) && OpenWithoutLinks(backup, name, b) && SameBytes(a.Get(), b.Get());
}

// The data files are read later in the run and by the next run as the installation's own, with no
// other hard link: they are kept by a copy, so that no moment of the run leaves them with two names.
bool IsDataFile(std::string_view name) {
  return name == kConfigFile || name == kMsgBasesFile || name == kFileBasesFile;
}

// Keeps the symbolic link open at `fd` (O_PATH) as `name` in `backup`: the same target and owner.
Failure KeepLink(int fd, const struct stat& st, const Directory& backup, const std::string& name) {
  if (const int error = CopyLink(fd, "", st, backup.Fd(), name); error != 0) return Fail(error, backup.PathOf(name));
  return {};
}

// Keeps the regular file open at `fd` as a copy `name` in `backup`, read from that descriptor: its
// bytes and holes, its owner where this process may give it, its mode less set-id bits, its times.
// Made 0600 and exclusively; removed again on failure.
Failure KeepCopy(int fd, const struct stat& st, const Directory& backup, const std::string& name) {
  UniqueFd out(::openat(backup.Fd(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!out.Valid()) return Fail(errno, backup.PathOf(name));
  int error = CopySparse(fd, out.Get(), st.st_size);
  // Another's file kept by a user who may not give it away stays that user's, in his private folder.
  if (error == 0 && ::fchown(out.Get(), st.st_uid, st.st_gid) != 0 && errno != EPERM) error = errno;
  if (error == 0 && ::fchmod(out.Get(), st.st_mode & 07777 & ~kSetIdBits) != 0) error = errno;
  const timespec times[2] = {st.st_atim, st.st_mtim};
  if (error == 0) (void)::futimens(out.Get(), times);  // a time stamp is a convenience, not a reason to fail
  if (error == 0 && !out.Reset()) error = errno;
  if (error != 0) {
    (void)::unlinkat(backup.Fd(), name.c_str(), 0);
    return Fail(error, backup.PathOf(name));
  }
  return {};
}

}  // namespace

std::string BackupPlace(std::string_view root, std::string_view dir, std::string_view option) {
  if (dir == root) return {};
  if (dir.starts_with(root) && IsPlainRelative(dir.substr(root.size()))) return std::string(dir.substr(root.size()));
  std::string place(option);
  return place.append("/");
}

BackupKeeper::BackupKeeper(const Directory& root) : root_(root.Duplicate()), start_(::time(nullptr)) {}

void BackupKeeper::AddPlace(const Directory& dir, std::string place) {
  journal_.Writes(dir.Path(), place);
  struct stat st {};
  if (::fstat(dir.Fd(), &st) == 0) places_[{st.st_dev, st.st_ino}] = {&dir, std::move(place)};
}

const BackupKeeper::Place* BackupKeeper::PlaceOf(const Directory& dir) const {
  struct stat st {};
  if (::fstat(dir.Fd(), &st) != 0) return nullptr;
  const auto place = places_.find({st.st_dev, st.st_ino});
  return place == places_.end() ? nullptr : &place->second;
}

void BackupKeeper::Placed(const Directory& dir, std::string_view name) {
  const bool first = placed_.insert(dir.PathOf(name)).second;
  const Place* place = PlaceOf(dir);
  if (place == nullptr) return;
  const std::string file(name);
  struct stat now {};
  if (::fstatat(dir.Fd(), file.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0) journal_.Placed(place->dir->Path(), name, now);
  if (!first) return;
  for (const Kept& k : kept_) {
    if (k.original == place->dir && k.name == name) return;  // a replacement: undone by its kept file
  }
  placedNew_.push_back({place->dir, file});
}

void BackupKeeper::Placing(const Directory& dir, std::string_view name) {
  if (const Place* place = journal_.Open() ? PlaceOf(dir) : nullptr; place != nullptr) {
    journal_.Placing(place->dir->Path(), name);
  }
}

void BackupKeeper::Gone(const Directory& dir, std::string_view name) {
  if (const Place* place = journal_.Open() ? PlaceOf(dir) : nullptr; place != nullptr) {
    journal_.Gone(place->dir->Path(), name);
  }
}

void BackupKeeper::Disarming(const Directory& dir, std::string_view name, mode_t mode) {
  if (const Place* place = journal_.Open() ? PlaceOf(dir) : nullptr; place != nullptr) {
    journal_.Mode(place->dir->Path(), name, mode);
  }
}

void BackupKeeper::Made(const std::vector<std::string>& dirs) {
  for (const std::string& dir : dirs) journal_.Made(dir);
}

BackupKeeper::UndoResult BackupKeeper::Undo() {
  const bool anything = !placedNew_.empty() || !kept_.empty();
  for (const Placement& p : placedNew_) (void)::unlinkat(p.dir->Fd(), p.name.c_str(), 0);
  placedNew_.clear();
  std::vector<Kept> stuck;
  for (const Kept& k : kept_) {
    if (PutBack(*k.backup, *k.original, k.name, k.mode)) continue;
    ReportCause(Fail(errno != 0 ? errno : EIO, k.backup->PathOf(k.name)));
    stuck.push_back(k);
  }
  kept_ = std::move(stuck);
  if (!kept_.empty()) return UndoResult::kIncomplete;
  return anything ? UndoResult::kUndone : UndoResult::kNothing;
}

Failure BackupKeeper::RunDirectory() {
  if (run_.Valid()) return StillInPlace();
  // Named when first needed: a run that keeps nothing does not even look up the local time zone.
  if (Failure f = MakeRunFolder(root_, start_, made_, backups_, run_, runName_, lock_); f) return f;
  // Journaled from before the first change, so that a killed run can be undone.
  return journal_.Begin(run_, root_);
}

Failure BackupKeeper::StillInPlace() {
  // The owner of the root may rename backup/ away (the run folder itself only root can move): once
  // it is not where it was, nothing more goes into it, so that no file of the tree is kept outside.
  if (!moved_) {
    Directory backups;
    Directory run;
    moved_ = OpenBelow(root_, std::string(kBackupDir) + "/", backups) || !SameDirectory(backups, backups_) ||
             OpenBelow(backups, runName_ + "/", run) || !SameDirectory(run, run_);
  }
  return moved_ ? Fail(kBackupMoved, root_.PathOf(kBackupDir) + "/" + runName_ + "/") : Failure{};
}

Failure BackupKeeper::PlaceDirectory(const std::string& place, const Directory*& out) {
  if (const auto found = placeDirs_.find(place); found != placeDirs_.end()) {
    out = &found->second;
    return {};
  }
  // Private down to the kept files: "themes/default/text/" is three folders of this user's, 0700.
  Directory dir;
  if (Failure f = PlaceFolder(run_, place, made_, dir); f) return f;
  out = &placeDirs_.emplace(place, std::move(dir)).first->second;
  return {};
}

Failure BackupKeeper::KeepBeforeReplacing(const Directory& dir, std::string_view name, const struct stat& old,
                                          KeepBy by) {
  if (placed_.count(dir.PathOf(name)) != 0) return {};  // the run's own file
  // A replacement with the same bytes, owner and mode never comes this far (it leaves the file
  // standing); one with other owner or mode bits is kept, so that undoing the run can put them back,
  // and Prune() lets it go again.
  const Place* place = PlaceOf(dir);
  if (place == nullptr) return {};  // a directory whose files are not kept
  if (Failure f = RunDirectory(); f) return f;
  const Directory* keptIn = nullptr;
  if (Failure f = PlaceDirectory(place->place, keptIn); f) return f;
  const Directory& backup = *keptIn;

  const std::string file(name);
  struct stat there {};
  if (::fstatat(backup.Fd(), file.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0) return {};  // kept once already
  if (Failure f = KeepFile(dir, file, old, by, backup); f) return f;
  journal_.Kept(place->dir->Path(), file, backup.Path(), old.st_mode & 07777);
  kept_.push_back({place->dir, keptIn, file, static_cast<mode_t>(old.st_mode & 07777)});
  // A file whose keeping the journal could not tell is not replaced: a killed run could not be undone.
  if (journal_.Error() != 0) return Fail(journal_.Error(), run_.PathOf(kJournalName));
  return {};
}

Failure BackupKeeper::KeepFile(const Directory& dir, const std::string& name, const struct stat& old, KeepBy by,
                               const Directory& backup) {
  // Kept from a descriptor of the file that was looked at, never through its name again and never
  // through a link: what is kept is what stood in the tree.
  UniqueFd fd(::openat(dir.Fd(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd.Valid() && (errno == ELOOP || errno == EACCES)) {
    fd.Reset(::openat(dir.Fd(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  }
  if (!fd.Valid()) return Fail(errno, dir.PathOf(name));
  struct stat st {};
  if (::fstat(fd.Get(), &st) != 0) return Fail(errno, dir.PathOf(name));
  // Another file at the name since it was looked at is not the one about to be replaced.
  if (!SameFile(st, old)) return Fail(kChangedWhileCopied, dir.PathOf(name));
  if (S_ISLNK(st.st_mode)) return KeepLink(fd.Get(), st, backup, name);
  if (!S_ISREG(st.st_mode)) return Fail(kNotRegularFile, dir.PathOf(name));
  if (by != KeepBy::kLink || IsDataFile(name)) return KeepCopy(fd.Get(), st, backup, name);
  // A second name of the old inode costs no copy; a set-id program loses its rights first, so that
  // neither name runs with them.
  const bool disarmed = (st.st_mode & kSetIdBits) != 0;
  if (disarmed) {
    Disarming(dir, name, st.st_mode & 07777);
    if (const int error = SetModeOf(fd.Get(), st.st_mode & 07777 & ~kSetIdBits); error != 0) {
      return Fail(error, dir.PathOf(name));
    }
  }
  if (LinkDescriptor(fd.Get(), backup.Fd(), name)) return {};
  Failure failure = Fail(errno, backup.PathOf(name));
  // Another file system, a file with all the links it may have, a link the kernel refuses to this
  // process or a system that cannot link by descriptor (no /proc): a copy instead.
  const int e = failure.code;
  if (e == EXDEV || e == EPERM || e == EMLINK || e == ENOENT || e == EOPNOTSUPP) {
    failure = KeepCopy(fd.Get(), st, backup, name);
  }
  // Not kept, so not replaced: the program stays as it was, its rights too.
  if (failure && disarmed) (void)SetModeOf(fd.Get(), st.st_mode & 07777);
  return failure;
}

void BackupKeeper::Prune() {
  for (const Kept& k : kept_) {
    if (Unchanged(*k.original, *k.backup, k.name)) {
      (void)::unlinkat(k.backup->Fd(), k.name.c_str(), 0);
    } else {
      ++keptCount_;
    }
  }
  if (keptCount_ > 0) keptPath_ = run_.Path();
  // A run that keeps nothing leaves no folder: its journal goes with it; one that keeps files
  // leaves its journal, ended.
  if (journal_.Open()) {
    journal_.End(keptCount_ > 0 ? "done" : "nothing kept");
    if (keptCount_ == 0) (void)::unlinkat(run_.Fd(), std::string(kJournalName).c_str(), 0);
  }
  kept_.clear();
  placeDirs_.clear();
  run_ = Directory();
  backups_ = Directory();
  made_.RemoveAll();
  // An empty backup/ tells nothing (one a killed run left before its journal, say).
  (void)::unlinkat(root_.Fd(), std::string(kBackupDir).c_str(), AT_REMOVEDIR);
  lock_.Reset();  // the tree is free for the next run
}

std::string BackupKeeper::KeptLine() const {
  if (keptCount_ == 0) return {};
  return "Kept " + std::to_string(keptCount_) + (keptCount_ == 1 ? " replaced file in " : " replaced files in ") +
         keptPath_;
}

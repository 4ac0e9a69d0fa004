// The backup of a run: the files it replaces, kept in its folder, and its journal of the files.
#include "install/transaction/backup_keeper.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include "install/plan/tree_layout.h"
#include "install/transaction/run_folder.h"
#include "support/open_file_ops.h"

namespace {

// The journal line of a change to the file `name` of a place.
JournalEntry FileLine(JournalKind kind, const Directory& dir, std::string_view name) {
  JournalEntry entry;
  entry.kind = kind;
  entry.dir = dir.Path();
  entry.name = std::string(name);
  return entry;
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
// bytes and holes, its owner where this process may give it, its mode less set-id bits, its times;
// on the disk, with its name, before this returns. Made 0600 and exclusively; removed again on
// failure.
Failure KeepCopy(int fd, const struct stat& st, const Directory& backup, const std::string& name) {
  UniqueFd out(::openat(backup.Fd(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!out.Valid()) return Fail(errno, backup.PathOf(name));
  int error = CopySparse(fd, out.Get(), st.st_size);
  // Another's file kept by a user who may not give it away stays that user's, in his private folder.
  if (error == 0 && ::fchown(out.Get(), st.st_uid, st.st_gid) != 0 && errno != EPERM) error = errno;
  if (error == 0 && ::fchmod(out.Get(), st.st_mode & 07777 & ~kSetIdBits) != 0) error = errno;
  const timespec times[2] = {st.st_atim, st.st_mtim};
  if (error == 0) (void)::futimens(out.Get(), times);  // a time stamp is a convenience, not a reason to fail
  // The only copy of the operator's file once the original is replaced: on the disk first.
  if (error == 0 && ::fsync(out.Get()) != 0) error = errno;
  if (error == 0 && !out.Reset()) error = errno;
  if (error == 0) error = SyncDirectory(backup);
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

void BackupKeeper::AddPlace(const Directory& dir, std::string place) {
  JournalEntry writes;
  writes.kind = JournalKind::kWrites;
  writes.dir = dir.Path();
  writes.text = place;
  (void)Journal(std::move(writes), false);
  struct stat st {};
  struct stat folder {};
  if (::fstat(dir.Fd(), &st) != 0) return;
  const bool carried = ::fstat(run_.Folder().Fd(), &folder) != 0 || folder.st_dev != st.st_dev;
  places_[{st.st_dev, st.st_ino}] = {&dir, std::move(place), carried};
}

std::vector<std::string> BackupKeeper::PlacePaths() const {
  std::vector<std::string> paths;
  for (const auto& [identity, place] : places_) paths.push_back(place.dir->Path());
  return paths;
}

const BackupKeeper::Place* BackupKeeper::PlaceOf(const Directory& dir) const {
  // The run's directories stay open, each one handle, for the whole run: asked once each.
  if (const auto known = known_.find(&dir); known != known_.end()) return known->second;
  struct stat st {};
  if (::fstat(dir.Fd(), &st) != 0) return nullptr;
  const auto place = places_.find({st.st_dev, st.st_ino});
  const Place* found = place == places_.end() ? nullptr : &place->second;
  known_[&dir] = found;
  return found;
}

Failure BackupKeeper::Journal(JournalEntry entry, bool synced) {
  RunJournal& journal = run_.Journal();
  if (!journal.Open()) return {};
  journal.Record(std::move(entry), synced);
  if (journal.Error() != 0) return Fail(journal.Error(), run_.Folder().PathOf(kJournalName));
  return {};
}

Failure BackupKeeper::WillPlace(const Directory& dir, const std::vector<std::string>& names) {
  const Place* place = PlaceOf(dir);
  if (place == nullptr || names.empty()) return {};
  std::vector<JournalEntry> wills;
  for (const std::string& name : names) {
    JournalEntry& will = wills.emplace_back();
    will.kind = JournalKind::kWillPlace;
    will.dir = place->dir->Path();
    will.name = name;
  }
  RunJournal& journal = run_.Journal();
  if (journal.Open()) {
    journal.RecordAll(std::move(wills), /*synced=*/true);
    if (journal.Error() != 0) return Fail(journal.Error(), run_.Folder().PathOf(kJournalName));
  }
  for (const std::string& name : names) announced_.insert(dir.PathOf(name));
  return {};
}

Failure BackupKeeper::Placing(const Directory& dir, std::string_view name, const struct stat& st, int fd) {
  const std::string path = dir.PathOf(name);
  // A file that takes the place of one it replaces is told on the disk first (with the line that
  // kept the old one); so is a new one at a name not announced.
  const bool synced = kept_.count(path) != 0 || placed_.count(path) != 0 || announced_.count(path) == 0;
  placed_.insert(path);
  const Place* place = PlaceOf(dir);
  if (place == nullptr) return {};
  JournalEntry placing = FileLine(JournalKind::kPlacing, *place->dir, name);
  // A file that a rollback would carry to another file system is told by its bytes there; on the
  // folder's own file system its inode and time tell it.
  placing.id = IdentityOf(st);
  if (place->carried && fd >= 0 && !IdentityWithHash(fd, st, placing.id, /*always=*/true)) {
    return Fail(errno, dir.PathOf(name));
  }
  return Journal(std::move(placing), synced);
}

Failure BackupKeeper::WritingInPlace(const Directory& dir, std::string_view name, const struct stat& st) {
  const Place* place = PlaceOf(dir);
  if (place == nullptr) return {};
  JournalEntry writing = FileLine(JournalKind::kWriting, *place->dir, name);
  writing.id = IdentityOf(st);
  return Journal(std::move(writing), true);
}

void BackupKeeper::WrittenInPlace(const Directory& dir, std::string_view name, int fd) {
  const Place* place = PlaceOf(dir);
  struct stat st {};
  if (place == nullptr || ::fstat(fd, &st) != 0) return;
  placed_.insert(dir.PathOf(name));
  JournalEntry placed = FileLine(JournalKind::kPlaced, *place->dir, name);
  placed.id = IdentityOf(st);
  if (place->carried && !IdentityWithHash(fd, st, placed.id, /*always=*/true)) placed.id = IdentityOf(st);
  (void)Journal(std::move(placed), false);
}

void BackupKeeper::Gone(const Directory& dir, std::string_view name) {
  const Place* place = PlaceOf(dir);
  if (place == nullptr) return;
  JournalEntry gone = FileLine(JournalKind::kGone, *place->dir, name);
  (void)Journal(std::move(gone), false);
}

Failure BackupKeeper::Disarming(const Directory& dir, std::string_view name, const struct stat& st) {
  const Place* place = PlaceOf(dir);
  if (place == nullptr) return {};
  JournalEntry mode = FileLine(JournalKind::kMode, *place->dir, name);
  mode.mode = st.st_mode & 07777;
  mode.id = IdentityOf(st);
  // On the disk before the bits go: a run killed right after gives them back to this very file.
  return Journal(std::move(mode), true);
}

Failure BackupKeeper::StillInPlace() {
  // The owner of the root may rename backup/ away (the run folder itself only root can move): once
  // it is not where it was, nothing more goes into it, so that no file of the tree is kept outside.
  if (!moved_) {
    Directory backups;
    Directory run;
    moved_ = OpenBelow(run_.Root(), std::string(kBackupDir) + "/", backups) ||
             !SameDirectory(backups, run_.Backups()) || OpenBelow(backups, run_.FolderName() + "/", run) ||
             !SameDirectory(run, run_.Folder());
  }
  return moved_ ? Fail(kBackupMoved, run_.Folder().Path()) : Failure{};
}

Failure BackupKeeper::PlaceDirectory(const std::string& place, const Directory*& out) {
  if (const auto found = placeDirs_.find(place); found != placeDirs_.end()) {
    out = &found->second;
    return {};
  }
  // Private down to the kept files: "themes/default/text/" is three folders of this user's, 0700.
  Directory dir;
  if (Failure f = PlaceFolder(run_.Folder(), place, made_, dir); f) return f;
  out = &placeDirs_.emplace(place, std::move(dir)).first->second;
  return {};
}

Failure BackupKeeper::KeepBeforeReplacing(const Directory& dir, std::string_view name, const struct stat& old,
                                          KeepBy by) {
  const std::string path = dir.PathOf(name);
  if (placed_.count(path) != 0) return {};  // the run's own file
  // A replacement with the same bytes, owner and mode never comes this far (it leaves the file
  // standing); one with other owner or mode bits is kept, so that undoing the run can put them back.
  const Place* place = PlaceOf(dir);
  if (place == nullptr || !run_.Begun()) return {};  // a directory whose files are not kept
  if (kept_.count(path) != 0) return {};             // kept once already
  if (Failure f = StillInPlace(); f) return f;
  const Directory* keptIn = nullptr;
  if (Failure f = PlaceDirectory(place->place, keptIn); f) return f;
  const std::string file(name);
  JournalEntry kept;
  kept.kind = JournalKind::kKept;
  kept.dir = place->dir->Path();
  kept.name = file;
  kept.other = keptIn->Path();
  kept.mode = old.st_mode & 07777;
  if (Failure f = KeepFile(dir, file, old, by, *keptIn, kept.id); f) return f;
  // On the disk before the file loses its name, with the line of its replacement that follows it
  // (Placing): a file whose keeping the journal could not tell is not replaced, since a killed run
  // could not be undone, and what was kept of it goes again.
  if (Failure f = Journal(std::move(kept), false); f) {
    (void)::unlinkat(keptIn->Fd(), file.c_str(), 0);
    return f;
  }
  kept_.insert(path);
  return {};
}

Failure BackupKeeper::KeepFile(const Directory& dir, const std::string& name, const struct stat& old, KeepBy by,
                               const Directory& backup, FileIdentity& id) {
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
  id = IdentityOf(st);
  if (S_ISLNK(st.st_mode)) return KeepLink(fd.Get(), st, backup, name);
  if (!S_ISREG(st.st_mode)) return Fail(kNotRegularFile, dir.PathOf(name));
  if (by != KeepBy::kLink || IsDataFile(name)) {
    // A copy is another inode: its bytes tell it.
    if (!IdentityWithHash(fd.Get(), st, id, /*always=*/true)) return Fail(errno, dir.PathOf(name));
    return KeepCopy(fd.Get(), st, backup, name);
  }
  // A second name of the old inode costs no copy; a set-id program loses its rights first, so that
  // neither name runs with them.
  const bool disarmed = (st.st_mode & kSetIdBits) != 0;
  if (disarmed) {
    if (Failure f = Disarming(dir, name, st); f) return f;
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
    if (!IdentityWithHash(fd.Get(), st, id, /*always=*/true)) return Fail(errno, dir.PathOf(name));
    failure = KeepCopy(fd.Get(), st, backup, name);
  }
  // Not kept, so not replaced: the program stays as it was, its rights too.
  if (failure && disarmed) (void)SetModeOf(fd.Get(), st.st_mode & 07777);
  return failure;
}

std::string BackupKeeper::KeptLine() const {
  const std::size_t count = run_.KeptCount();
  if (count == 0) return {};
  return "Kept " + std::to_string(count) + (count == 1 ? " replaced file in " : " replaced files in ") +
         run_.Folder().Path();
}

// The backup of a run: the files it replaces, kept under the root.
#include "install/backup_keeper.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

#include "support/files.h"
#include "support/io.h"

namespace {

constexpr std::string_view kBackupDir = "backup/";

// A local time as the backup directory's name: 20261215-143000.
std::string Stamp(time_t when) {
  tm local{};
  char text[32] = "backup";
  if (::localtime_r(&when, &local) != nullptr) ::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &local);
  return text;
}

// The target of the symbolic link `name` in `dir`, or false.
bool LinkTarget(int dir, const std::string& name, std::string& target) {
  char text[PATH_MAX];
  const ssize_t length = ::readlinkat(dir, name.c_str(), text, sizeof text);
  if (length < 0 || length == static_cast<ssize_t>(sizeof text)) return false;
  target.assign(text, static_cast<std::size_t>(length));
  return true;
}

// Whether two regular files hold the same bytes.
bool SameContent(int a, int b) {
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
    return LinkTarget(original.Fd(), name, a) && LinkTarget(backup.Fd(), name, b) && a == b;
  }
  if (!S_ISREG(now.st_mode) || !S_ISREG(kept.st_mode)) return false;
  UniqueFd a;
  UniqueFd b;
  return !OpenRegularFile(original, name, ReadAccess::kFollowLinks, a) &&
         !OpenRegularFile(backup, name, ReadAccess::kFollowLinks, b) && SameContent(a.Get(), b.Get());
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
  struct stat st {};
  if (::fstat(dir.Fd(), &st) == 0) places_[{st.st_dev, st.st_ino}] = {&dir, std::move(place)};
}

void BackupKeeper::Placed(const Directory& dir, std::string_view name) { placed_.insert(dir.PathOf(name)); }

Failure BackupKeeper::RunDirectory() {
  if (run_.Valid()) return {};
  Directory backups;
  if (Failure f = MakeBelow(root_, kBackupDir, ExistingDir::kAccepted, made_, backups); f) return f;
  // Named when first needed: a run that keeps nothing does not even look up the local time zone.
  const std::string stamp = Stamp(start_);
  // One directory per run, never shared: a second run in the same second takes the next name.
  for (unsigned attempt = 1; attempt < 100; ++attempt) {
    const std::string name = attempt == 1 ? stamp : stamp + "-" + std::to_string(attempt);
    const Failure f = MakeBelow(backups, name, ExistingDir::kRefused, made_, run_);
    if (!f) return {};
    if (f.code != kAlreadyExists) return f;
  }
  return Fail(EEXIST, backups.Path());
}

Failure BackupKeeper::PlaceDirectory(const std::string& place, const Directory*& out) {
  if (const auto found = placeDirs_.find(place); found != placeDirs_.end()) {
    out = &found->second;
    return {};
  }
  Directory dir;
  if (place.empty()) {
    dir = run_.Duplicate();
  } else if (Failure f = MakeBelow(run_, place, ExistingDir::kAccepted, made_, dir); f) {
    return f;
  }
  out = &placeDirs_.emplace(place, std::move(dir)).first->second;
  return {};
}

Failure BackupKeeper::KeepBeforeReplacing(const Directory& dir, std::string_view name, const struct stat& old,
                                          KeepBy by, int replacement) {
  if (placed_.count(dir.PathOf(name)) != 0) return {};  // the run's own file
  if (replacement >= 0 && S_ISREG(old.st_mode)) {
    // Replaced by the same bytes, it loses nothing.
    UniqueFd current;
    if (!OpenRegularFile(dir, name, ReadAccess::kOwnFileOnly, current) && SameContent(current.Get(), replacement)) {
      return {};
    }
  }
  struct stat st {};
  if (::fstat(dir.Fd(), &st) != 0) return Fail(errno, dir.Path());
  const auto place = places_.find({st.st_dev, st.st_ino});
  if (place == places_.end()) return {};
  if (Failure f = RunDirectory(); f) return f;
  const Directory* keptIn = nullptr;
  if (Failure f = PlaceDirectory(place->second.place, keptIn); f) return f;
  const Directory& backup = *keptIn;

  const std::string file(name);
  struct stat there {};
  if (::fstatat(backup.Fd(), file.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0) return {};  // kept once already
  bool kept = false;
  if (by == KeepBy::kLink || S_ISLNK(old.st_mode)) {
    // A second name costs no copy; a link is kept as the link it is.
    kept = ::linkat(dir.Fd(), file.c_str(), backup.Fd(), file.c_str(), 0) == 0;
    if (!kept && errno != EXDEV && errno != EPERM && errno != EMLINK) return Fail(errno, backup.PathOf(name));
  }
  if (!kept && S_ISLNK(old.st_mode)) {
    std::string target;
    if (!LinkTarget(dir.Fd(), file, target)) return Fail(errno, dir.PathOf(name));
    if (::symlinkat(target.c_str(), backup.Fd(), file.c_str()) != 0) return Fail(errno, backup.PathOf(name));
    kept = true;
  }
  if (!kept) {
    if (Failure f = DuplicateFile(dir, name, backup, name, KeepTime::kYes); f) return f;
  }
  kept_.push_back({place->second.dir, keptIn, file});
  return {};
}

void BackupKeeper::Prune() {
  for (const Kept& k : kept_) {
    if (Unchanged(*k.original, *k.backup, k.name)) (void)::unlinkat(k.backup->Fd(), k.name.c_str(), 0);
  }
  kept_.clear();
  placeDirs_.clear();
  run_ = Directory();
  made_.RemoveAll();
}

// A new version of a file, written beside its final name and put in place only when complete.
#include "support/replacement_file.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

#include "support/hidden_names.h"
#include "support/io.h"
#include "support/open_file_ops.h"

namespace {

constexpr mode_t kSetIdBits = S_ISUID | S_ISGID;

bool DirectoryRefusal(int error) { return error == EACCES || error == EPERM || error == EROFS; }

// The errors by which an unnamed file is refused by the file system, not the directory.
bool NoUnnamedFiles(int error) { return error == EOPNOTSUPP || error == EISDIR || error == EINVAL; }

// The previous content of a file written in place is kept in memory up to this size, beyond it in
// a scratch file.
constexpr off_t kSavedInMemory = 4 << 20;

// A private unnamed file in /tmp for the previous content of a file written in place.
int UnnamedScratchFile() { return ::open("/tmp", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600); }

// Copies `from` (from its start) to `to` at its position; 0 or the error number.
int CopyAll(int from, int to) {
  if (::lseek(from, 0, SEEK_SET) != 0) return errno;
  return ReadToEnd(from, [&](const char* data, std::size_t count) { return WriteAll(to, data, count) ? 0 : errno; });
}

}  // namespace

Failure ReplacementFile::AbandonWith(int code) {
  const Failure failure = Here(code);
  Abandon();
  return failure;
}

template <typename TryName>
int ReplacementFile::TakeHiddenName(TryName tryName) {
  // A killed run may have left a hidden name of its own for this file here: gone with this one.
  writes_->RemoveLeftovers(*dir_, name_);
  const unsigned serial = writes_->NextHiddenSerial();
  for (unsigned attempt = 0; attempt < 100; ++attempt) {
    std::string hidden = HiddenName(name_, serial, attempt);
    if (tryName(hidden)) {
      hidden_ = std::move(hidden);
      return 0;
    }
    if (errno != EEXIST) return errno;
  }
  return kNoHiddenName;
}

int ReplacementFile::CreateHidden(UniqueFd& fd) {
  return TakeHiddenName([&](const std::string& hidden) {
    // Private until complete: no one else may open it and write into what becomes the final file.
    fd.Reset(::openat(dir_->Fd(), hidden.c_str(), O_CREAT | O_EXCL | O_NOFOLLOW | O_RDWR | O_CLOEXEC, 0600));
    return fd.Valid();
  });
}

Failure ReplacementFile::CreateInPlace(int refusal) {
  if (!replacing_ || !DirectoryRefusal(refusal)) return Here(refusal);
  // Only the regular file itself, reached without a link and linked nowhere else; without O_TRUNC,
  // so that a file that cannot be taken is left as it was.
  UniqueFd fd(::openat(dir_->Fd(), name_.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (!fd.Valid()) return Here(refusal);
  struct stat st {};
  if (::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1) return Here(refusal);
  if (::fcntl(fd.Get(), F_SETFL, 0) != 0) return Here(refusal);
  // The previous content goes aside before the first byte changes, so that any failure on the way
  // can put it back: in memory when it is small, else in a scratch file.
  UniqueFd saved;
  std::string savedBytes;
  if (st.st_size <= kSavedInMemory) {
    if (const int error = ReadText(fd.Get(), savedBytes); error != 0) return Here(error);
  } else {
    saved.Reset(UnnamedScratchFile());
    if (!saved.Valid() || CopyAll(fd.Get(), saved.Get()) != 0) return Here(kNoSpaceForCopy);
  }
  if (::lseek(fd.Get(), 0, SEEK_SET) != 0) return Here(errno);
  if (FileKeeper* keeper = writes_->Keeper(); keeper != nullptr) {
    if (Failure kept = keeper->KeepBeforeReplacing(*dir_, name_, st, KeepBy::kCopy); kept) return kept;
    if (Failure told = keeper->WritingInPlace(*dir_, name_, st); told) return told;
  }
  // The new content never runs with the old file's set-id rights, not even while it is written: the
  // bits go before the first byte changes (root's writes would keep them; a writer who may not change
  // the mode loses them to the kernel at the first write), and come back only with the old content.
  savedMode_ = st.st_mode & 07777;
  if ((savedMode_ & kSetIdBits) != 0) (void)::fchmod(fd.Get(), savedMode_ & ~kSetIdBits);
  fd_ = std::move(fd);
  saved_ = std::move(saved);
  savedBytes_ = std::move(savedBytes);
  savedSize_ = st.st_size;
  strategy_ = Strategy::kInPlace;
  return {};
}

Failure ReplacementFile::LookAtStanding(Devices devices) {
  struct stat old {};
  if (::fstatat(dir_->Fd(), name_.c_str(), &old, AT_SYMLINK_NOFOLLOW) != 0) {
    return errno == ENOENT ? Failure{} : Here(errno);
  }
  if (S_ISDIR(old.st_mode)) return Here(EISDIR);
  if (const int code = writes_->ProtectionOf(old); code != 0) return Here(code);
  if (S_ISREG(old.st_mode)) {
    replacing_ = true;
    oldMode_ = old.st_mode & 07777;
    owner_ = old.st_uid;
    group_ = old.st_gid;
  } else if (S_ISCHR(old.st_mode) && devices == Devices::kWrittenTo) {
    // A character device (/dev/null, a terminal) is written to, never replaced by a file. Pipes,
    // sockets and block devices are replaced like a link: opening a pipe could wait for ever.
    fd_.Reset(::openat(dir_->Fd(), name_.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY));
    if (!fd_.Valid()) return Here(errno);
    strategy_ = Strategy::kDevice;
  }
  return {};
}

Failure ReplacementFile::Create(const Directory& dir, std::string_view name, Devices devices, Standing standing) {
  Abandon();
  dir_ = &dir;
  name_.assign(name);
  replacing_ = false;
  explicitMode_ = false;
  explicitOwner_ = false;
  unlooked_ = false;

  // Where nothing is expected at the name, the unnamed file is made without looking there: one
  // that came meanwhile is found when the name is taken (CommitUnnamed).
  if (standing == Standing::kNoneExpected && !writes_->UnnamedFilesRefused()) {
    fd_.Reset(::openat(dir_->Fd(), ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0666));
    if (fd_.Valid()) {
      strategy_ = Strategy::kUnnamed;
      unlooked_ = true;
      return {};
    }
  }
  if (Failure f = LookAtStanding(devices); f) return f;
  if (strategy_ == Strategy::kDevice) return {};

  if (!writes_->UnnamedFilesRefused()) {
    // Readable too, so that its bytes can still go to a hidden name should it not take a name.
    fd_.Reset(::openat(dir_->Fd(), ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0666));
    if (fd_.Valid()) {
      strategy_ = Strategy::kUnnamed;
      return {};
    }
    if (!NoUnnamedFiles(errno)) return CreateInPlace(errno);
  }
  // No unnamed files on this file system: a hidden name, removed again unless committed.
  if (const int error = CreateHidden(fd_); error != 0) return CreateInPlace(error);
  strategy_ = Strategy::kHidden;
  return {};
}

Failure ReplacementFile::Reserve(std::int64_t size) {
  // A new file that cannot be written whole is simply not put in place: only a file written in
  // place needs to know before its first byte.
  if (strategy_ != Strategy::kInPlace) return {};
  rlimit limit{};
  if (::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
      static_cast<rlim_t>(size) > limit.rlim_cur) {
    return Here(EFBIG);
  }
  if (size <= 0) return {};
  // Without changing the file's size, so that a refusal leaves it as it was.
  if (::fallocate(fd_.Get(), FALLOC_FL_KEEP_SIZE, 0, size) != 0 && errno != EOPNOTSUPP && errno != ENOSYS &&
      errno != EINVAL) {
    return Here(errno);
  }
  return {};
}

int ReplacementFile::FinalAttributes(int fd) {
  // A new file in another user's directory of the tree becomes his.
  if (!replacing_ && !explicitOwner_) {
    uid_t uid = 0;
    gid_t gid = 0;
    if (writes_->InheritedOwner(*dir_, uid, gid)) (void)::fchown(fd, uid, gid);
  }
  if (replacing_ || explicitOwner_) {
    // Keep the replaced file's owner where we may; chown first, since it can clear set-id bits.
    struct stat mine {};
    if (::fstat(fd, &mine) == 0 && (mine.st_uid != owner_ || mine.st_gid != group_)) {
      (void)::fchown(fd, owner_, group_);
    }
  }
  // An unnamed new file already has 0666 less the umask; a hidden-name one was made 0600. Set-id bits
  // never come along: a replaced file's stay behind with its old content.
  const bool hidden = strategy_ == Strategy::kHidden;
  const bool setMode = explicitMode_ || replacing_ || hidden;
  const mode_t mode = explicitMode_ ? mode_ : replacing_ ? oldMode_ : (0666 & ~writes_->Umask());
  if (setMode && ::fchmod(fd, mode & ~kSetIdBits) != 0) return errno;
  return 0;
}

Failure ReplacementFile::KeepReplaced() {
  struct stat old {};
  if (::fstatat(dir_->Fd(), name_.c_str(), &old, AT_SYMLINK_NOFOLLOW) != 0) return {};  // a new file
  if (!S_ISREG(old.st_mode) && !S_ISLNK(old.st_mode)) return {};
  // An old set-id program loses its rights before it loses its name: a hard link of it elsewhere, or
  // the one kept in the backup, is no way to run it with them later.
  const bool disarmed = S_ISREG(old.st_mode) && (old.st_mode & kSetIdBits) != 0;
  UniqueFd disarmedFd;
  if (disarmed) {
    if (FileKeeper* keeper = writes_->Keeper(); keeper != nullptr) {
      if (Failure told = keeper->Disarming(*dir_, name_, old); told) return told;
    }
    if (const int error = ClearSetIdBits(dir_->Fd(), name_, old, disarmedFd); error != 0) return Here(error);
  }
  FileKeeper* keeper = writes_->Keeper();
  if (keeper == nullptr) return {};
  Failure kept = keeper->KeepBeforeReplacing(*dir_, name_, old, KeepBy::kLink);
  // Not kept, so not replaced: the program stays as it was, its rights too.
  // The very file that lost them, whatever stands at its name now.
  if (kept && disarmed) RestoreSetIdBits(disarmedFd.Get(), old.st_mode);
  return kept;
}

Failure ReplacementFile::TellPlacing() {
  FileKeeper* keeper = writes_->Keeper();
  if (keeper == nullptr) return {};
  struct stat st {};
  if (::fstat(fd_.Get(), &st) != 0) return Here(errno);
  return keeper->Placing(*dir_, name_, st, fd_.Get());
}

void ReplacementFile::RestoreInPlace() {
  // The best that can be done: the previous bytes back, at the previous length.
  if (::lseek(fd_.Get(), 0, SEEK_SET) != 0) return;
  const bool back = saved_.Valid() ? CopyAll(saved_.Get(), fd_.Get()) == 0
                                   : WriteAll(fd_.Get(), savedBytes_.data(), savedBytes_.size());
  if (back) (void)::ftruncate(fd_.Get(), savedSize_);
  if (back && (savedMode_ & kSetIdBits) != 0) (void)::fchmod(fd_.Get(), savedMode_);
}

Failure ReplacementFile::CommitInPlace() {
  const int fd = fd_.Get();
  // Written from the start: the file ends where the writing did, shorter or longer than before.
  const off_t end = ::lseek(fd, 0, SEEK_CUR);
  if (end < 0 || ::ftruncate(fd, end) != 0) return AbandonWith(errno);
  // Another's file that we may write but not change the mode of keeps its mode: the bytes count.
  if (explicitMode_) (void)::fchmod(fd, mode_ & ~kSetIdBits);
  if (FileKeeper* keeper = writes_->Keeper(); keeper != nullptr) keeper->WrittenInPlace(*dir_, name_, fd);
  strategy_ = Strategy::kNone;
  saved_.Reset();
  savedBytes_.clear();
  return fd_.Reset() ? Failure{} : Here(errno);
}

Failure ReplacementFile::CommitThroughHiddenCopy() {
  writes_->RefuseUnnamedFiles();
  UniqueFd copy;
  if (const int error = CreateHidden(copy); error != 0) return AbandonWith(error);
  if (const int error = CopyAll(fd_.Get(), copy.Get()); error != 0) {
    (void)::unlinkat(dir_->Fd(), hidden_.c_str(), 0);
    hidden_.clear();
    return AbandonWith(error);
  }
  fd_ = std::move(copy);
  strategy_ = Strategy::kHidden;
  return CommitHidden();
}

bool ReplacementFile::SameAsStanding() const {
  if (!replacing_) return false;
  UniqueFd old(::openat(dir_->Fd(), name_.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  struct stat st {};
  if (!old.Valid() || ::fstat(old.Get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  const mode_t wanted = (explicitMode_ ? mode_ : oldMode_) & 07777 & ~kSetIdBits;
  if ((st.st_mode & 07777) != wanted || st.st_uid != owner_ || st.st_gid != group_) return false;
  return SameBytes(fd_.Get(), old.Get());
}

bool ReplacementFile::AdoptStanding() {
  if (!SameAsStanding()) return false;
  // What stands there is what the run places: the run's own file from here on, tidied as if it had
  // been replaced.
  Abandon();
  writes_->RemoveLeftovers(*dir_, name_);
  if (FileKeeper* keeper = writes_->Keeper(); keeper != nullptr) keeper->Adopted(*dir_, name_);
  return true;
}

Failure ReplacementFile::CommitHidden() {
  if (AdoptStanding()) return {};
  if (const int error = FinalAttributes(fd_.Get()); error != 0) return AbandonWith(error);
  if (Failure kept = KeepReplaced(); kept) {
    Abandon();
    return kept;
  }
  if (Failure told = TellPlacing(); told) {
    Abandon();
    return told;
  }
  if (!fd_.Reset() || ::renameat(dir_->Fd(), hidden_.c_str(), dir_->Fd(), name_.c_str()) != 0)
    return AbandonWith(errno);
  hidden_.clear();
  strategy_ = Strategy::kNone;
  return {};
}

Failure ReplacementFile::CommitUnnamed() {
  if (AdoptStanding()) return {};
  const int fd = fd_.Get();
  if (const int error = FinalAttributes(fd); error != 0) return AbandonWith(error);
  // Straight to the final name when it is free: the link itself refuses a name that is taken, and
  // a file that came meanwhile is then replaced by rename like any other. A replacement goes by its
  // hidden name at once, where its old file is kept before it takes the name.
  // Only where no unnamed file can be given a name does its content take the hidden way; any other
  // refusal (a full disk, a quota) is this file's failure.
  const auto cannotLink = [](int error) { return error == ENOENT || error == EOPNOTSUPP || error == ENOSYS; };
  if (!replacing_) {
    if (Failure told = TellPlacing(); told) return AbandonWith(told.code);
    if (LinkDescriptor(fd, dir_->Fd(), name_)) {
      strategy_ = Strategy::kNone;
      if (!fd_.Reset()) {
        const int error = errno;
        (void)::unlinkat(dir_->Fd(), name_.c_str(), 0);
        return Here(error);
      }
      return {};
    }
    if (errno != EEXIST) return cannotLink(errno) ? CommitThroughHiddenCopy() : AbandonWith(errno);
    // A file came at the name although none was expected: looked at now, as any standing one.
    if (unlooked_) {
      unlooked_ = false;
      if (Failure f = LookAtStanding(Devices::kReplaced); f) {
        Abandon();
        return f;
      }
      if (replacing_) {
        if (const int error = FinalAttributes(fd); error != 0) return AbandonWith(error);
      }
    }
  }
  if (const int error =
          TakeHiddenName([&](const std::string& hidden) { return LinkDescriptor(fd, dir_->Fd(), hidden); });
      error != 0) {
    return cannotLink(error) ? CommitThroughHiddenCopy() : AbandonWith(error);
  }
  strategy_ = Strategy::kHidden;
  return CommitHidden();
}

Failure ReplacementFile::Commit() {
  switch (strategy_) {
    case Strategy::kNone:
      return Here(EBADF);
    case Strategy::kDevice:
      strategy_ = Strategy::kNone;
      return fd_.Reset() ? Failure{} : Here(errno);
    case Strategy::kInPlace:
      return CommitInPlace();
    case Strategy::kUnnamed:
      return CommitUnnamed();
    case Strategy::kHidden:
      return CommitHidden();
  }
  return Here(EBADF);
}

void ReplacementFile::Abandon() {
  if (dir_ == nullptr) return;
  // Whatever may have been written in place goes back to what it was.
  if (strategy_ == Strategy::kInPlace) RestoreInPlace();
  fd_.Reset();
  saved_.Reset();
  savedBytes_.clear();
  if (!hidden_.empty()) {
    (void)::unlinkat(dir_->Fd(), hidden_.c_str(), 0);
    hidden_.clear();
  }
  strategy_ = Strategy::kNone;
}

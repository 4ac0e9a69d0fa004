// What the files one run writes have in common, handed to every write of that run: the files none of
// them may replace, the keeper told before a file is replaced, the hidden names killed runs left in
// its directories, and what the run learned of the file system on the way. A run owns one; nothing
// of it outlives the run, so that a second run in the same process (a second F2) starts afresh.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "support/directory.h"
#include "support/failure.h"
#include "support/hidden_names.h"

// How a file about to be replaced may be kept: by a second name for it (it is about to lose its own
// name, its content stays), or by a copy (its content is about to be overwritten in place).
enum class KeepBy { kLink, kCopy };

// Told of every change a run makes to the files of a directory it keeps (its journal), and asked to
// keep the files it replaces. A failure of one of the calls that return one keeps the change from
// being made.
class FileKeeper {
 public:
  // Before `name` in `dir`, a regular file or symbolic link described by `old`, is replaced or
  // moved over: a failure keeps it from being replaced.
  virtual Failure KeepBeforeReplacing(const Directory& dir, std::string_view name, const struct stat& old,
                                      KeepBy by) = 0;
  // A file, described by `st` and open at `fd` (-1 when it is not open), is about to take the name
  // `name` in `dir`: where none stands, or over the file just kept.
  virtual Failure Placing(const Directory& dir, std::string_view name, const struct stat& st, int fd) = 0;
  // The file at `name` in `dir`, described by `st`, is about to be written in place.
  virtual Failure WritingInPlace(const Directory& dir, std::string_view name, const struct stat& st) = 0;
  // The file at `name` in `dir`, open at `fd`, was written in place.
  virtual void WrittenInPlace(const Directory& dir, std::string_view name, int fd) = 0;
  // The file at `name` in `dir` already was what the run would place there, and stays: the run's
  // own from now on, though the run did not make it.
  virtual void Adopted(const Directory& dir, std::string_view name) = 0;
  // The run's file at `name` in `dir` has left that name (moved elsewhere by the run).
  virtual void Gone(const Directory& dir, std::string_view name) = 0;
  // The set-id program at `name` in `dir`, described by `st`, is about to lose its set-id bits.
  virtual Failure Disarming(const Directory& dir, std::string_view name, const struct stat& st) = 0;

 protected:
  ~FileKeeper() = default;
};

class FileWrites {
 public:
  FileWrites();
  FileWrites(const FileWrites&) = delete;
  FileWrites& operator=(const FileWrites&) = delete;

  // Marks a file no write of this run may replace (the archive being read, a release document still
  // to be copied): ProtectionOf gives `code` for it, whatever name it is reached by.
  void Protect(const struct stat& file, int code) { protected_.push_back({file.st_dev, file.st_ino, code}); }
  // The code a file was protected with, or 0.
  int ProtectionOf(const struct stat& file) const;

  // The keeper of the files this run replaces, or none; it must outlive the writes made with it.
  void SetKeeper(FileKeeper* keeper) { keeper_ = keeper; }
  FileKeeper* Keeper() const { return keeper_; }

  // Removes the hidden names made for `name` in `dir` by processes that have ended
  // (support/hidden_names.h); each directory is read once per run, the first time one of its names
  // asks.
  void RemoveLeftovers(const Directory& dir, std::string_view name) { leftovers_.Remove(dir, name); }
  // A number no other hidden name of this run has had.
  unsigned NextHiddenSerial() { return ++hiddenSerial_; }

  // Once an unnamed file could not be given a name because this system offers no way to (a kernel
  // without /proc), every later file of the run takes a hidden name at once instead of being
  // written twice.
  bool UnnamedFilesRefused() const { return unnamedFilesRefused_; }
  void RefuseUnnamedFiles() { unnamedFilesRefused_ = true; }

  // The process umask when the run began.
  mode_t Umask() const { return umask_; }

  // From now on, for root, a new file made in another user's directory gets that user as its owner,
  // and his group (a replaced file keeps its own owner anyway); another user's new files stay his.
  void InheritOwners() { inheritOwners_ = ::geteuid() == 0; }
  // The owner and group a new file in `dir` gets: false when it stays the running user's.
  bool InheritedOwner(const Directory& dir, uid_t& uid, gid_t& gid);

 private:
  struct Protected {
    dev_t device;
    ino_t inode;
    int code;
  };
  std::vector<Protected> protected_;
  FileKeeper* keeper_ = nullptr;
  LeftoverNames leftovers_;
  unsigned hiddenSerial_ = 0;
  bool unnamedFilesRefused_ = false;
  mode_t umask_;
  bool inheritOwners_ = false;
  struct Owner {
    bool other;
    uid_t uid;
    gid_t gid;
  };
  std::map<std::pair<dev_t, ino_t>, Owner> owners_;  // of the directories asked, by identity
  // The directory asked last, by its object, descriptor and path: the files of one directory come
  // one after another, and its owner is not asked again for each.
  const Directory* lastDir_ = nullptr;
  int lastFd_ = -1;
  std::string lastPath_;
  Owner lastOwner_{};
};

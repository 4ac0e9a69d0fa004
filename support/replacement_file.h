// A new version of a file, written beside its final name and put in place only when complete.
//
// Like every file routine of the installer, the operations that can fail return an error number:
// 0 on success, otherwise the errno value of the system call that failed (never 0), for the caller
// that words the message.
#pragma once

#include <string>
#include <string_view>
#include <sys/types.h>

#include "support/unique_fd.h"

// Create() opens an unnamed file in the destination's directory. Commit() gives it the final name
// with rename(2), so an existing file is replaced whole or not at all, and a symbolic link standing
// there is replaced, never written through. A replaced file's mode bits (and owner, where the
// process may set it) carry over to the new one; a new file gets 0666 less the umask. Anything not
// committed is removed. The file is written sequentially from its start (write, splice, ...).
//
// Where the file system has no unnamed files, or an unnamed file cannot be given a name (a kernel
// without /proc), a hidden name beside the final one, .NAME.<pid>.<n>.<n>.part, takes its place:
// created exclusively, never through a link, mode 0600, with the final mode only once complete.
// The first time a directory needs one, hidden names of that pattern left there by processes that
// have ended (a killed run) are gathered, and each file that gets a hidden name removes its own.
//
// Two cases are written in place instead: a character device at the final name (unless
// Devices::kReplaced), and an existing regular file with no other hard links where the directory
// refuses a new file (EACCES, EPERM, EROFS) but the file itself may be written, as cp does. The
// latter is not atomic: a failure on the way leaves the old file partly overwritten.
class ReplacementFile {
 public:
  // What a character device (/dev/null, a terminal) at the final name gets.
  enum class Devices { kWrittenTo, kReplaced };

  ReplacementFile() = default;
  ReplacementFile(const ReplacementFile&) = delete;
  ReplacementFile& operator=(const ReplacementFile&) = delete;
  ~ReplacementFile() { Abandon(); }

  // 0, or the error number with nothing created: EISDIR when the final name is a directory, else
  // what the directory answered when it could not take a new file (ENOENT, EACCES, ...).
  [[nodiscard]] int Create(std::string_view path, Devices devices = Devices::kWrittenTo);
  int Fd() const { return fd_.Get(); }
  // Sets the mode bits the committed file will have, instead of the carried-over or default ones.
  // Written in place, a file whose mode the process may not change keeps its own.
  void SetMode(mode_t mode) {
    mode_ = mode;
    explicitMode_ = true;
  }
  // Sets the owner the committed file will have (where the process may), instead of the replaced
  // file's.
  void SetOwner(uid_t owner, gid_t group) {
    owner_ = owner;
    group_ = group;
    explicitOwner_ = true;
  }
  // Puts the file in place. 0, or the error number with the file removed (EBADF when nothing was
  // created).
  [[nodiscard]] int Commit();
  // Removes the uncommitted file; the final name is left as it was (but for a file written in
  // place, which keeps what was written).
  void Abandon();
  // Whether Create() found the directory closed and writes the existing file in place.
  bool InPlace() const { return inPlace_; }

 private:
  int AbandonWith(int error);                // Abandon(), then the error number
  int CreateHidden(UniqueFd& fd);            // a new hidden-name file beside the final one, in tempPath_
  int CreateRefused(int refusal);            // the directory refused a new file: in place where allowed
  int FinalAttributes(int fd, bool hidden);  // owner and mode bits, before the file gets its name
  int CommitInPlace();
  int CommitThroughHiddenCopy();  // the unnamed file could not be linked: its bytes under a hidden name

  UniqueFd fd_;
  std::string path_;
  std::string tempPath_;  // empty for an unnamed file
  mode_t mode_ = 0;
  bool explicitMode_ = false;
  bool explicitOwner_ = false;
  bool replacing_ = false;     // a regular file stands at the final name
  bool finalWasFree_ = false;  // nothing stood at the final name when the file was created
  bool direct_ = false;        // a character device stands there: written to in place
  bool inPlace_ = false;       // the directory refused a new file: the old one is written in place
  uid_t owner_ = 0;
  gid_t group_ = 0;
  mode_t oldMode_ = 0;
};

// The process umask, read once.
mode_t ProcessUmask();

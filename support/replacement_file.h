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

// Create() opens an unnamed file in the destination's directory (a hidden temporary name where the
// file system has no unnamed files). Commit() gives it the final name with rename(2), so an existing
// file is replaced whole or not at all, and a symbolic link standing there is replaced, never
// written through. A replaced file's mode bits (and owner, where the process may set it) carry over
// to the new one; a new file gets 0666 less the umask. Anything not committed is removed. A
// character device at the final name is written to directly, never replaced.
class ReplacementFile {
 public:
  ReplacementFile() = default;
  ReplacementFile(const ReplacementFile&) = delete;
  ReplacementFile& operator=(const ReplacementFile&) = delete;
  ~ReplacementFile() { Abandon(); }

  // 0, or the error number with nothing created: EISDIR when the final name is a directory, else
  // what the directory answered when it could not take a new file (ENOENT, EACCES, ...).
  [[nodiscard]] int Create(std::string_view path);
  int Fd() const { return fd_.Get(); }
  // Sets the mode bits the committed file will have, instead of the carried-over or default ones.
  void SetMode(mode_t mode) { mode_ = mode; explicitMode_ = true; }
  // Puts the file in place. 0, or the error number with the file removed (EBADF when nothing was
  // created).
  [[nodiscard]] int Commit();
  // Removes the uncommitted file; the final name is left as it was.
  void Abandon();

 private:
  int AbandonWith(int error);  // Abandon(), then the error number

  UniqueFd fd_;
  std::string path_;
  std::string tempPath_;  // empty for an unnamed file
  mode_t mode_ = 0;
  bool explicitMode_ = false;
  bool replacing_ = false;  // a regular file stands at the final name
  bool finalWasFree_ = false;  // nothing stood at the final name when the file was created
  bool direct_ = false;     // a character device stands there: written to in place
  uid_t owner_ = 0;
  gid_t group_ = 0;
  mode_t oldMode_ = 0;
};

// The process umask, read once.
mode_t ProcessUmask();

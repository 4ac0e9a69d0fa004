// File and directory routines of the install code: open for reading, copy, move, make a directory
// tree, test for a directory, end a directory path in a separator. None prints anything; the ones
// that can fail hand up a Failure (support/failure.h) naming the file.
//
// Files are reached through an open Directory (support/directory.h) and a name in it. No routine
// cuts a path short: a shortened path would name some other file.
#pragma once

#include <string>
#include <string_view>
#include <sys/stat.h>

#include "support/directory.h"
#include "support/failure.h"
#include "support/file_writes.h"
#include "support/unique_fd.h"

// How a file that is only read may be reached.
enum class ReadAccess {
  kFollowLinks,  // through symbolic links, as a document is read
  kOwnFileOnly,  // no symbolic link at its name and no other hard link: the installation's own file
};

// Opens an existing file in `dir` for reading without blocking (a pipe is never waited on) and
// checks what the descriptor holds, never the name. On failure the code is that of the open (ENOENT,
// EACCES), kSymbolicLink for a link under kOwnFileOnly, EISDIR for a directory, kNotRegularFile for
// anything else that is not a regular file, kOtherHardLinks for a file with other hard links under
// kOwnFileOnly. `info`, when given, receives what fstat(2) said of the opened file.
[[nodiscard]] Failure OpenRegularFile(const Directory& dir, std::string_view name, ReadAccess access, UniqueFd& fd,
                                      struct stat* info = nullptr);
// The same for a path (relative ones in the working directory).
[[nodiscard]] Failure OpenRegularFile(std::string_view path, ReadAccess access, UniqueFd& fd,
                                      struct stat* info = nullptr);

// Opens the directory part of `path` as named (the working directory when it has none) and gives
// the last component in `name`, for a file the operator or a tool names by its path.
[[nodiscard]] Failure OpenParentDir(std::string_view path, Directory& dir, std::string& name);

// Whether a copy takes the source's modification time along.
enum class KeepTime { kNo, kYes };

// Copies `from` in `fromDir` (links followed) to `to` in `toDir`, the modification time too with
// KeepTime::kYes (rounded down to an even second, as a DOS time stamp keeps it). Copies the size the
// source had when it was opened, no more: a source that ends before it fails (kChangedWhileCopied).
// The destination is replaced only by a complete copy (support/replacement_file.h); on any failure
// the old destination (or none) remains. Source and destination being one file is a success that
// leaves it untouched.
[[nodiscard]] Failure DuplicateFile(const Directory& fromDir, std::string_view from, const Directory& toDir,
                                    std::string_view to, KeepTime keepTime, FileWrites& writes);

// Moves a file by rename, or by a copy with the time kept and a delete where rename cannot (another
// file system). A file standing at the destination is replaced, the run's keeper told first, and
// its owner carries over to the moved one (where the process may give it); one that already holds
// the same bytes and mode bits stays instead, and the source is removed. Success when
// the file now stands at the destination (even if the source could not be deleted after a copy);
// a failed move leaves an existing destination in place.
[[nodiscard]] Failure MoveFile(const Directory& fromDir, std::string_view from, const Directory& toDir,
                               std::string_view to, FileWrites& writes);

// The path with '/' appended unless it ends in '/' or '\'; the empty path gives "/".
std::string AddTrailingSeparator(std::string_view path);

// True when the path names an existing directory (links followed, trailing '/' ignored).
bool IsDirectory(std::string_view path);

// The path ending in a separator with every '\' turned into '/'; the empty path stays empty.
std::string NormalizeDirPath(std::string_view path);

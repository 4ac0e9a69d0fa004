// File and directory routines of the install code: copy, move, delete, create a directory tree,
// test for a directory, end a directory path in a separator. None prints anything.
//
// Error numbers: an operation that can fail returns an int, 0 on success, otherwise the errno value
// of the system call that failed (never 0). The archive reader and the install steps hand these
// numbers up the same way, to the caller that prints the message. (The descriptor helpers of
// support/io.h sit below this: like the system calls they wrap, they leave errno set.)
#pragma once

#include <cerrno>
#include <string>
#include <string_view>
#include <sys/stat.h>

#include "support/unique_fd.h"

// The error number for a pipe, device or socket where a regular file must be. No system call has
// one for that; the kernel's own choice where it refuses such a file (fallocate) is this one.
inline constexpr int kNotRegularFile = ENODEV;

// The words a cause line gives for an error number of these routines: the system's reason, or
// "not a regular file" for kNotRegularFile.
std::string_view ErrorReason(int error);

// How a file that is only read may be reached.
enum class ReadAccess {
  kFollowLinks,  // through symbolic links, as a document is read
  kOwnFileOnly,  // no symbolic link at its name and no other hard link: the installation's own file
};

// Opens an existing file for reading without blocking (a pipe is never waited on) and checks what
// the descriptor holds, never the name: 0 with `fd` set, or the error number: of the open (ENOENT,
// EACCES, ELOOP for a symbolic link under kOwnFileOnly), EISDIR for a directory, kNotRegularFile
// for anything else that is not a regular file, EMLINK for a file with other hard links under
// kOwnFileOnly. `info`, when given, receives what fstat(2) said of the opened file.
[[nodiscard]] int OpenRegularFile(std::string_view path, ReadAccess access, UniqueFd& fd, struct stat* info = nullptr);

// Copies source to destination, the modification time too when keepTime (rounded down to an even
// second, as a DOS time stamp keeps it). The source must be a regular file (links followed): anything
// else is refused like a missing file, with nothing created. The destination is replaced only by a
// complete copy: on any failure the old destination (or none) remains. Source and destination naming the same file is a
// success that leaves it untouched. 0, or the error number of OpenRegularFile or the read of the
// source, or of the creation, a write (ENOSPC for a full disk) or the commit of the destination.
[[nodiscard]] int DuplicateFile(std::string_view source, std::string_view destination, bool keepTime);

// Moves a file by rename, or by a copy with the time kept and a delete where rename cannot (another
// file system). 0 when the file now stands at the destination (even if the source could not be
// deleted after a copy), else the error number of the failed copy. A failed move leaves an existing
// destination in place.
[[nodiscard]] int MoveFile(std::string_view source, std::string_view destination);

// rename(2), which replaces the destination atomically. 0, or its error number (every Linux errno
// value fits the 8 bits of a DOS I/O code).
[[nodiscard]] int RenameReplacing(std::string_view source, std::string_view destination);

// Deletes the file. 0, or the error number of unlink(2).
[[nodiscard]] int RemoveFile(std::string_view path);

// Creates the directory and every absent directory above it (mode bits 0777 less the umask). 0 when
// it existed or everything on the way was created, also where another process made one of them
// meanwhile; else the error number of mkdir(2) for the first one that could not be (EEXIST when a
// file stands in the way), with those before it left in place.
[[nodiscard]] int CreatePathTree(std::string_view path);
// The same, except that the last directory of the path must be new: EEXIST when it exists already,
// also when another process made it between the look and the mkdir(2).
[[nodiscard]] int CreateNewPathTree(std::string_view path);

// The path with '/' appended unless it ends in '/' or '\'; the empty path gives "/".
std::string AddTrailingSeparator(std::string_view path);

// True when the path names an existing directory (links followed, trailing '/' ignored).
bool IsDirectory(std::string_view path);

// The path ending in a separator with every '\' turned into '/'; the empty path stays empty.
std::string NormalizeDirPath(std::string_view path);

// True when both paths name one existing file (through links or other spellings too).
bool SameFile(std::string_view a, std::string_view b);

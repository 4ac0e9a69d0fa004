// File and directory routines of the install code: copy, move, delete, create a directory tree,
// test for a directory, end a directory path in a separator. None prints anything.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The error number of the latest open or create in DuplicateFile or delete in RemoveFile; 0 = none.
extern std::int32_t LastFileError;

// Copies source to destination, the modification time too when keepTime (rounded down to an even
// second, as a DOS time stamp keeps it). The destination is replaced only by a complete copy: on any
// failure the old destination (or none) remains. Source and destination naming the same file is a
// success that leaves it untouched. False when the source cannot be opened or read, the destination
// cannot be created, or a write falls short.
bool DuplicateFile(std::string_view source, std::string_view destination, bool keepTime);

// Moves a file by rename, or by a copy with the time kept and a delete where rename cannot (another
// file system). 0 when the file now stands at the destination, else an error number. A failed move
// leaves an existing destination in place.
int MoveFile(std::string_view source, std::string_view destination);

// rename(2), which replaces the destination atomically; the low 8 bits of its error number, 0 on success.
std::uint8_t RenameReplacing(std::string_view source, std::string_view destination);

// Deletes the file; its error number is left in LastFileError.
bool RemoveFile(std::string_view path);

// Creates the directory and every absent directory above it (mode bits 0777 less the umask). True
// when it existed or everything on the way was created; false at the first one that could not be.
bool CreatePathTree(std::string_view path);

// The path with '/' appended unless it ends in '/' or '\'; the empty path gives "/".
std::string AddTrailingSeparator(std::string_view path);

// True when the path names an existing directory (links followed, trailing '/' ignored).
bool IsDirectory(std::string_view path);

// The path ending in a separator with every '\' turned into '/'; the empty path stays empty.
std::string NormalizeDirPath(std::string_view path);

// True when both paths name one existing file (through links or other spellings too).
bool SameFile(std::string_view a, std::string_view b);

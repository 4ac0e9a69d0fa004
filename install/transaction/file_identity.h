// What a journal records of a file, so that a later undo acts only on that very file: its inode,
// size and modification time, and for a file that may be carried to another file system (or is
// small) a hash of its bytes. Device numbers are left out: they change when a disk is renumbered at
// boot, and every file is looked up in a directory of the tree anyway.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <sys/stat.h>

struct FileIdentity {
  std::uint64_t inode = 0;
  std::int64_t size = 0;
  std::int64_t seconds = 0;  // the modification time
  std::int64_t nanoseconds = 0;
  std::uint64_t hash = 0;
  bool hashed = false;
  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// Files up to this size get a hash whenever an identity is taken with one.
inline constexpr std::int64_t kHashedSize = 4 << 20;

// What fstat(2) said of a file, without a hash.
FileIdentity IdentityOf(const struct stat& st);
// The same with the hash of the open regular file `fd`: for a file up to kHashedSize, or of any size
// with `always`. A file whose bytes cannot be read gets none (false).
bool IdentityWithHash(int fd, const struct stat& st, FileIdentity& id, bool always = false);

// "inode:size:seconds.nanoseconds:hash", the hash in 16 hex digits or "-".
std::string IdentityText(const FileIdentity& id);
// False for anything else than what IdentityText writes.
bool ParseIdentity(std::string_view text, FileIdentity& id);

// Whether the file described by `st` (open at `fd` for its bytes, or -1) is the one `recorded`
// tells of: the same inode with the same modification time (a power loss may have taken its bytes,
// never its time); or, carried across file systems since (another inode), the same size, time and
// hash. A file written since has another time; one swapped in, another inode.
bool IsRecordedFile(const struct stat& st, int fd, const FileIdentity& recorded);

// The folders a run keeps files in: ROOT/backup/ and one folder per run in it, private to the user
// running the program (0700, his own), so that nobody reads through them what he could not read
// before; and the carrying of files between the tree and them.
#pragma once

#include <ctime>
#include <string>
#include <string_view>
#include <sys/types.h>

#include "support/directory.h"
#include "support/failure.h"
#include "support/unique_fd.h"

inline constexpr std::string_view kBackupDir = "backup";
inline constexpr mode_t kSetIdBits = S_ISUID | S_ISGID;

// Makes (or opens, unless `last` refuses an existing one) the directory `name` in `parent` as one
// only this process's user may enter: 0700, and his own. An existing one of another user is refused
// (kOtherUsersDirectory), a file there or another user's link too (the failures of OpenBelow).
[[nodiscard]] Failure PrivateDirectory(const Directory& parent, const std::string& name, ExistingDir last,
                                       CreatedDirs& made, Directory& out);

// Makes a new run folder in `backups` named by the local time `start` (20261215-143000); a second
// run in the same second takes the next name, "-02" to "-99", so that the folders sort by name in
// the order of the runs.
[[nodiscard]] Failure MakeRunFolder(const Directory& backups, time_t start, CreatedDirs& made, Directory& run,
                                    std::string& name);

// The folders `place` names below `run` ("themes/default/text/"), each private, made where missing.
[[nodiscard]] Failure PlaceFolder(const Directory& run, const std::string& place, CreatedDirs& made, Directory& out);

// Puts the file `name` of `from` into `to` on another file system: a new file written whole, with
// its owner, mode bits and times, over whatever stands there, and on the disk (with its name)
// before this returns, so that the original may go. 0 or the errno.
int CopyAcross(const Directory& from, const Directory& to, const std::string& name);

// Moves the file `name` of `from` to `to` without ever replacing a file there (EEXIST): by rename,
// and across file systems by CopyAcross, after which the original goes. 0 or the errno.
int MoveNoReplace(const Directory& from, const std::string& name, const Directory& to);

// Writes the bytes of the kept file open at `in` into the file open for writing at `out` itself (its
// directory may refuse a new file), to its length, with the mode bits `mode` (set-id ones too) and
// the kept one's times, on the disk. 0 or the errno.
int WriteBackInPlace(int in, int out, mode_t mode);

// Opens the directory that holds the directory `path` ("/srv/bbs/logs/") as OpenNamedDir does,
// following only trusted links, and gives the last component's name ("logs"), so that the directory
// itself is reached without following a link. False when there is none.
bool OpenParentOf(const std::string& path, Directory& parent, std::string& name);

// Takes away the empty folders below the directory open at `dir`, deepest first.
void RemoveEmptyFolders(int dir);

bool SameDirectory(const Directory& a, const Directory& b);

// Puts what was written in the directory open at `dir` on the disk: its entries (fsync of the
// directory). 0 or the errno.
int SyncDirectory(const Directory& dir);

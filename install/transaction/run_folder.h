// The folders a run keeps files in: ROOT/backup/ and one folder per run in it, private to the user
// running the program (0700, his own), so that nobody reads through them what he could not read
// before.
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

// Makes backup/ in `root` (or opens it) and a new run folder in it named by the local time `start`
// (20261215-143000); a second run in the same second takes the next name, "-02" to "-99", so that
// the folders sort by name in the order of the runs. `lock` holds backup/ for this run from then on:
// while another run holds it, the run does not begin (kTreeBusy), and nothing is made.
[[nodiscard]] Failure MakeRunFolder(const Directory& root, time_t start, CreatedDirs& made, Directory& backups,
                                    Directory& run, std::string& name, UniqueFd& lock);

// The folders `place` names below `run` ("themes/default/text/"), each private, made where missing.
[[nodiscard]] Failure PlaceFolder(const Directory& run, const std::string& place, CreatedDirs& made, Directory& out);

// Puts the file `name` of `from` into `to` on another file system: a new file written whole, with
// the kept one's owner, mode bits and times, over whatever stands there. 0 or the errno.
int CopyAcross(const Directory& from, const Directory& to, const std::string& name);

// Opens the directory that holds the directory `path` ("/srv/bbs/logs/") as OpenNamedDir does,
// following only trusted links, and gives the last component's name ("logs"), so that the directory
// itself is reached without following a link. False when there is none.
bool OpenParentOf(const std::string& path, Directory& parent, std::string& name);

// Takes away the empty folders below the directory open at `dir`, deepest first.
void RemoveEmptyFolders(int dir);

// Puts the kept file `name` of `backup` back into `original`, over what stands there: by rename (the
// very inode), across file systems by a copy that then lets the kept one go. A program gets back
// the set-id bits of `mode` it lost when it was kept. False when it stays kept.
bool PutBack(const Directory& backup, const Directory& original, const std::string& name, mode_t mode);

bool SameDirectory(const Directory& a, const Directory& b);

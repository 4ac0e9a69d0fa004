// What is done to a file already open, never by looking its name up again: a second name for it,
// a copy of its bytes with its holes, its set-id bits taken away. A name looked up again may meanwhile
// stand for another file (a link to a secret swapped in by the owner of the directory); the
// descriptor stays the file that was checked.
#pragma once

#include <string>
#include <sys/stat.h>
#include <sys/types.h>

#include "support/unique_fd.h"

// Gives the open file `fd` the name `name` in `dir` (a hard link of the descriptor's own inode; a
// symbolic link's descriptor opened O_PATH links the link itself): by the descriptor where the kernel
// allows it to this process (from Linux 6.10 it allows it to all), else through its /proc path. False
// with errno set when no name could be given (EEXIST, EXDEV, EMLINK, ...).
bool LinkDescriptor(int fd, int dir, const std::string& name);

// Sets the mode bits of the open file `fd`, also of one opened O_PATH (through its /proc path). 0 or
// the errno.
int SetModeOf(int fd, mode_t mode);

// Copies `in` (of `size` bytes) into `out` as it is: cloned whole where the file system can, else
// its data copied and its holes left as holes, so that the copy allocates no more than the original.
// 0, or the errno of the failed call (kChangedWhileCopied for a file that ends early).
int CopySparse(int in, int out, off_t size);

// Whether two open regular files hold the same bytes (read with pread: their positions stay).
bool SameBytes(int a, int b);

// Takes the set-user-ID and set-group-ID bits from the regular file at `name` in `dir`, reached
// without a link, before it loses its name: no other hard link of an old set-id program stays
// runnable with its rights, nor a kept copy of it. It must be the file `looked` describes
// (kChangedWhileCopied otherwise, nothing changed); `fd` is left open on it, so that its rights
// can be given back to that very file (RestoreSetIdBits), whatever stands at the name by then. 0
// when it has none, else 0 or the errno of the change.
int ClearSetIdBits(int dir, const std::string& name, const struct stat& looked, UniqueFd& fd);
// The target of the symbolic link `name` in `dir` ("" for the link open at `dir` itself, O_PATH):
// 0, or the errno (ENAMETOOLONG for one too long to read whole).
int ReadLinkTarget(int dir, const std::string& name, std::string& target);
// Makes `name` in `toDir` a symbolic link with the target of the one `fromName` in `fromDir` (as
// ReadLinkTarget reaches it), and the owner `st` tells where this process may give it. 0 or the errno.
int CopyLink(int fromDir, const std::string& fromName, const struct stat& st, int toDir, const std::string& name);

// Whether two files are one: the same device and inode.
bool SameFile(const struct stat& a, const struct stat& b);

// Gives the file open at `fd` back the mode bits `mode` that ClearSetIdBits took, when it is still a
// regular file left with them less its set-id bits.
void RestoreSetIdBits(int fd, mode_t mode);

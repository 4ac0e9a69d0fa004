// What the finished runs of a tree placed, and the identity each file had as it took its name: a
// later run from the very same archive into the same layout knows a file that is still that very
// one (same inode, size and modification time, to the nanosecond) without reading it.
//
// What that trusts: a file whose bytes were changed since with its size kept and its time set back
// exactly (utimensat, touch -r) is taken for the release's and left as it stands, never reset;
// nothing is lost by that, the operator's bytes stay. Data files and release documents are always
// read.
#pragma once

#include <map>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "install/transaction/file_identity.h"
#include "support/directory.h"

// Path -> the identity it was placed with.
using KnownFiles = std::map<std::string, FileIdentity>;

// Whether `st` is still the file placed as `placed`: the same inode, size and modification time to
// the nanosecond.
bool StillThePlacedFile(const FileIdentity& placed, const struct stat& st);

// The stamp an install run writes in its journal: the archive by what fstat(2) says of it (inode,
// size, modification and change times: a file written over, or copied over with its time kept, has
// another change time) and the layout's directories, in order.
std::string InstallStamp(const struct stat& archive, const std::vector<std::string>& layout);

// The files the runs of the tree at `root` placed that ended "done" and bear `stamp`, newest run
// first (a file placed again later counts as the later one placed it). The runs are read newest
// first up to the first that bears another stamp; journals that cannot be trusted are passed over.
KnownFiles FilesPlacedBefore(const Directory& root, const std::string& stamp);

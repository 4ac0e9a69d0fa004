// What an installation's tavrin.dat records of its layout: the directories it was installed with,
// read back by replace (where prompts.dat goes) and by an install over it (which keeps them).
#pragma once

#include <string>
#include <sys/stat.h>

#include "install/plan/install_plan.h"
#include "support/directory.h"
#include "support/failure.h"

struct RecordedLayout {
  ChosenDirs dirs;        // as the fields hold them (the derived ones are not read)
  struct stat config {};  // what fstat(2) said of the tavrin.dat they were read from
};

// Reads the head of `root`'s tavrin.dat as the data file update reads it: its own regular file, not
// through a link, and never waited on. The recorded data directory must be usable as one
// (RecordedDirProblem: kNoDataDirectory when there is none); the failure names tavrin.dat.
[[nodiscard]] Failure ReadRecordedLayout(const Directory& root, RecordedLayout& out);

// Why a recorded directory cannot be taken as a directory of the tree, 0 when it can: absolute
// (kRelativeDataDirectory), without a ".." component (kDotDotDataDirectory), and not ending in a
// backslash, where whether the package means files in it or beside it cannot be told
// (kBackslashDataDirectory).
int RecordedDirProblem(const std::string& dir);

// Opens a directory that the tavrin.dat described by `config` records. Run by root for a tavrin.dat
// another user owns, it is opened as that user could open it, and must be one he could write to
// himself with his own identity (kNotWritableByOwner): what he records is no way to have root write
// where he may not.
[[nodiscard]] Failure OpenAsOwner(const std::string& dir, const struct stat& config, Directory& out);

// The directories the installation at `root` (ending in '/') records, as a run over it takes them:
// each one that lay below the recorded root moved along with the root; one that cannot be used
// (RecordedDirProblem) empty; the root `root` itself. False when there is no usable record.
bool ReadRecordedDirs(const std::string& root, RecordedLayout& out);

// The directories an install over the installation at `root` (ending in '/') uses: each of `dirs`
// that `named` leaves empty (the command did not name it) becomes the one the installation's
// tavrin.dat records, moved along with the root when it lay below the recorded root (a tree that was
// moved, or the archive's placeholder configuration left by a failed run). A recorded directory
// that cannot be used (RecordedDirProblem) keeps the default, and no tavrin.dat with a usable
// layout keeps them all. A kept directory outside the root, recorded by another user's tavrin.dat,
// must be one he could write himself (OpenAsOwner): else that failure, and nothing is changed.
[[nodiscard]] Failure KeepRecordedLayout(const std::string& root, const ChosenDirs& named, ChosenDirs& dirs);

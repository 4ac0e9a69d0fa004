// The plan of a run, made before anything is written: every directory it makes, every file it places,
// replaces (and why) or leaves, the room it needs on each file system, the killed runs it undoes
// first, and what would stop it. `check` prints the plan and ends; the run carries it out, so that
// what check says is what the run does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>
#include <vector>

#include "archive/install_archive.h"
#include "install/plan/install_plan.h"
#include "install/plan/tree_layout.h"
#include "install/run/data_files.h"
#include "support/directory.h"
#include "support/failure.h"

inline constexpr std::size_t kNoEntry = static_cast<std::size_t>(-1);

// What the run does with one file.
struct PlannedFile {
  enum class Action { kPlace, kReplace, kLeave };
  TreeDir where{DirBase::Root, ""};  // its directory in the tree
  std::string dir;                   // that directory's path, ending in '/'
  std::string name;
  // Where its new bytes come from: an archive entry, a release document of the working directory,
  // or the standing file itself (a data file the archive does not bring, updated where it stands).
  enum class Source { kArchive, kDocument, kStanding };
  Source source = Source::kArchive;
  std::size_t entry = kNoEntry;  // its archive entry (in the archive's list), for Source::kArchive
  Action action = Action::kPlace;
  bool dataFile = false;  // updated with the plan's directories as it is placed
  // What differs between the file standing there and the one the run puts there.
  bool content = false;
  bool mode = false;
  bool owner = false;
  mode_t oldMode = 0;
  mode_t newMode = 0;
  uid_t oldUid = 0;
  uid_t newUid = 0;
  gid_t oldGid = 0;
  gid_t newGid = 0;
  std::int64_t size = 0;     // what the run writes
  std::int64_t oldSize = 0;  // what stands there
  std::string Path() const { return dir + name; }
};

// A directory the run makes, and whose it becomes.
struct PlannedDir {
  std::string path;  // ending in '/'
  uid_t owner = 0;
  gid_t group = 0;
};

// The room the run needs on one file system, in its blocks, and what it has free.
struct PlannedRoom {
  std::string where;  // a directory on it
  std::uint64_t needed = 0;
  std::uint64_t free = 0;
};

struct RunPlan {
  std::vector<std::string> pendingUndo;  // folders of killed runs, undone first
  std::vector<PlannedDir> makeDirs;      // in the order they are made
  std::vector<PlannedFile> files;        // in the order the run takes them
  std::vector<PlannedRoom> room;
  std::vector<Failure> refusals;  // what the run refuses to do, before it changes anything (status 3)
  std::vector<Failure> stoppers;  // what would make the run fail before it changes anything
  std::vector<Failure> skipped;   // release documents that cannot be copied (the run goes on without)

  std::size_t Count(PlannedFile::Action action) const;
  // The planned file of an archive entry, or nullptr for an entry the run passes over (another
  // entry of the same name comes after it).
  const PlannedFile* OfEntry(std::size_t entry) const;
  // Whether the run changes anything.
  bool Changes() const;
};

// The plan of installing the archive listed in `entries` (in archive order, as CheckWholeArchive
// lists them) with the directories of `dirs`: the six sections into their directories (theme.ini
// into the default theme), the standing data files the archive does not bring (updated in place),
// then the release documents found in the working directory into docs/. An entry followed by another
// of the same destination is passed over; a release document takes the place of a DOCS entry of its
// name. Data files are compared as the run will place them: updated.
// With `known`, a standing file of an archive entry (not a data file) that `known` says holds that
// entry's bytes already (the very file an earlier run from this archive placed there) is taken so
// without reading it.
using KnownPlaced = std::function<bool(const std::string& path, const struct stat& st)>;
RunPlan PlanInstall(const InstallPlan& dirs, InstallArchive& archive, const std::vector<ArchiveEntry>& entries,
                    Utf8Console utf8Console, const KnownPlaced& known = nullptr);

// The plan of replace: the programs into `root`, prompts.dat into `data`.
RunPlan PlanReplace(const Directory& root, const Directory& data, InstallArchive& archive,
                    const std::vector<ArchiveEntry>& entries);

// The failure of a file system without room for the run: kNoRoom, naming it.
Failure RoomFailure(const PlannedRoom& room);

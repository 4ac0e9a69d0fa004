// An open directory, and the ways to reach one: every file and directory in it is reached through its
// descriptor, so that a directory renamed or swapped for a link after it was opened changes nothing.
//
// A directory the operator names (the root, msgs=, data=, theme=, the directory of extract and
// replace) is reached by its path as given, with the links on it that root or the user running the
// program made: those are the operator's choice. Every path is walked one component at a time, and a
// link is followed only when it belongs to root or to that user: a link another user made, on the
// named path or below it, is a way for that user to send this program's writes elsewhere (swapped in
// at any moment), and is refused (kForeignSymbolicLink). Below a named directory everything is
// reached from its descriptor.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "support/failure.h"
#include "support/unique_fd.h"

class Directory {
 public:
  Directory() = default;
  Directory(UniqueFd fd, std::string path) : fd_(std::move(fd)), path_(std::move(path)) {}
  Directory(Directory&&) = default;
  Directory& operator=(Directory&&) = default;

  bool Valid() const { return fd_.Valid(); }
  // A descriptor for the *at(2) calls (opened O_PATH: it serves lookups, not reads).
  int Fd() const { return fd_.Get(); }
  // The directory as messages show it: empty for the working directory, else ending in '/'.
  const std::string& Path() const { return path_; }
  // The path of a name in it, for messages.
  std::string PathOf(std::string_view name) const { return path_ + std::string(name); }
  // A second handle on the same directory, or an invalid one when the process has no descriptor
  // left.
  Directory Duplicate() const;

 private:
  UniqueFd fd_;
  std::string path_;
};

// The directories one run created, in order, so that a run that fails before it has placed anything
// can take them away again.
class CreatedDirs {
 public:
  void Add(Directory parent, std::string name) { made_.push_back({std::move(parent), std::move(name)}); }
  // Told the path of each directory (ending in '/') just before it is made where none stands, so
  // that a run's journal names it before it exists.
  void AnnounceTo(std::function<void(const std::string& path)> making) { making_ = std::move(making); }
  void Announce(const std::string& path) const {
    if (making_) making_(path);
  }
  bool Announcing() const { return static_cast<bool>(making_); }
  // From now on, for root, a directory made in one of another user's gets that user as its owner,
  // and his group: the tree is his, and he controls that directory already. Another user cannot
  // give a directory away: his stay his.
  void InheritOwners() { inheritOwners_ = ::geteuid() == 0; }
  bool InheritsOwners() const { return inheritOwners_; }
  // Removes the directories, the last made first, each only while it is empty; forgets them all.
  void RemoveAll();
  bool Empty() const { return made_.empty(); }
  // Their paths, in the order they were made (each ending in '/').
  std::vector<std::string> Paths() const {
    std::vector<std::string> paths;
    for (const Made& m : made_) paths.push_back(m.parent.PathOf(m.name) + "/");
    return paths;
  }

 private:
  struct Made {
    Directory parent;
    std::string name;
  };
  std::vector<Made> made_;
  std::function<void(const std::string& path)> making_;
  bool inheritOwners_ = false;
};

// Whether the last directory of a path may exist already.
enum class ExistingDir { kAccepted, kRefused };

// Opens a directory the operator named, as given, following only the links root or this process's
// user made. kForeignSymbolicLink naming the link when another user's link is on the way; else
// kNotADirectory (or the open's errno, ENOENT when it is absent) with the path when it is no directory.
[[nodiscard]] Failure OpenNamedDir(std::string_view path, Directory& out);

// Opens the directory `relative` below `base` ("themes/default/text/"), one component at a time,
// following only the links root or this process's user made. The failure names the component.
[[nodiscard]] Failure OpenBelow(const Directory& base, std::string_view relative, Directory& out);

// The same, making every absent directory on the way (0777 less the umask), recorded in `made`.
// With ExistingDir::kRefused the last one must be made by this call: kAlreadyExists when it exists,
// also when another process made it between the look and the mkdir(2). A file or a foreign link in
// the way fails at that component (kNotADirectory, kForeignSymbolicLink); those made before it stay.
[[nodiscard]] Failure MakeBelow(const Directory& base, std::string_view relative, ExistingDir last, CreatedDirs& made,
                                Directory& out);

// Makes a directory the operator named, with every absent one above it, the way the path is given,
// and opens it. The rules for the last one and the failures are those of MakeBelow.
[[nodiscard]] Failure MakeNamed(std::string_view path, ExistingDir last, CreatedDirs& made, Directory& out);

// Whether MakeBelow or MakeNamed could make the directory, without making anything: what exists is
// walked the same way, and the first absent directory's parent must let this process's effective
// user make a directory in it (EACCES, EROFS otherwise). The other failures are theirs.
[[nodiscard]] Failure ProbeBelow(const Directory& base, std::string_view relative, ExistingDir last);
[[nodiscard]] Failure ProbeNamed(std::string_view path, ExistingDir last);

// Whether `relative` can go below a directory component by component: no empty, "." or ".."
// component and no leading '/'.
bool IsPlainRelative(std::string_view relative);

// True when a link made by this user may be followed on the way below a named directory.
bool TrustedOwner(uid_t owner);

// The names in the directory open at `dir` (any descriptor of it), but "." and "..": all of them,
// or with `directoriesOnly` those the listing tells are directories. False when it cannot be read
// to its end, `names` then holding what was read.
bool ListNames(int dir, std::vector<std::string>& names, bool directoriesOnly = false);

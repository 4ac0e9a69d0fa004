// The ten directories of an installation, and the routines that keep them consistent.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "support/bounded_string.h"
#include "support/failure.h"

// The capacity of a directory field (and of the String[80] fields the data files store them in).
inline constexpr std::size_t kDirCapacity = 80;
using DirString = BoundedString<kDirCapacity>;

// Every member ends in a separator once a mode has filled it; names are appended directly.
struct InstallDirSet {
  DirString RootDir;
  DirString DataDir;
  DirString LogsDir;
  DirString MsgBaseDir;
  DirString ThemeDir;
  DirString SemaphoreDir;
  DirString EchoInDir;
  DirString EchoUnsecureDir;
  DirString EchoOutDir;
  DirString LocalQwkDir;
};

// The program-wide set: filled by the directory form or the automated install, read by the runs.
extern InstallDirSet InstallDirs;

// The text ending in '/' ("/" for the empty text); only '/' counts as a separator here.
std::string WithTrailingSlash(std::string_view text);

// The path with the current RootDir at its start replaced by newRoot (cut to 255); a path that
// does not begin with the current root is returned unchanged.
std::string RerootPath(std::string_view path, std::string_view newRoot);
// The same with the old root given.
std::string RerootPath(std::string_view path, std::string_view oldRoot, std::string_view newRoot);

// Sets the members that always follow the root (semaphore, local QWK, the three echomail
// directories) from RootDir, each cut to 80 characters.
void SetDerivedDirs();

// A relative directory made absolute against the working directory ("bbs/" in /srv gives
// "/srv/bbs/"), so that it means the same after a change of directory; an absolute one unchanged.
// Where the working directory cannot be named (it was removed), the directory stays as it is.
std::string AbsoluteDir(std::string_view dir);

// The five directories an operator chooses, whole, before they are stored cut into InstallDirs.
struct ChosenDirs {
  std::string RootDir, DataDir, LogsDir, MsgBaseDir, ThemeDir;
};

// The five as they lie under a root (with its final separator) when none is put elsewhere.
ChosenDirs DirsUnderRoot(const std::string& root);

// The first of the ten directories that the chosen ones make (the five, then the five derived from
// RootDir) that does not fit its 80-character field with its final separator; empty when all fit.
// Stored cut, such a directory would name another place, so it is refused before anything is created.
std::string FirstOverlongDir(const ChosenDirs& dirs);
// The operator's message for that directory, and its cause: kOverlongDirText, a blank and the
// directory; the cause names the directory and its length.
inline constexpr std::string_view kOverlongDirText = "Directory name too long (80 characters at most):";
Failure OverlongDirFailure(std::string_view dir);

// Stores the chosen directories in InstallDirs and derives the other five from the root.
void StoreChosenDirs(const ChosenDirs& dirs);

// The ten directories of an installation, and the routines that keep them consistent.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "support/bounded_string.h"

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

// Sets the members that always follow the root (semaphore, local QWK, the three echomail
// directories) from RootDir, each cut to 80 characters.
void SetDerivedDirs();

// Creates the fifteen directories of the tree, in order. Automated, existing directories are
// accepted; interactive, each must be new. 0, or an error number (support/files.h) with the message
// for the operator in `failure`: EEXIST with "Directory already exists ...", or the error of
// CreatePathTree with "Unable to create: ...". The directories created before the failing one stay.
[[nodiscard]] int CreateDirectories(bool automated, std::string& failure);
// One of them: the same rules for a single path.
[[nodiscard]] int CreateInstallDir(std::string_view path, bool automated, std::string& failure);

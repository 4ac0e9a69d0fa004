// What a local user can put where the installer expects one of its own regular files.
#pragma once

#include <string>
#include <sys/stat.h>
#include <unistd.h>

// The kinds, by the names the fault shim's FAULT_SHIM_SWAP_TO knows them (tests/harness/fault_shim.c).
inline constexpr const char* kPlantedKinds[] = {"symlink", "hardlink", "fifo", "dir"};

// Puts a `kind` at path (after removing what stands there): a symbolic link or a hard link to
// target, a pipe, or an empty directory. True when it is there.
inline bool PlantAt(const std::string& path, const std::string& kind, const std::string& target) {
  ::rmdir(path.c_str());
  ::unlink(path.c_str());
  if (kind == "symlink") return ::symlink(target.c_str(), path.c_str()) == 0;
  if (kind == "hardlink") return ::link(target.c_str(), path.c_str()) == 0;
  if (kind == "fifo") return ::mkfifo(path.c_str(), 0644) == 0;
  if (kind == "dir") return ::mkdir(path.c_str(), 0755) == 0;
  return false;
}

// Whether path holds a `kind` as PlantAt left it (a hard link: a regular file with other links).
inline bool IsPlanted(const std::string& path, const std::string& kind) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return false;
  if (kind == "symlink") return S_ISLNK(st.st_mode);
  if (kind == "hardlink") return S_ISREG(st.st_mode) && st.st_nlink >= 2;
  if (kind == "fifo") return S_ISFIFO(st.st_mode);
  if (kind == "dir") return S_ISDIR(st.st_mode);
  return false;
}

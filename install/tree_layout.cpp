// The layout of an installation, in terms of the current InstallDirs.
#include "install/tree_layout.h"

#include <string>

// Resolves a directory, given as a base and the part below it, to a path, reading InstallDirs at
// each call, so a path built earlier doesn't follow later changes there.
const DirString& BaseDir(DirBase base) {
  const InstallDirSet& d = InstallDirs;
  switch (base) {
    case DirBase::Root:
      return d.RootDir;
    case DirBase::Data:
      return d.DataDir;
    case DirBase::Logs:
      return d.LogsDir;
    case DirBase::MsgBase:
      return d.MsgBaseDir;
    case DirBase::Theme:
      return d.ThemeDir;
    case DirBase::Semaphore:
      return d.SemaphoreDir;
    case DirBase::LocalQwk:
      return d.LocalQwkDir;
    case DirBase::EchoIn:
      return d.EchoInDir;
    case DirBase::EchoOut:
      return d.EchoOutDir;
    case DirBase::EchoUnsecure:
      return d.EchoUnsecureDir;
  }
  // Reached only by a value that matches no case; without it the function would end with no
  // reference to return.
  return d.RootDir;
}

// Nothing is put between the parts: "/tavrin/" and "docs" give "/tavrin/docs", but "/tavrin" would
// give "/tavrindocs".
std::string TreeDirPath(const TreeDir& dir) { return BaseDir(dir.base).Str() + std::string(dir.below); }

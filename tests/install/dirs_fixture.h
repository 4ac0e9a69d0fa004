// InstallDirs for tests: the defaults both install modes give under a root.
#pragma once

#include <string>

#include "install/install_dirs.h"

// Fills InstallDirs as both modes do by default under root (which ends in '/').
inline void DefaultDirsUnder(const std::string& root) {
  InstallDirs = InstallDirSet{};
  InstallDirs.RootDir = root;
  InstallDirs.DataDir = root + "data/";
  InstallDirs.LogsDir = root + "logs/";
  InstallDirs.MsgBaseDir = root + "msgs/";
  InstallDirs.ThemeDir = root + "themes/";
  SetDerivedDirs();
}

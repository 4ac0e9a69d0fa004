// The ten directories of an installation and the creation of the directory tree.
#include "install/install_dirs.h"

#include <cerrno>

#include "support/console.h"
#include "support/files.h"
#include "support/strings.h"

InstallDirSet InstallDirs;

std::string WithTrailingSlash(std::string_view text) {
  std::string out = Bounded(text);
  if (out.empty() || out.back() != '/') out.push_back('/');
  return Bounded(out);
}

std::string RerootPath(std::string_view path, std::string_view newRoot) {
  const std::string_view oldRoot = InstallDirs.RootDir;
  // Only a path that lies under the old root moves with it; one the operator pointed elsewhere,
  // even if it contains the old root's text further on, stays where it is.
  if (!path.starts_with(oldRoot)) return std::string(path);
  std::string out(newRoot);
  out.append(path.substr(oldRoot.size()));
  return Bounded(out);
}

void SetDerivedDirs() {
  const std::string& root = InstallDirs.RootDir.Str();
  InstallDirs.SemaphoreDir = root + "semaphore/";
  InstallDirs.LocalQwkDir = root + "localqwk/";
  InstallDirs.EchoInDir = root + "echomail/in/";
  InstallDirs.EchoUnsecureDir = root + "echomail/in/unsecure/";
  InstallDirs.EchoOutDir = root + "echomail/out/primary/";
}

int CreateInstallDir(std::string_view path, bool automated, std::string& failure) {
  if (IsDirectory(path)) {
    if (automated) return 0;
    failure = "Directory already exists " + std::string(path);
    ReportCause(path, EEXIST);
    return EEXIST;
  }
  const int error = CreatePathTree(path);
  if (error != 0) {
    failure = "Unable to create: " + std::string(path);
    ReportCause(path, error);
  }
  return error;
}

int CreateDirectories(bool automated, std::string& failure) {
  const InstallDirSet& d = InstallDirs;
  const std::string theme = d.ThemeDir.Str();
  const std::string root = d.RootDir.Str();
  const std::string paths[] = {
      root,
      d.DataDir.Str(),
      d.LogsDir.Str(),
      d.MsgBaseDir.Str(),
      d.SemaphoreDir.Str(),
      theme,
      theme + "default/scripts/",
      theme + "default/text/",
      theme + "default/menus/",
      d.LocalQwkDir.Str(),
      root + "docs/",
      root + "files/uploads/",
      d.EchoInDir.Str(),
      d.EchoOutDir.Str(),
      d.EchoUnsecureDir.Str(),
  };
  for (const std::string& path : paths) {
    if (const int error = CreateInstallDir(Bounded(path), automated, failure); error != 0) return error;
  }
  return 0;
}

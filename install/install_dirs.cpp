// The ten directories of an installation and the creation of the directory tree.
#include "install/install_dirs.h"

#include <climits>
#include <unistd.h>

#include "support/strings.h"

InstallDirSet InstallDirs;

std::string WithTrailingSlash(std::string_view text) {
  std::string out = Bounded(text);
  if (out.empty() || out.back() != '/') out.push_back('/');
  return Bounded(out);
}

std::string RerootPath(std::string_view path, std::string_view newRoot) {
  return RerootPath(path, InstallDirs.RootDir, newRoot);
}

std::string RerootPath(std::string_view path, std::string_view oldRoot, std::string_view newRoot) {
  // Only a path that lies under the old root moves with it; one the operator pointed elsewhere,
  // even if it contains the old root's text further on, stays where it is.
  if (!path.starts_with(oldRoot)) return std::string(path);
  std::string out(newRoot);
  out.append(path.substr(oldRoot.size()));
  return Bounded(out);
}

namespace {

// The members that always follow the root, in the order they are set, with their path below it.
struct DerivedDir {
  DirString InstallDirSet::*member;
  std::string_view below;
};

constexpr DerivedDir kDerivedDirs[] = {
    {&InstallDirSet::SemaphoreDir, "semaphore/"},          {&InstallDirSet::LocalQwkDir, "localqwk/"},
    {&InstallDirSet::EchoInDir, "echomail/in/"},           {&InstallDirSet::EchoUnsecureDir, "echomail/in/unsecure/"},
    {&InstallDirSet::EchoOutDir, "echomail/out/primary/"},
};

}  // namespace

void SetDerivedDirs() {
  const std::string& root = InstallDirs.RootDir.Str();
  for (const DerivedDir& derived : kDerivedDirs) InstallDirs.*derived.member = root + std::string(derived.below);
}

std::string AbsoluteDir(std::string_view dir) {
  if (dir.starts_with('/')) return std::string(dir);
  char cwd[PATH_MAX];
  if (::getcwd(cwd, sizeof cwd) == nullptr) return std::string(dir);
  std::string out = cwd;
  if (out.back() != '/') out.push_back('/');
  return out.append(dir);
}

ChosenDirs DirsUnderRoot(const std::string& root) {
  return {.RootDir = root,
          .DataDir = root + "data/",
          .LogsDir = root + "logs/",
          .MsgBaseDir = root + "msgs/",
          .ThemeDir = root + "themes/"};
}

std::string FirstOverlongDir(const ChosenDirs& dirs) {
  for (const std::string* dir : {&dirs.RootDir, &dirs.DataDir, &dirs.LogsDir, &dirs.MsgBaseDir, &dirs.ThemeDir}) {
    if (dir->size() > kDirCapacity) return *dir;
  }
  for (const DerivedDir& derived : kDerivedDirs) {
    if (dirs.RootDir.size() + derived.below.size() > kDirCapacity) return dirs.RootDir + std::string(derived.below);
  }
  return {};
}

Failure OverlongDirFailure(std::string_view dir) {
  return WithMessage(Fail(kDirectoryTooLong, std::string(dir), InParentheses(std::to_string(dir.size()))),
                     std::string(kOverlongDirText) + " " + std::string(dir));
}

void StoreChosenDirs(const ChosenDirs& dirs) {
  InstallDirSet& d = InstallDirs;
  d.RootDir = dirs.RootDir;
  d.DataDir = dirs.DataDir;
  d.LogsDir = dirs.LogsDir;
  d.MsgBaseDir = dirs.MsgBaseDir;
  d.ThemeDir = dirs.ThemeDir;
  SetDerivedDirs();
}

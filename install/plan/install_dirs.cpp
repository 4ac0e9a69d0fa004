// The routines the front ends fill the chosen directories with.
#include "install/plan/install_dirs.h"

#include <climits>
#include <unistd.h>

#include "support/strings.h"

std::string WithTrailingSlash(std::string_view text) {
  std::string out = Bounded(text);
  if (out.empty() || out.back() != '/') out.push_back('/');
  return Bounded(out);
}

std::string EndInSlash(std::string_view dir) {
  std::string out(dir);
  if (out.empty() || out.back() != '/') out.push_back('/');
  return out;
}

std::string RerootPath(std::string_view path, std::string_view oldRoot, std::string_view newRoot) {
  // Only a path that lies under the old root moves with it; one the operator pointed elsewhere,
  // even if it contains the old root's text further on, stays where it is.
  if (!path.starts_with(oldRoot)) return std::string(path);
  std::string out(newRoot);
  out.append(path.substr(oldRoot.size()));
  return Bounded(out);
}

std::string AbsoluteDir(std::string_view dir) {
  if (dir.starts_with('/')) return std::string(dir);
  char cwd[PATH_MAX];
  if (::getcwd(cwd, sizeof cwd) == nullptr) return std::string(dir);
  std::string out = cwd;
  if (out.back() != '/') out.push_back('/');
  return out.append(dir);
}

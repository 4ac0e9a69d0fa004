// Open directories, reached as the operator named them or component by component below them.
#include "support/directory.h"

#include <cerrno>
#include <climits>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr int kDirFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;

// The components of a relative path, without empty ones (a doubled '/').
std::vector<std::string> Components(std::string_view path) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) slash = path.size();
    if (slash > start) parts.emplace_back(path.substr(start, slash - start));
    start = slash + 1;
  }
  return parts;
}

std::string WithSlash(std::string path) {
  if (!path.empty() && path.back() != '/') path.push_back('/');
  return path;
}

// A path as a cause names it: without its final separators, unless it is only separators.
std::string Shown(std::string_view path) {
  const std::size_t end = path.find_last_not_of('/');
  return std::string(end == std::string_view::npos ? path : path.substr(0, end + 1));
}

// The most links one lookup follows, as the kernel's own limit (ELOOP beyond it).
constexpr int kMaxLinks = 40;

Failure Resolve(int dir, std::string_view path, const std::string* shownAs, int& links, UniqueFd& out);

// What stands at `name` in `dir` when it cannot be opened as a directory without following a link:
// a trusted link is followed (its target taken from the link itself, so that it cannot be swapped
// between the look and the use), and a directory that has come there since the first look (a swap) is
// taken as found, reached without a link; anything else is refused.
Failure FollowTrustedLink(int dir, const std::string& name, const std::string& shown, int& links, UniqueFd& out) {
  UniqueFd link(::openat(dir, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  if (!link.Valid()) return Fail(errno, shown);
  struct stat st {};
  if (::fstat(link.Get(), &st) != 0) return Fail(errno, shown);
  if (S_ISDIR(st.st_mode)) {
    out = std::move(link);
    return {};
  }
  if (!S_ISLNK(st.st_mode)) return Fail(kNotADirectory, shown);
  if (!TrustedOwner(st.st_uid)) return Fail(kForeignSymbolicLink, shown);
  if (++links > kMaxLinks) return Fail(ELOOP, shown);
  char target[PATH_MAX];
  const ssize_t length = ::readlinkat(link.Get(), "", target, sizeof target - 1);
  if (length < 0) return Fail(errno, shown);
  target[length] = '\0';
  // The link's owner chose its target: it is resolved as a named path is, its own links under the
  // same rule, and a failure on the way names this link.
  const Failure f = Resolve(dir, target, &shown, links, out);
  if (f.code == ENOTDIR) return Fail(kNotADirectory, shown);
  return f;
}

// Opens the component `name` of `dir` as a directory.
Failure OpenComponent(int dir, const std::string& name, const std::string& shown, int& links, UniqueFd& out) {
  out.Reset(::openat(dir, name.c_str(), kDirFlags | O_NOFOLLOW));
  if (out.Valid()) return {};
  if (errno != ENOTDIR && errno != ELOOP) return Fail(errno, shown);
  return FollowTrustedLink(dir, name, shown, links, out);
}

Failure OpenComponent(int dir, const std::string& name, const std::string& shown, UniqueFd& out) {
  int links = 0;
  return OpenComponent(dir, name, shown, links, out);
}

// Opens the directory `path` names, from "/" when it is absolute, else from `dir` (AT_FDCWD: the
// working directory), one component at a time: "." stays, ".." goes up (never a link), any other
// component is opened without following a link unless it is a trusted one. A failure names the
// component it happened at, as the path gives it, or `shownAs` when given.
Failure Resolve(int dir, std::string_view path, const std::string* shownAs, int& links, UniqueFd& out) {
  UniqueFd current(path.starts_with('/') ? ::open("/", kDirFlags)
                   : dir == AT_FDCWD     ? ::open(".", kDirFlags)
                                         : ::fcntl(dir, F_DUPFD_CLOEXEC, 0));
  if (!current.Valid()) return Fail(errno, shownAs != nullptr ? *shownAs : std::string(path));
  std::size_t start = 0;
  while (start < path.size()) {
    std::size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) slash = path.size();
    const std::string name(path.substr(start, slash - start));
    const std::string shown = shownAs != nullptr ? *shownAs : std::string(path.substr(0, slash));
    start = slash + 1;
    if (name.empty() || name == ".") continue;
    UniqueFd next;
    if (name == "..") {
      next.Reset(::openat(current.Get(), "..", kDirFlags));
      if (!next.Valid()) return Fail(errno, shown);
    } else if (Failure f = OpenComponent(current.Get(), name, shown, links, next); f) {
      return f;
    }
    current = std::move(next);
  }
  out = std::move(current);
  return {};
}

// Makes the component `name` of `dir` when it is absent and opens it; `madeHere` tells whether this
// call made it.
Failure MakeComponent(int dir, const std::string& name, const std::string& shown, const CreatedDirs* made,
                      bool& madeHere, UniqueFd& out) {
  struct stat st {};
  if (made != nullptr && made->Announcing() && ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 &&
      errno == ENOENT) {
    made->Announce(shown + "/");
  }
  madeHere = ::mkdirat(dir, name.c_str(), 0777) == 0;
  if (!madeHere && errno != EEXIST) return Fail(errno, shown);
  // Made here or found, it is opened the same careful way: what stands there now may not be what
  // was made a moment ago.
  if (Failure f = OpenComponent(dir, name, shown, out); f) return f;
  struct stat parent {};
  if (madeHere && made != nullptr && made->InheritsOwners() && ::fstat(dir, &parent) == 0 &&
      parent.st_uid != ::geteuid()) {
    // Through the descriptor just opened: the very directory made. A change refused costs nothing
    // but the owner.
    (void)::fchownat(out.Get(), "", parent.st_uid, parent.st_gid, AT_EMPTY_PATH);
  }
  return {};
}

// What a walk does with the components below its base.
enum class WalkMode {
  kOpen,   // opens each; an absent one fails
  kMake,   // makes each absent one
  kProbe,  // opens what exists and checks that the first absent one could be made
};

// Whether this process may make a directory in `dir`, as far as permissions and the mount tell.
Failure CanMakeIn(int dir, const std::string& shown) {
  if (::faccessat(dir, ".", W_OK | X_OK, AT_EACCESS) != 0) return Fail(errno, shown);
  return {};
}

// Walks the components below `base` the given way.
Failure Walk(const Directory& base, std::string_view relative, WalkMode mode, ExistingDir last, CreatedDirs* made,
             Directory* out) {
  const std::vector<std::string> parts = Components(relative);
  std::string shown = base.Path();
  // The base itself as the last directory: it exists, so it cannot be new.
  if (parts.empty() && mode != WalkMode::kOpen && last == ExistingDir::kRefused) {
    return Fail(kAlreadyExists, Shown(shown));
  }
  UniqueFd current(::fcntl(base.Fd(), F_DUPFD_CLOEXEC, 0));
  if (!current.Valid()) return Fail(errno, shown);
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const std::string& name = parts[i];
    const std::string componentPath = shown + name;
    UniqueFd next;
    bool madeHere = false;
    Failure failure = mode == WalkMode::kMake ? MakeComponent(current.Get(), name, componentPath, made, madeHere, next)
                                              : OpenComponent(current.Get(), name, componentPath, next);
    if (mode == WalkMode::kProbe && failure.code == ENOENT) {
      return CanMakeIn(current.Get(), Shown(shown.empty() ? std::string(".") : shown));
    }
    if (failure) return failure;
    if (madeHere && made != nullptr) {
      UniqueFd parent(::fcntl(current.Get(), F_DUPFD_CLOEXEC, 0));
      if (parent.Valid()) made->Add(Directory(std::move(parent), shown), name);
    }
    if (mode != WalkMode::kOpen && i + 1 == parts.size() && last == ExistingDir::kRefused && !madeHere) {
      return Fail(kAlreadyExists, componentPath);
    }
    current = std::move(next);
    shown = componentPath + "/";
  }
  if (out != nullptr) *out = Directory(std::move(current), shown);
  return {};
}

// The deepest part of a named path that exists, opened as given, and where the rest begins.
Failure ExistingPart(const std::string& full, Directory& start, std::size_t& end) {
  end = full.size();
  for (;;) {
    const std::string prefix = full.substr(0, end);
    // Nothing of a relative path exists yet: it starts in the working directory.
    if (prefix.empty()) return OpenNamedDir("", start);
    const Failure f = OpenNamedDir(prefix, start);
    if (!f) return {};
    if (f.code != ENOENT && f.code != kNotADirectory) return f;
    // Absent, or a file on the way: go up to the part that exists. Making the rest from there meets
    // the file in the way at its own name.
    std::size_t slash = prefix.find_last_not_of('/');
    slash = slash == std::string::npos ? std::string::npos : prefix.rfind('/', slash);
    end = slash == std::string::npos ? 0 : slash + 1;
  }
}

// MakeNamed and ProbeNamed.
Failure WalkNamed(std::string_view path, WalkMode mode, ExistingDir last, CreatedDirs* made, Directory* out) {
  const std::string full = WithSlash(std::string(path));
  Directory start;
  std::size_t end = 0;
  if (const Failure f = ExistingPart(full, start, end); f) return f;
  if (end == full.size()) {
    if (last == ExistingDir::kRefused) return Fail(kAlreadyExists, Shown(full));
    if (out != nullptr) *out = std::move(start);
    return {};
  }
  // The directories below the existing part are this run's own: made and entered one by one.
  return Walk(start, std::string_view(full).substr(end), mode, last, made, out);
}

}  // namespace

Directory Directory::Duplicate() const {
  Directory copy(UniqueFd(fd_.Valid() ? ::fcntl(fd_.Get(), F_DUPFD_CLOEXEC, 0) : -1), path_);
  return copy;
}

void CreatedDirs::RemoveAll() {
  for (auto made = made_.rbegin(); made != made_.rend(); ++made) {
    // A directory something was put into since is not this run's to take away.
    (void)::unlinkat(made->parent.Fd(), made->name.c_str(), AT_REMOVEDIR);
  }
  made_.clear();
}

bool TrustedOwner(uid_t owner) { return owner == 0 || owner == ::geteuid(); }

bool IsPlainRelative(std::string_view relative) {
  if (relative.empty() || relative.front() == '/') return false;
  std::size_t start = 0;
  while (start < relative.size()) {
    std::size_t slash = relative.find('/', start);
    if (slash == std::string_view::npos) slash = relative.size();
    const std::string_view part = relative.substr(start, slash - start);
    if (part.empty() || part == "." || part == "..") return false;
    start = slash + 1;
  }
  return true;
}

Failure OpenNamedDir(std::string_view path, Directory& out) {
  int links = 0;
  UniqueFd fd;
  if (const Failure f = Resolve(AT_FDCWD, path.empty() ? std::string_view(".") : path, nullptr, links, fd); f) {
    // A foreign link is named itself; anything else that stops the path names the whole path.
    if (f.code == kForeignSymbolicLink) return f;
    return Fail(f.code == ENOTDIR ? kNotADirectory : f.code, Shown(path));
  }
  out = Directory(std::move(fd), path.empty() ? std::string() : WithSlash(std::string(path)));
  return {};
}

Failure OpenBelow(const Directory& base, std::string_view relative, Directory& out) {
  return Walk(base, relative, WalkMode::kOpen, ExistingDir::kAccepted, nullptr, &out);
}

Failure MakeBelow(const Directory& base, std::string_view relative, ExistingDir last, CreatedDirs& made,
                  Directory& out) {
  return Walk(base, relative, WalkMode::kMake, last, &made, &out);
}

Failure ProbeBelow(const Directory& base, std::string_view relative, ExistingDir last) {
  return Walk(base, relative, WalkMode::kProbe, last, nullptr, nullptr);
}

Failure MakeNamed(std::string_view path, ExistingDir last, CreatedDirs& made, Directory& out) {
  return WalkNamed(path, WalkMode::kMake, last, &made, &out);
}

Failure ProbeNamed(std::string_view path, ExistingDir last) {
  return WalkNamed(path, WalkMode::kProbe, last, nullptr, nullptr);
}

bool ListNames(int dir, std::vector<std::string>& names, bool directoriesOnly) {
  names.clear();
  // A descriptor of its own: `dir` may only name the directory, and its position stays.
  const int fd = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* listing = fd < 0 ? nullptr : ::fdopendir(fd);
  if (listing == nullptr) {
    if (fd >= 0) ::close(fd);
    return false;
  }
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(listing);
    if (entry == nullptr) break;
    const std::string_view name = entry->d_name;
    if (name == "." || name == ".." || (directoriesOnly && entry->d_type != DT_DIR)) continue;
    names.emplace_back(name);
  }
  const bool whole = errno == 0;
  ::closedir(listing);
  return whole;
}

// File and directory routines of the install code.
#include "support/files.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/io.h"
#include "support/replacement_file.h"
#include "support/strings.h"
#include "support/unique_fd.h"

namespace {

// Paths are bounded strings: a longer argument is cut on entry.
std::string PathArg(std::string_view path) { return Bounded(path); }

// The time a DOS time stamp keeps of t: local time, even seconds, years 1980 to 2107.
time_t DosRoundedTime(time_t t) {
  tm local{};
  if (::localtime_r(&t, &local) == nullptr) return t;
  if (local.tm_year < 80) {
    local = tm{};
    local.tm_year = 80;
    local.tm_mday = 1;
  } else if (local.tm_year > 207) {
    local = tm{};
    local.tm_year = 207;
    local.tm_mon = 11;
    local.tm_mday = 31;
    local.tm_hour = 23;
    local.tm_min = 59;
    local.tm_sec = 58;
  }
  local.tm_sec &= ~1;
  local.tm_isdst = -1;
  return ::mktime(&local);
}

}  // namespace

std::string_view ErrorReason(int error) {
  if (error == kNotRegularFile) return "not a regular file";
  return ::strerror(error);
}

int OpenRegularFile(std::string_view path, ReadAccess access, UniqueFd& fd, struct stat* info) {
  const std::string name(path);
  int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
  if (access == ReadAccess::kOwnFileOnly) flags |= O_NOFOLLOW;
  UniqueFd opened(::open(name.c_str(), flags));
  if (!opened.Valid()) return errno;
  struct stat st {};
  if (::fstat(opened.Get(), &st) != 0) return errno;
  if (S_ISDIR(st.st_mode)) return EISDIR;
  if (!S_ISREG(st.st_mode)) return kNotRegularFile;
  if (access == ReadAccess::kOwnFileOnly && st.st_nlink != 1) return EMLINK;
  if (info != nullptr) *info = st;
  fd = std::move(opened);
  return 0;
}

int DuplicateFile(std::string_view source, std::string_view destination, bool keepTime) {
  const std::string from = PathArg(source);
  const std::string to = PathArg(destination);

  // Only read from, so a readable file that is not writable can be copied. A pipe or a device
  // (a link to /dev/zero) is no document: waiting on it or copying it without end helps no one.
  UniqueFd in;
  struct stat st {};
  if (const int error = OpenRegularFile(from, ReadAccess::kFollowLinks, in, &st); error != 0) return error;
  struct stat dest {};
  if (::stat(to.c_str(), &dest) == 0 && dest.st_dev == st.st_dev && dest.st_ino == st.st_ino) {
    return 0;  // one file under two names: copying it onto itself would destroy it
  }

  ReplacementFile out;
  if (const int error = out.Create(to); error != 0) return error;

  const int error = ReadToEnd(
      in.Get(), [&](const char* data, std::size_t count) { return WriteAll(out.Fd(), data, count) ? 0 : errno; });
  if (error != 0) return error;  // a read error too is a failed copy, not the end of the source

  if (keepTime) {
    timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_NOW;
    times[1].tv_sec = DosRoundedTime(st.st_mtim.tv_sec);
    times[1].tv_nsec = 0;
    (void)::futimens(out.Fd(), times);  // a time stamp is a convenience, not a reason to fail
  }
  return out.Commit();
}

int RenameReplacing(std::string_view source, std::string_view destination) {
  const std::string from = PathArg(source);
  const std::string to = PathArg(destination);
  // rename(2) replaces the destination atomically; deleting it first would lose it when the source is missing.
  if (::rename(from.c_str(), to.c_str()) == 0) return 0;
  return errno;
}

int RemoveFile(std::string_view path) {
  const std::string name = PathArg(path);
  return ::unlink(name.c_str()) == 0 ? 0 : errno;
}

bool SameFile(std::string_view a, std::string_view b) {
  struct stat sa {};
  struct stat sb {};
  const std::string pa(a), pb(b);
  return ::stat(pa.c_str(), &sa) == 0 && ::stat(pb.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

int MoveFile(std::string_view source, std::string_view destination) {
  const std::string from = PathArg(source);
  const std::string to = PathArg(destination);
  if (SameFile(from, to)) return 0;
  if (RenameReplacing(from, to) == 0) return 0;
  if (const int error = DuplicateFile(from, to, true); error != 0) return error;
  (void)RemoveFile(from);  // the file stands at the destination: moved, even if the source stays
  return 0;
}

std::string AddTrailingSeparator(std::string_view path) {
  std::string out = PathArg(path);
  if (!out.empty() && (out.back() == '/' || out.back() == '\\')) return out;
  if (out.size() >= kBoundedMax) return out;
  out.push_back('/');
  return out;
}

bool IsDirectory(std::string_view path) {
  std::string name = PathArg(path);
  if (name.empty()) return false;
  while (!name.empty() && name.back() == '/') name.pop_back();
  name += "/.";
  struct stat st {};
  return ::stat(name.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

namespace {

// CreatePathTree; with lastMustBeNew, the last directory on the way is refused (EEXIST) when it
// exists, whoever made it.
int CreateTree(std::string_view path, bool lastMustBeNew) {
  std::string rest = AddTrailingSeparator(path);
  if (IsDirectory(rest)) return lastMustBeNew ? EEXIST : 0;
  std::string built;
  for (std::size_t slash = rest.find('/'); slash != std::string::npos; slash = rest.find('/')) {
    built.append(rest, 0, slash + 1);
    rest.erase(0, slash + 1);
    // The one that must be new is made without a look first: only mkdir(2) itself can tell.
    const bool mustMake = lastMustBeNew && rest.find('/') == std::string::npos;
    if (!mustMake && IsDirectory(built)) continue;
    if (::mkdir(built.c_str(), 0777) == 0) continue;
    const int error = errno;
    // Another process (a second install into the same root) made it since the look: it is there,
    // as wanted.
    if (error == EEXIST && !mustMake && IsDirectory(built)) continue;
    return error;
  }
  return 0;
}

}  // namespace

int CreatePathTree(std::string_view path) { return CreateTree(path, false); }

int CreateNewPathTree(std::string_view path) { return CreateTree(path, true); }

std::string NormalizeDirPath(std::string_view path) {
  std::string out(path);
  if (out.empty()) return out;
  if (out.back() != '/' && out.back() != '\\') out.push_back('/');
  return ReplaceAll(out, "\\", "/");
}

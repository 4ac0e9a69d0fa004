// A scoped temporary directory for tests that touch the file system.
#include "tests/harness/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "support/io.h"
#include "support/unique_fd.h"

// Gives each test a fresh directory that is removed with its object, and offers helpers to write,
// read and list files. ListTree and TreeSnapshot share one path: CollectTree gathers relative
// paths, SkipTopLevel drops the excluded entry, and sorting makes the text independent of the
// order readdir returns, so that results can be compared as strings.
TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/installer-test-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) {
    ADD_FAILURE() << "mkdtemp failed";
  }
  path_ = pattern;
}

namespace {

// nftw stops at the first nonzero return, hence the constant 0.
int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) {
  // Make read-only directories writable again so that their entries can go.
  ::chmod(path, 0700);
  (void)::remove(path);  // an entry that cannot go does not stop the walk
  return 0;
}

}  // namespace

// FTW_DEPTH hands over a directory after its contents, since remove() takes only empty ones;
// FTW_PHYS keeps the walk from descending through links.
TempDir::~TempDir() {
  if (path_.empty()) return;
  ::chmod(path_.c_str(), 0700);
  ::nftw(path_.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
}

std::string TempDir::operator/(std::string_view relative) const { return path_ + "/" + std::string(relative); }

// A failed ASSERT leaves only this function, so the caller carries on unless it checks. An
// existing file is emptied but keeps its mode; a new one gets 0666 less the umask.
void WriteFileOrFail(const std::string& path, std::string_view content) {
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  ASSERT_TRUE(fd.Valid()) << "cannot create " << path;
  ASSERT_TRUE(WriteAll(fd.Get(), content.data(), content.size())) << "cannot write " << path;
}

std::string ReadFileOrFail(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.Valid()) {
    ADD_FAILURE() << "cannot open " << path;
    return {};
  }
  std::string out;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ReadFull(fd.Get(), buffer, sizeof buffer);
    if (n < 0) {
      ADD_FAILURE() << "cannot read " << path;
      return out;
    }
    out.append(buffer, static_cast<std::size_t>(n));
    // A short count marks the end of the file: 70000 bytes come as 65536 and 4464, while exactly
    // 65536 take a second read that returns 0.
    if (n < static_cast<ssize_t>(sizeof buffer)) return out;
  }
}

bool FileExists(const std::string& path) {
  struct stat st {};
  // lstat looks at the link itself, so a dangling link counts as existing.
  return ::lstat(path.c_str(), &st) == 0;
}

namespace {

// `relative` is empty or ends in '/', so names can be appended directly. A directory that cannot
// be opened adds nothing below its own entry, and a link to a directory is listed as a plain
// entry.
void CollectTree(const std::string& root, const std::string& relative, std::vector<std::string>& out) {
  DIR* dir = ::opendir((root + "/" + relative).c_str());
  if (dir == nullptr) return;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    const std::string path = relative + name;
    struct stat st {};
    if (::lstat((root + "/" + path).c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      out.push_back(path + "/");
      CollectTree(root, path + "/", out);
    } else {
      out.push_back(path);
    }
  }
  ::closedir(dir);
}

}  // namespace

namespace {

void SkipTopLevel(std::vector<std::string>& entries, std::string_view skip) {
  if (skip.empty()) return;
  std::erase_if(entries, [&](const std::string& path) {
    // With skip "backup" this drops "backup/" and "backup/x" but keeps "backup2" and "a/backup".
    // The size test comes first so that the index stays within the path.
    return path.starts_with(skip) && (path.size() == skip.size() || path[skip.size()] == '/');
  });
}

}  // namespace

std::string ListTree(const std::string& root, std::string_view skip) {
  std::vector<std::string> entries;
  CollectTree(root, "", entries);
  SkipTopLevel(entries, skip);
  std::sort(entries.begin(), entries.end());
  std::string out;
  for (const std::string& e : entries) out += e + "\n";
  return out;
}

std::string TreeSnapshot(const std::string& root, std::string_view skip) {
  std::vector<std::string> entries;
  CollectTree(root, "", entries);
  SkipTopLevel(entries, skip);
  std::sort(entries.begin(), entries.end());
  std::string out;
  for (const std::string& path : entries) {
    const std::string full = root + "/" + path;
    struct stat st {};
    if (::lstat(full.c_str(), &st) != 0) continue;
    // The mode is written in decimal and includes the file type: a regular file with mode 0644
    // owned by root gives "name 33188 0".
    out += path + " " + std::to_string(st.st_mode) + " " + std::to_string(st.st_uid) + "\n";
    if (S_ISREG(st.st_mode)) out += ReadFileOrFail(full) + "\n";
    if (S_ISLNK(st.st_mode)) {
      char target[4096];
      // readlink adds no terminating null, so the target's length comes from n.
      const ssize_t n = ::readlink(full.c_str(), target, sizeof target);
      if (n > 0) out += "-> " + std::string(target, static_cast<std::size_t>(n)) + "\n";
    }
  }
  return out;
}

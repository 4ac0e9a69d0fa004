// A scoped temporary directory for tests that touch the file system.
#pragma once

#include <string>
#include <string_view>

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // The directory, without a trailing '/'.
  const std::string& Path() const { return path_; }
  // Path() + "/" + relative.
  std::string operator/(std::string_view relative) const;

 private:
  std::string path_;
};

// Small file helpers for tests; each fails the current test on error.
void WriteFileOrFail(const std::string& path, std::string_view content);
std::string ReadFileOrFail(const std::string& path);
bool FileExists(const std::string& path);
// Every file and directory below root, as sorted relative paths (directories end in '/'); a
// top-level entry named `skip` (and what is below it) is left out.
std::string ListTree(const std::string& root, std::string_view skip = {});
// The same with each entry's kind and mode bits, its owner, and each file's contents (a link's
// target; links not followed): two snapshots are equal when nothing below root changed that an
// operator would notice. A top-level entry named `skip` (and what is below it) is left out.
std::string TreeSnapshot(const std::string& root, std::string_view skip = {});

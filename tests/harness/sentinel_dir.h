// A directory outside the installation that no run may reach, and the traces a run could leave
// where it must not: what changed in the sentinel, and hidden temporaries left behind.
#pragma once

#include <string>

#include "tests/harness/temp_dir.h"

// Makes the directory `path` with one file in it, `path`/sentinel, and remembers what it holds.
class SentinelDir {
 public:
  explicit SentinelDir(std::string path);

  const std::string& Path() const { return path_; }
  std::string Snapshot() const { return TreeSnapshot(path_); }
  // Empty while it holds what it held when made; else its listing now.
  std::string Changes() const;

 private:
  std::string path_;
  std::string before_;
};

// The hidden temporaries (".NAME.<pid>.<n>.<n>.part", support/hidden_names.h) anywhere below
// `dir`, links not followed: one path a line.
std::string HiddenTemporariesBelow(const std::string& dir);

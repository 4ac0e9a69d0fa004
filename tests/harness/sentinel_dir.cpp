// A directory outside the installation that no run may reach.
#include "tests/harness/sentinel_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "support/hidden_names.h"
#include "tests/harness/temp_dir.h"

// Records a directory's state at construction so that a test can ask later whether a run touched
// it, and searches any tree for leftover temporaries by parsing the names in its listing. The
// starting snapshot is taken last, once the mode and the sentinel file are in place.
SentinelDir::SentinelDir(std::string path) : path_(std::move(path)) {
  EXPECT_EQ(::mkdir(path_.c_str(), 0755), 0) << path_;
  ::chmod(path_.c_str(), 0755);
  WriteFileOrFail(path_ + "/sentinel", "SENTINEL: outside the tree\n");
  before_ = Snapshot();
}

std::string SentinelDir::Changes() const {
  const std::string now = Snapshot();
  return now == before_ ? std::string() : ListTree(path_);
}

std::string HiddenTemporariesBelow(const std::string& dir) {
  std::string found;
  const std::string listing = ListTree(dir);
  for (std::size_t start = 0, end; (end = listing.find('\n', start)) != std::string::npos; start = end + 1) {
    std::string relative = listing.substr(start, end - start);
    // Directories are listed with a trailing '/'; without removing it, "a/b/" would yield an empty
    // last component instead of "b".
    if (relative.ends_with('/')) relative.pop_back();
    const std::size_t slash = relative.rfind('/');
    std::string_view name;
    pid_t pid = 0;
    if (ParseHiddenName(relative.substr(slash == std::string::npos ? 0 : slash + 1), name, pid)) {
      found += dir + "/" + relative + "\n";
    }
  }
  return found;
}

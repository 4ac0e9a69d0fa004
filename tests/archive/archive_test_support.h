// A temporary directory holding install_data.tav and an empty out/ directory, for the reader's tests.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>
#include <vector>

#include "archive/install_archive.h"
#include "tests/harness/archive_fixture.h"
#include "tests/harness/temp_dir.h"

// The directory at `path`, opened as named.
inline Directory Dir(const std::string& path) {
  Directory dir;
  EXPECT_FALSE(OpenNamedDir(path, dir)) << path;
  return dir;
}

class ArchiveDirTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(::mkdir(Out().c_str(), 0755), 0); }

  std::string ArchivePath() const { return dir_ / "install_data.tav"; }
  std::string Out() const { return dir_ / "out/"; }
  void Write(const std::vector<FixtureEntry>& entries) { WriteTestArchive(ArchivePath(), entries); }
  void WriteBytes(const std::string& bytes) { WriteFileOrFail(ArchivePath(), bytes); }

  // Opens the archive, walks the section and returns the names Next() delivers, skipping each; the
  // code of the walk's Finish() is left in lastEnd_.
  std::vector<std::string> Walk(std::string_view section) {
    std::vector<std::string> names;
    if (reader_.Open(ArchivePath())) {
      ADD_FAILURE() << "the archive does not open";
      return names;
    }
    ArchiveWalk walk(reader_, section);
    while (walk.Next()) {
      names.push_back(walk.Entry().FileName);
      walk.Skip();
    }
    lastEnd_ = walk.Finish().code;
    return names;
  }

  TempDir dir_;
  InstallArchive reader_;
  int lastEnd_ = -1;
};

inline mode_t ModeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

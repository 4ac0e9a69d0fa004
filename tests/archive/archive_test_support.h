// A temporary directory holding install_data.tav and an empty out/ directory, for the reader's tests.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>
#include <vector>

#include "archive/install_archive.h"
#include "tests/harness/archive_fixture.h"
#include "tests/harness/temp_dir.h"

class ArchiveDirTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(::mkdir(Out().c_str(), 0755), 0); }

  std::string Base() const { return dir_ / "install_data"; }
  std::string ArchivePath() const { return Base() + ".tav"; }
  std::string Out() const { return dir_ / "out/"; }
  void Write(const std::vector<FixtureEntry>& entries) { WriteTestArchive(ArchivePath(), entries); }
  void WriteBytes(const std::string& bytes) { WriteFileOrFail(ArchivePath(), bytes); }

  // Opens the archive with the selection and returns the names Next() delivers, skipping each.
  std::vector<std::string> Walk(std::string_view section) {
    std::vector<std::string> names;
    if (reader_.Open(Base(), section) != 0) {
      ADD_FAILURE() << "the archive does not open";
      return names;
    }
    while (reader_.Next()) {
      names.push_back(reader_.Current().FileName);
      reader_.Skip();
    }
    return names;
  }

  TempDir dir_;
  InstallArchive reader_;
};

inline mode_t ModeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

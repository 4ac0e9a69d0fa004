// Writing into a directory that refuses new files: an existing file that may itself be written is
// written in place, as cp does, but only a regular file with no other hard link, reached without a
// link. Everything else fails as before. Shown with install extract, end to end, once with the real
// permissions of another user and once with the fault shim refusing every new file.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "support/file_writes.h"
#include "support/replacement_file.h"
#include "tests/harness/archive_fixture.h"
#include "tests/harness/fault_shim.h"
#include "tests/harness/list_line.h"
#include "tests/harness/run_program.h"
#include "tests/harness/temp_dir.h"

namespace {

struct Outcome {
  ProgramResult result;
  bool mayChangeModes = false;  // the run could change the mode bits of the files it wrote
};

class ClosedDirectoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(::chmod(work.Path().c_str(), 0755), 0);
    WriteTestArchive(work / "install_data.tav", {
                                                    {"tavrin", "#!/bin/sh\n", "ROOT", true},
                                                    {"linked.ans", "new linked", "TEXT"},
                                                    {"aliased.ans", "new aliased", "TEXT"},
                                                    {"fresh.txt", "a new file", "DOCS"},
                                                });
    ASSERT_EQ(::mkdir(out.c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(elsewhere.c_str(), 0777), 0);
    WriteFileOrFail(out + "/tavrin", "an old program, longer than the new one\n");
    WriteFileOrFail(elsewhere + "/other", "the same file under another name");
    ASSERT_EQ(::link((elsewhere + "/other").c_str(), (out + "/linked.ans").c_str()), 0);
    WriteFileOrFail(elsewhere + "/target", "reached through a symbolic link");
    ASSERT_EQ(::symlink((elsewhere + "/target").c_str(), (out + "/aliased.ans").c_str()), 0);
    for (const char* name : {"/tavrin", "/linked.ans"}) ASSERT_EQ(::chmod((out + name).c_str(), 0666), 0);
    ASSERT_EQ(::chmod((elsewhere + "/target").c_str(), 0666), 0);
    ASSERT_EQ(::stat((out + "/tavrin").c_str(), &before), 0);
  }

  // What every run must show, whoever refused the new files.
  void ExpectWrittenInPlaceOnlyWhereAllowed(const Outcome& outcome) {
    const ProgramResult& r = outcome.result;
    const std::string dir = out + "/";
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "\nExtracting Mask: \"*\" to \"" + dir + "\"\n\n" +
                         ExpectedListLine("Extracting: ", dir + "tavrin", "OK") +
                         ExpectedListLine("Extracting: ", dir + "linked.ans", "ERROR") + kExpectedEntryError +
                         ExpectedListLine("Extracting: ", dir + "aliased.ans", "ERROR") + kExpectedEntryError +
                         ExpectedListLine("Extracting: ", dir + "fresh.txt", "ERROR") + kExpectedEntryError +
                         "\nOperations complete\n");
    // The same file, with the new bytes only (cut to their length).
    EXPECT_EQ(ReadFileOrFail(out + "/tavrin"), "#!/bin/sh\n");
    struct stat after {};
    ASSERT_EQ(::stat((out + "/tavrin").c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    const mode_t executable = 0755 & ~FileWrites().Umask();
    EXPECT_EQ(after.st_mode & 07777, outcome.mayChangeModes ? executable : 0666u);
    EXPECT_EQ(ReadFileOrFail(elsewhere + "/other"), "the same file under another name");
    EXPECT_EQ(ReadFileOrFail(elsewhere + "/target"), "reached through a symbolic link");
    EXPECT_EQ(ListTree(out), "aliased.ans\nlinked.ans\ntavrin\n");
  }

  TempDir work;
  const std::string out = work / "out";
  const std::string elsewhere = work / "elsewhere";
  struct stat before {};
};

TEST_F(ClosedDirectoryTest, AnotherUsersDirectory) {
  ASSERT_EQ(::chmod(out.c_str(), 0555), 0);
  Outcome outcome;
  // Root may write into any directory; another user may not.
  if (::geteuid() == 0) {
    outcome.result = RunProgramAs(65534, 65534, InstallBinary(), {"extract", "*", out}, work.Path());
  } else {
    outcome.result = RunProgram(InstallBinary(), {"extract", "*", out}, work.Path());
    outcome.mayChangeModes = true;  // its own file
  }
  ExpectWrittenInPlaceOnlyWhereAllowed(outcome);
}

TEST_F(ClosedDirectoryTest, EveryNewFileRefused) {
  Outcome outcome;
  outcome.result =
      RunProgramWith({.env = FaultShimEnv("no_create")}, InstallBinary(), {"extract", "*", out}, work.Path());
  outcome.mayChangeModes = true;
  ExpectWrittenInPlaceOnlyWhereAllowed(outcome);
}

}  // namespace

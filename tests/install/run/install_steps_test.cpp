// The install run in-process: the operator's line and, with it, the cause of a failure, from the
// checks before anything is made to the sections.
#include "install/run/install_steps.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

#include "archive/install_archive.h"
#include "tests/harness/archive_fixture.h"
#include "tests/harness/temp_dir.h"
#include "tests/install/plan/dirs_fixture.h"

namespace {

// The expected text of Failure::message; code and path carry the specific cause beside it.
constexpr const char* kExtract = "Unable to extract file (disk full or access denied?)";
constexpr const char* kMissing = "Unable to find install_data.tav";

// Runs in a temporary working directory, which holds the archive.
class InstallStepsTest : public ::testing::Test {
 protected:
  // The tests look up install_data.tav by its bare name, so the process has to stand in work_; the
  // old directory is saved first for the way back.
  void SetUp() override {
    ASSERT_NE(::getcwd(old_, sizeof old_), nullptr);
    ASSERT_EQ(::chdir(work_.Path().c_str()), 0);
  }
  // Runs before the members are destroyed, so the process has left the directory by the time work_
  // goes.
  void TearDown() override { ASSERT_EQ(::chdir(old_), 0); }

  TempDir work_;
  // Built from work_, so it must stay declared after it.
  const InstallPlan plan_{DefaultDirsUnder(work_ / "bbs/")};
  char old_[4096] = {};
};

TEST_F(InstallStepsTest, CheckRefusesWhatCannotBeInstalledBeforeAnythingIsMade) {
  const std::string archive = TestArchiveBytes({{"a.txt", "alpha", "TEXT"}, {"b.txt", "bravo", "TEXT"}});
  struct Case {
    const char* what;
    std::string bytes;  // of install_data.tav; empty: there is none
    int code;
    std::string path;  // what the cause names
  };
  // The cut archive lacks the last two of the five bytes of "bravo", so its headers are whole and
  // only the data falls short.
  const Case cases[] = {
      {"no archive", "", ENOENT, "install_data.tav"},
      {"not an archive", "plain text, no header", kNotAnArchive, "install_data.tav"},
      {"data cut short", archive.substr(0, archive.size() - 2), kArchiveDamaged, "install_data.tav"},
      {"an unsafe name", TestArchiveBytes({}) + RawEntry({.name = "../x", .size = 1, .section = "TEXT"}, "x"),
       kUnsafeName, "install_data.tav"},
  };
  // All cases share one directory: without the unlink, an archive from an earlier case could stand
  // in for a missing one.
  for (const Case& c : cases) {
    ::unlink("install_data.tav");
    if (!c.bytes.empty()) WriteFileOrFail(work_ / "install_data.tav", c.bytes);
    InstallRun run(plan_, ExistingDir::kRefused);
    const Failure failure = run.Check();
    EXPECT_EQ(failure.code, c.code) << c.what;
    EXPECT_EQ(failure.path, c.path) << c.what;
    // The operator reads the same line in all four cases; only code and path tell them apart.
    EXPECT_EQ(failure.message, kMissing) << c.what;
  }
  EXPECT_FALSE(FileExists(work_ / "bbs")) << "nothing is made before the checks pass";
}

TEST_F(InstallStepsTest, SectionFailuresCarryTheirCause) {
  WriteTestArchive(work_ / "install_data.tav", {{"a.txt", "alpha", "TEXT"}, {"b.txt", "bravo", "TEXT"}});
  InstallRun run(plan_, ExistingDir::kAccepted);
  // A Failure that tests false means success.
  ASSERT_FALSE(run.Check());
  ASSERT_FALSE(run.CreateDirectories());
  // A directory where the second file belongs.
  ASSERT_EQ(::mkdir((work_ / "bbs/themes/default/text/b.txt").c_str(), 0755), 0);
  // This step writes the TEXT entries: a.txt goes through first, then b.txt meets the directory.
  const Failure failure = run.InstallSection(kInstallSteps[2]);
  EXPECT_EQ(failure.code, EISDIR);
  EXPECT_EQ(failure.path, work_ / "bbs/themes/default/text/b.txt");
  EXPECT_EQ(failure.message, kExtract);
  // The file written before the failure stays.
  EXPECT_EQ(ReadFileOrFail(work_ / "bbs/themes/default/text/a.txt"), "alpha");
  // Finish succeeds even after a failed section, and the archive is closed afterwards.
  EXPECT_FALSE(run.Finish());
  EXPECT_FALSE(run.Archive().IsOpen());
}

}  // namespace

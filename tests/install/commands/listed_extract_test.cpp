// The list line of replace and extract shows outside text with visible escapes: here the data
// directory that replace takes from the installation's tavrin.dat, in the list line and in what
// replace check tells.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "tests/harness/archive_fixture.h"
#include "tests/harness/list_line.h"
#include "tests/harness/run_program.h"
#include "tests/harness/temp_dir.h"
#include "tests/harness/unshowable.h"

namespace {

// An installation in work/bbs/ whose tavrin.dat records a data directory with control characters in
// its name (a real directory), and an archive with prompts.dat; `data` is set to the data directory.
void InstallationWithAnUnsafeDataDirectory(const TempDir& work, std::string& data) {
  const std::string root = work / "bbs/";
  data = root + "data\x1b[2J\r/";
  ASSERT_EQ(::mkdir(root.c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(data.c_str(), 0755), 0);
  std::string config(8192, '\0');
  config[98] = static_cast<char>(data.size());
  config.replace(99, data.size(), data);
  WriteFileOrFail(root + "tavrin.dat", config);
  WriteTestArchive(work / "install_data.tav", {{"prompts.dat", "prompts", "DATA"}});
}

TEST(ListedExtract, ReplaceShowsTheRecordedDataDirectoryEscaped) {
  TempDir work;
  std::string data;
  ASSERT_NO_FATAL_FAILURE(InstallationWithAnUnsafeDataDirectory(work, data));
  const std::string root = work / "bbs/";

  const ProgramResult r = RunProgram(InstallBinary(), {"replace", root}, work.Path());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "\nSearching \"" + root + "\" for files to replace...\n\n" +
                       ExpectedListLine("Replacing: ", root + "data\\033[2J\\015/prompts.dat", "OK") +
                       "\nOperations complete\n\n");
  EXPECT_EQ(ReadFileOrFail(data + "prompts.dat"), "prompts") << "the file still goes where the record says";
}

// What replace check tells of the recorded directory and of the files there is made visible too.
TEST(ListedExtract, ReplaceCheckShowsTheRecordedDataDirectoryEscaped) {
  TempDir work;
  std::string data;
  ASSERT_NO_FATAL_FAILURE(InstallationWithAnUnsafeDataDirectory(work, data));
  const std::string root = work / "bbs/";
  WriteFileOrFail(data + "prompts.dat", "older prompts");

  const ProgramResult r = RunProgram(InstallBinary(), {"replace", root, "check"}, work.Path());
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string shownData = root + "data\\033[2J\\015/";
  EXPECT_NE(r.out.find("Data directory: " + shownData + " (as recorded)\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Reset to the release's; yours kept in backup/: " + shownData + "prompts.dat (other bytes)\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(FirstUnshowable(r.out, "\n"), std::string::npos) << r.out;
  EXPECT_EQ(ReadFileOrFail(data + "prompts.dat"), "older prompts");
  // The porcelain form too: its escapes, the tab between fields and the line end, nothing else.
  const ProgramResult porcelain = RunProgram(InstallBinary(), {"replace", root, "check", "porcelain"}, work.Path());
  EXPECT_EQ(porcelain.status, 0) << porcelain.err;
  EXPECT_NE(porcelain.out.find("\nreplace\t" + shownData + "prompts.dat\t"), std::string::npos) << porcelain.out;
  EXPECT_EQ(FirstUnshowable(porcelain.out, "\t\n"), std::string::npos) << porcelain.out;
}

}  // namespace

// The list line of replace and extract shows outside text with visible escapes: here the data
// directory that replace takes from the installation's tavrin.dat.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "tests/harness/archive_fixture.h"
#include "tests/harness/list_line.h"
#include "tests/harness/run_program.h"
#include "tests/harness/temp_dir.h"

namespace {

TEST(ListedExtract, ReplaceShowsTheRecordedDataDirectoryEscaped) {
  TempDir work;
  const std::string root = work / "bbs/";
  const std::string data = root + "data\x1b[2J\r/";  // a real directory, with control characters in its name
  ASSERT_EQ(::mkdir(root.c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(data.c_str(), 0755), 0);
  std::string config(8192, '\0');
  config[98] = static_cast<char>(data.size());
  config.replace(99, data.size(), data);
  WriteFileOrFail(root + "tavrin.dat", config);
  WriteTestArchive(work / "install_data.tav", {{"prompts.dat", "prompts", "DATA"}});

  const ProgramResult r = RunProgram(InstallBinary(), {"replace", root}, work.Path());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "\nSearching \"" + root + "\" for files to replace...\n\n" +
                       ExpectedListLine("Replacing: ", root + "data\\033[2J\\015/prompts.dat", "OK") +
                       "\nOperations complete\n\n");
  EXPECT_EQ(ReadFileOrFail(data + "prompts.dat"), "prompts") << "the file still goes where the record says";
}

}  // namespace

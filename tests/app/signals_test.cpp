// Signals that would end an install halfway: a closed standard output (install auto ROOT | head -1)
// and a file-size limit. Both must fail like any failed write, through the normal path and status.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "tests/harness/archive_fixture.h"
#include "tests/harness/list_line.h"
#include "tests/harness/run_program.h"
#include "tests/harness/temp_dir.h"

namespace {

// Nobody reads standard output any more: the install still runs to its end, with status 0.
TEST(Signals, ClosedStandardOutputNeverStopsAnInstall) {
  TempDir work;
  WriteTestArchive(work / "install_data.tav", ReleasePackage());
  const ProgramResult autoRun =
      RunProgramWith({.closedStdout = true}, InstallBinary(), {"auto", work / "bbs"}, work.Path());
  EXPECT_EQ(autoRun.status, 0) << "128 + 13 would be SIGPIPE";
  EXPECT_EQ(autoRun.err, "");
  EXPECT_EQ(ReadFileOrFail(work / "bbs/docs/guide.txt"), "guide\n") << "the last section is in place";
  const std::string config = ReadFileOrFail(work / "bbs/tavrin.dat");
  EXPECT_EQ(config.substr(18, static_cast<unsigned char>(config[17])), work / "bbs/") << "the data files updated";

  ASSERT_EQ(::mkdir((work / "out").c_str(), 0755), 0);
  const ProgramResult extract =
      RunProgramWith({.closedStdout = true}, InstallBinary(), {"extract", "*", "out"}, work.Path());
  EXPECT_EQ(extract.status, 0);
  EXPECT_EQ(ListTree(work / "out"),
            "fbases.dat\nguide.txt\nlogon.ans\nmain.mnu\nmbases.dat\nnewuser.tps\nprompts.dat\ntavrin.dat\n"
            "tavsrv\ntheme.ini\n");
}

// Over the limit a write fails with EFBIG: the entry ends in ERROR with its cause, nothing of it is
// left, and the entries after it are written (by the in-kernel copy, the splice pipe and the buffer
// alike: the entries are small, medium and large).
TEST(Signals, FileSizeLimitFailsTheWriteNotTheProcess) {
  TempDir work;
  WriteTestArchive(work / "install_data.tav", {{"small", PatternData(1000, 1), "ROOT"},
                                               {"medium", PatternData(60000, 2), "ROOT"},
                                               {"large", PatternData(200000, 3), "ROOT"},
                                               {"after", "after", "ROOT"}});
  ASSERT_EQ(::mkdir((work / "out").c_str(), 0755), 0);
  const ProgramResult r =
      RunProgramWith({.fileSizeLimit = 50000}, InstallBinary(), {"extract", "*", "out"}, work.Path());
  EXPECT_EQ(r.status, 1) << "128 + 25 would be SIGXFSZ";
  EXPECT_EQ(r.out, "\nExtracting Mask: \"*\" to \"out/\"\n\n" + ExpectedListLine("Extracting: ", "out/small", "OK") +
                       ExpectedListLine("Extracting: ", "out/medium", "ERROR") + kExpectedEntryError +
                       ExpectedListLine("Extracting: ", "out/large", "ERROR") + kExpectedEntryError +
                       ExpectedListLine("Extracting: ", "out/after", "OK") + "\nOperations complete\n");
  EXPECT_EQ(r.err, "install: out/medium: File too large\ninstall: out/large: File too large\n");
  EXPECT_EQ(ListTree(work / "out"), "after\nsmall\n");
  EXPECT_EQ(ReadFileOrFail(work / "out/small"), PatternData(1000, 1));

  // The automated install stops at the entry like at a full disk.
  WriteTestArchive(work / "install_data.tav", ReleasePackage());
  const ProgramResult limited =
      RunProgramWith({.fileSizeLimit = 4096}, InstallBinary(), {"auto", work / "bbs2"}, work.Path());
  EXPECT_EQ(limited.status, 1);
  EXPECT_EQ(limited.out, "\nTavrin automated installation\n\nBase directory: " + work / "bbs2/" +
                             "\n\nExtracting: Root files\nUnable to extract file (disk full or access denied?)\n" +
                             "Run undone: the tree is as it was before the run\n");
  EXPECT_EQ(limited.err, "install: " + work / "bbs2/tavrin.dat: File too large\n");
  EXPECT_FALSE(FileExists(work / "bbs2/tavrin.dat"));
}

}  // namespace

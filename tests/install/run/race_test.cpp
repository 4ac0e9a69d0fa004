// Root runs the installer on a tree that another user owns in part, while that user swaps a directory on
// the way with a symbolic link to a directory outside (renameat2(RENAME_EXCHANGE) without a pause, as user
// 65534). Whatever moment each lookup meets, nothing is ever written outside the tree, no hidden temporary
// is left anywhere, and a run either succeeds or fails with the foreign link as its cause. Many runs of
// each command, half of them with the hidden-name way of writing files (no unnamed files), each within a
// time limit; the swaps are counted, so that a run that met no swap cannot pass for one that resisted.
#include <gtest/gtest.h>

#include <iostream>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/harness/archive_fixture.h"
#include "tests/harness/fault_shim.h"
#include "tests/harness/other_user.h"
#include "tests/harness/root_only.h"
#include "tests/harness/run_program.h"
#include "tests/harness/sentinel_dir.h"
#include "tests/harness/temp_dir.h"

namespace {

constexpr int kRuns = 30;
constexpr int kRunLimitMs = 20000;    // a run that takes longer is taken to block
constexpr int kSwapLimitMs = 120000;  // the swapping process ends by itself at the latest then

class RaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) return SkipRootOnly("a process of another user needs root to start it");
    ASSERT_EQ(::chmod(work.Path().c_str(), 0755), 0);
    WriteTestArchive(work / "install_data.tav", ReleasePackage());
    WriteFileOrFail(work / "whatsnew.txt", "news\n");
  }

  void Install(const std::string& root) {
    const ProgramResult r = RunProgram(InstallBinary(), {"auto", root}, work.Path());
    ASSERT_EQ(r.status, 0) << r.out << r.err;
  }

  // Gives `dir` to the other user, who puts his link `name`.x to the sentinel beside `name` and then
  // swaps the two without end, while root runs the program with `args` again and again.
  void Race(const std::string& dir, const std::string& name, const std::vector<std::string>& args,
            const std::string& successTail) {
    ASSERT_EQ(::chown(dir.c_str(), kOtherUser, kOtherUser), 0);
    ASSERT_TRUE(PlantLinkAs(kOtherUser, sentinel.Path(), dir + "/" + name + ".x"));
    NameSwapper swapper(kOtherUser, dir, name, name + ".x", kSwapLimitMs);
    ASSERT_TRUE(swapper.Started()) << "the other user's process does not swap";
    int succeeded = 0, refused = 0, runsWithSwaps = 0;
    std::uint64_t swapsDuringRuns = 0;
    for (int run = 0; run < kRuns; ++run) {
      SCOPED_TRACE("run " + std::to_string(run));
      RunOptions options{.timeoutMs = kRunLimitMs};
      if (run % 2 == 1) options.env = FaultShimEnv("no_tmpfile");  // hidden names instead of unnamed files
      const std::uint64_t before = swapper.Swaps();
      const ProgramResult r = RunProgramWith(options, InstallBinary(), args, work.Path());
      const std::uint64_t swaps = swapper.Swaps() - before;
      swapsDuringRuns += swaps;
      runsWithSwaps += swaps > 0 ? 1 : 0;
      EXPECT_FALSE(r.timedOut) << "the program blocked";
      if (r.status == 0) {
        ++succeeded;
        EXPECT_EQ(r.err, "");
        EXPECT_TRUE(r.out.ends_with(successTail)) << r.out;
      } else {
        ++refused;
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(OnlyForeignLinkCauses(r.err)) << r.err;
      }
      ASSERT_EQ(sentinel.Changes(), "") << "written outside the tree in run " << run << "; stderr: " << r.err;
      ASSERT_EQ(HiddenTemporariesBelow(work.Path()), "");
    }
    EXPECT_EQ(swapper.Stop(), 0) << "a swap failed";
    // Not vacuous: the names were swapped while the runs went on, and runs met the link.
    EXPECT_GE(swapsDuringRuns, static_cast<std::uint64_t>(kRuns));
    EXPECT_GE(runsWithSwaps, kRuns / 2);
    EXPECT_GT(refused, 0) << "no run met the link";
    std::cout << "[ swaps    ] " << swapsDuringRuns << " during " << kRuns << " runs (" << runsWithSwaps
              << " with swaps); " << succeeded << " succeeded, " << refused << " refused the link\n";
  }

  TempDir work;
  SentinelDir sentinel{work / "outside"};
};

// The other user owns the root and swaps its themes directory.
TEST_F(RaceTest, AutoOverwriteWhileTheRootsOwnerSwapsThemes) {
  const std::string root = work / "bbs";
  Install(root);
  Race(root, "themes", {"auto", root, "overwrite"}, "\nInstallation complete\n");
}

// The other user owns the themes directory and swaps the default theme.
TEST_F(RaceTest, AutoOverwriteWhileTheThemesOwnerSwapsTheDefaultTheme) {
  const std::string root = work / "bbs";
  Install(root);
  Race(root + "/themes", "default", {"auto", root, "overwrite"}, "\nInstallation complete\n");
}

// The other user owns the default theme and swaps the display directory the files are extracted into.
TEST_F(RaceTest, ExtractWhileTheThemesOwnerSwapsTheDirectory) {
  const std::string root = work / "bbs";
  Install(root);
  Race(root + "/themes/default", "text", {"extract", "*", root + "/themes/default/text"}, "\nOperations complete\n");
}

// The other user owns the directory the installation lies in and swaps the installation.
TEST_F(RaceTest, ReplaceWhileTheParentsOwnerSwapsTheInstallation) {
  const std::string parent = work / "home";
  ASSERT_EQ(::mkdir(parent.c_str(), 0755), 0);
  Install(parent + "/bbs");
  Race(parent, "bbs", {"replace", parent + "/bbs"}, "\nOperations complete\n\n");
}

}  // namespace

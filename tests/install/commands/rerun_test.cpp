// A failed start can simply be run again: for each way auto and replace fail before they have placed
// anything, the disk afterwards is as it was before (names, modes, contents), and once the cause is
// mended the very same command succeeds.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/harness/archive_fixture.h"
#include "tests/harness/run_program.h"
#include "tests/harness/temp_dir.h"
#include "tests/harness/traced_run.h"

namespace {

struct FailurePoint {
  const char* what;
  std::function<void()> spoil;  // makes the command fail
  std::function<void()> mend;   // takes the cause away again
  int status;                   // of the failed run
  std::string out;              // what the failed run ends with (after its heading lines)
};

class RerunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(::chmod(work.Path().c_str(), 0755), 0);
    WriteTestArchive(archive, ReleasePackage());
    good = ReadFileOrFail(archive);
    WriteFileOrFail(work / "whatsnew.txt", "news\n");
  }

  // Runs the command at each failure point: it fails as said and changes nothing; then, mended, the
  // same command succeeds.
  void Expect(const std::vector<std::string>& args, const std::vector<FailurePoint>& points,
              const std::function<ProgramResult(const std::vector<std::string>&)>& run) {
    for (const FailurePoint& p : points) {
      SCOPED_TRACE(p.what);
      p.spoil();
      const std::string before = TreeSnapshot(work.Path());
      const ProgramResult failed = run(args);
      EXPECT_EQ(failed.status, p.status) << failed.out << failed.err;
      EXPECT_TRUE(failed.out.ends_with(p.out)) << failed.out;
      EXPECT_NE(failed.err, "") << "the cause is told";
      EXPECT_EQ(TreeSnapshot(work.Path()), before) << "the failed start changed the disk";
      p.mend();
      const ProgramResult rerun = run(args);
      EXPECT_EQ(rerun.status, 0) << rerun.out << rerun.err;
      undo();
    }
  }

  ProgramResult Run(const std::vector<std::string>& args) { return RunProgram(InstallBinary(), args, work.Path()); }

  TempDir work;
  const std::string archive = work / "install_data.tav";
  const std::string root = work / "srv/new/bbs";
  std::string good;
  std::function<void()> undo = [] {};
};

TEST_F(RerunTest, AutoThatFailsBeforeItPlacesAnythingLeavesTheDiskAsItWas) {
  // Run by another user where the tests run as root: srv/ and closed/ are open to everyone.
  const std::string data = work / "closed/data";
  for (const char* dir : {"srv", "closed"}) {
    ASSERT_EQ(::mkdir((work / dir).c_str(), 0777), 0);
    ASSERT_EQ(::chmod((work / dir).c_str(), 0777), 0);
  }
  undo = [&] { ASSERT_EQ(std::system(("rm -rf '" + work / "srv/new" + "' '" + data + "'").c_str()), 0); };
  const std::vector<FailurePoint> points = {
      {"no archive", [&] { ASSERT_EQ(::unlink(archive.c_str()), 0); }, [&] { WriteFileOrFail(archive, good); }, 1,
       "Unable to find install_data.tav\n"},
      {"a damaged archive", [&] { WriteFileOrFail(archive, good.substr(0, good.size() - 1)); },
       [&] { WriteFileOrFail(archive, good); }, 1, "Unable to find install_data.tav\n"},
      {"a file where a directory of the tree belongs", [&] { WriteFileOrFail(work / "closed/data", "in the way"); },
       [&] { ASSERT_EQ(::unlink(data.c_str()), 0); }, 1, "Unable to create: " + data + "/\n"},
      // Another user may not write into closed/: found before anything is made.
      {"a directory that may not be made", [&] { ASSERT_EQ(::chmod((work / "closed").c_str(), 0555), 0); },
       [&] { ASSERT_EQ(::chmod((work / "closed").c_str(), 0777), 0); }, 1, "Unable to create: " + data + "/\n"},
  };
  Expect({"auto", root, "data=" + data}, points, [&](const std::vector<std::string>& args) {
    return ::geteuid() == 0 ? RunProgramAs(65534, 65534, InstallBinary(), args, work.Path()) : Run(args);
  });
}

// A directory that fails while the tree is being made, after the checks passed (here logs/, made
// after srv/, srv/new/, the root, its backup/ and run folder for the journal, and data/, refused by
// an injected error): what the run made is taken away again.
TEST_F(RerunTest, DirectoriesMadeBeforeAFailureAreTakenAway) {
  if (!StraceRuns()) GTEST_SKIP() << "strace cannot run here";
  const std::vector<std::string> args = {"auto", root};
  const std::string before = TreeSnapshot(work.Path());
  const TracedCall logsMade = {"mkdirat", "", "logs", 1};
  const TempDir traces;  // outside the working directory, which must be as it was
  const ProgramResult failed =
      InstallUnderStrace(StopAt(logsMade, "error=EACCES", traces / "stopped.trace"), args, work.Path());
  ASSERT_EQ(MissedPoint(logsMade, ReadFileOrFail(traces / "stopped.trace")), "") << failed.out << failed.err;
  EXPECT_EQ(failed.status, 1);
  EXPECT_TRUE(failed.out.ends_with("Unable to create: " + root + "/logs/\n")) << failed.out;
  EXPECT_EQ(TreeSnapshot(work.Path()), before) << "srv/, srv/new/, the root and data/ are gone again";
  EXPECT_EQ(Run(args).status, 0);
}

TEST_F(RerunTest, ReplaceThatFailsBeforeItWritesLeavesTheDiskAsItWas) {
  ASSERT_EQ(Run({"auto", root}).status, 0);
  const std::string config = root + "/tavrin.dat";
  const std::string configured = ReadFileOrFail(config);
  const std::vector<FailurePoint> points = {
      {"no archive", [&] { ASSERT_EQ(::unlink(archive.c_str()), 0); }, [&] { WriteFileOrFail(archive, good); }, 1,
       "Unable to open install_data.tav\n"},
      {"not an installation", [&] { ASSERT_EQ(::unlink(config.c_str()), 0); },
       [&] { WriteFileOrFail(config, configured); }, 1, "Unable to find the installation's data directory\n"},
      {"a data directory that is gone",
       [&] { ASSERT_EQ(std::system(("mv '" + root + "/data' '" + root + "/d'").c_str()), 0); },
       [&] { ASSERT_EQ(::rename((root + "/d").c_str(), (root + "/data").c_str()), 0); }, 1,
       "Unable to find the installation's data directory\n"},
  };
  Expect({"replace", root}, points, [&](const std::vector<std::string>& args) { return Run(args); });
}

}  // namespace

// Runs over an edited installation whose writes fail midway (strace makes one chosen system call
// fail with a full disk or an I/O error): each is undone in its own process, or, where the failure
// costs it nothing, ends as a clean run ends.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/harness/archive_fixture.h"
#include "tests/harness/run_program.h"
#include "tests/harness/temp_dir.h"
#include "tests/harness/traced_run.h"

namespace {

// The calls by which a run writes into the tree: the bytes of its files and its journal, the
// modes it gives them, their names, the directories, and the syncs of the journal.
const std::vector<std::string> kWriteCalls = {"write",   "pwrite64", "copy_file_range", "splice", "ftruncate", "fchmod",
                                              "mkdirat", "linkat",   "renameat",        "fsync",  "fdatasync"};

constexpr std::string_view kUndone = "Run undone: the tree is as it was before the run\n";

class InjectedFailureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteTestArchive(work / "install_data.tav", ReleasePackage());
    WriteFileOrFail(work / "whatsnew.txt", "news\n");
    ASSERT_NO_FATAL_FAILURE(InstallEditedRelease(root, work.Path()));
    before = TreeOutsideBackup(root);
  }

  ProgramResult Rollback() { return RunProgram(InstallBinary(), {"rollback", root}, work.Path()); }
  void RemoveBackup() { ASSERT_EQ(std::system(("rm -rf '" + root + "/backup'").c_str()), 0); }

  // A run that failed: status 1, the injected error's words in its cause, the tree as before, and
  // nothing left for install rollback. Once its output says it placed a file (`placed`), it says
  // last that it was undone.
  void ExpectUndone(const ProgramResult& r, int error, const std::string& placed, const std::string& point) {
    EXPECT_EQ(r.status, 1) << point << "\n" << r.out << r.err;
    EXPECT_EQ(TreeDifference(TreeOutsideBackup(root), before), "") << point << "\n" << r.out << r.err;
    if (r.out.find(placed) != std::string::npos) {
      EXPECT_TRUE(r.out.ends_with(kUndone)) << point << "\n" << r.out;
    }
    EXPECT_NE(r.err.find(std::string(": ") + ::strerror(error) + "\n"), std::string::npos) << point << "\n" << r.err;
    const ProgramResult after = Rollback();
    EXPECT_EQ(after.out, "Nothing to roll back in " + root + "/backup/\n") << point << "\n" << after.err;
    EXPECT_EQ(TreeDifference(TreeOutsideBackup(root), before), "") << point << ": after install rollback";
  }

  // A run the failure did not stop: the tree a clean run leaves, and install rollback takes the
  // run back to the tree as before.
  void ExpectAsACleanRun(const ProgramResult& r, const TreeEntries& clean, const std::string& point) {
    EXPECT_EQ(TreeDifference(TreeOutsideBackup(root), clean), "") << point << ": not as a clean run\n"
                                                                  << r.out << r.err;
    const ProgramResult back = Rollback();
    EXPECT_EQ(back.status, 0) << point << "\n" << back.out << back.err;
    EXPECT_EQ(TreeDifference(TreeOutsideBackup(root), before), "") << point << ": rolled back\n"
                                                                   << back.out << back.err;
  }

  TempDir work;
  const std::string root = work / "bbs";
  TreeEntries before;  // the edited installation
};

// auto overwrite and replace over the edited installation, each call of kWriteCalls failing in
// turn (the first, the middle and the last one the whole run makes) with ENOSPC and with EIO. A run
// that fails ends with status 1 and the cause on standard error, and leaves the tree byte for byte
// as it was (contents, modes, owners; backup/ aside): undone, and said so once it had placed a file.
// It leaves no unfinished journal and no finished run behind, so install rollback finds nothing. A
// run the failure does not stop (a line to standard output, the journal's last sync) leaves the tree
// a clean run leaves, and install rollback takes it back as it takes back any run.
TEST_F(InjectedFailureTest, ARunWhoseWriteFailsIsUndoneInItsOwnProcess) {
  if (!StraceRuns()) GTEST_SKIP() << "strace cannot run here, so no call can be made to fail";
  const struct {
    std::vector<std::string> command;
    std::string placed;  // what the run prints once it has placed a file (the edited server)
  } commands[] = {
      {{"auto", root, "overwrite"}, "\nExtracting: Data files\n"},
      {{"replace", root}, " OK\n"},
  };
  const struct {
    const char* name;
    int code;
  } errors[] = {{"ENOSPC", ENOSPC}, {"EIO", EIO}};
  for (const auto& c : commands) {
    // The whole run: the calls it makes and the tree it leaves; then taken back.
    const std::string trace = work / "calls.trace";
    const ProgramResult whole = InstallUnderStrace(TraceOptions(kWriteCalls, trace), c.command, work.Path());
    ASSERT_EQ(whole.status, 0) << whole.out << whole.err;
    const TreeEntries clean = TreeOutsideBackup(root);
    ASSERT_NE(TreeDifference(clean, before), "") << "the run replaces the edited files";
    const TracedCalls calls = ReadTracedCalls(ReadFileOrFail(trace), kWriteCalls, work.Path());
    ASSERT_GT(calls.count("renameat"), 0u) << ReadFileOrFail(trace);
    ASSERT_EQ(Rollback().status, 0);
    ASSERT_EQ(TreeDifference(TreeOutsideBackup(root), before), "") << "the tree to fail runs on";
    ASSERT_NO_FATAL_FAILURE(RemoveBackup());

    for (const auto& error : errors) {
      for (const auto& [call, made] : calls) {
        const int count = static_cast<int>(made.size());
        for (const int n : FirstMiddleLast(count)) {
          const std::string injected = work / "injected.trace";
          const ProgramResult r = InstallUnderStrace(StopAt(made[n - 1], std::string("error=") + error.name, injected),
                                                     c.command, work.Path());
          const std::string point = c.command[0] + ", " + error.name + " at " + call + " " + std::to_string(n) +
                                    " of " + std::to_string(count) + ": " + made[n - 1].shown;
          ASSERT_EQ(MissedPoint(made[n - 1], ReadFileOrFail(injected)), "") << point << "\n" << r.out << r.err;
          if (r.status == 0) {
            ExpectAsACleanRun(r, clean, point);
          } else {
            ExpectUndone(r, error.code, c.placed, point);
          }
          // The next point starts from the edited installation again, also after a fault above.
          if (TreeDifference(TreeOutsideBackup(root), before) != "") {
            ASSERT_NO_FATAL_FAILURE(InstallEditedRelease(root, work.Path()));
          }
          ASSERT_NO_FATAL_FAILURE(RemoveBackup());
        }
      }
    }
  }
}

}  // namespace

namespace {

// A run that fails after it replaced a program, and whose undoing cannot put the kept program back
// (every rename after the first fails): the undoing does not claim the tree is as it was; it names
// the file it could not put back, which stays kept, and install rollback then gives back the tree
// as before.
TEST_F(InjectedFailureTest, AnUndoThatCannotPutAFileBackSaysSoAndKeepsIt) {
  if (!StraceRuns()) GTEST_SKIP() << "strace cannot run here, so no call can be made to fail";
  const std::vector<std::string> command = {"auto", root, "overwrite"};
  const std::string trace = work / "calls.trace";
  ASSERT_EQ(InstallUnderStrace(TraceOptions({"renameat"}, trace), command, work.Path()).status, 0);
  const TracedCalls calls = ReadTracedCalls(ReadFileOrFail(trace), {"renameat"}, work.Path());
  ASSERT_TRUE(calls.count("renameat") != 0 && calls.at("renameat").size() >= 2) << ReadFileOrFail(trace);
  ASSERT_EQ(Rollback().status, 0);
  ASSERT_EQ(TreeDifference(TreeOutsideBackup(root), before), "");
  ASSERT_NO_FATAL_FAILURE(RemoveBackup());

  // The second file replaced fails to get its name (the traced run's second rename), and so does
  // every rename after it, and every move of the undoing (renameat2, which never replaces a file).
  const TracedCall second = CountedAmongAll(calls.at("renameat"), 2);
  const std::string stopped = work / "stopped.trace";
  const ProgramResult r = InstallUnderStrace({"-y", "-o", stopped, "-e", TraceOption({"renameat", "renameat2"}), "-e",
                                              "inject=renameat:error=EIO:when=2+", "-e", "inject=renameat2:error=EIO"},
                                             command, work.Path());
  ASSERT_EQ(MissedPoint(second, ReadFileOrFail(stopped)), "") << r.out << r.err;
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_EQ(r.out.find(kUndone), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("install: " + root + "/backup/"), std::string::npos) << r.err;
  EXPECT_NE(TreeDifference(TreeOutsideBackup(root), before), "") << "a file stayed kept";
  const ProgramResult back = Rollback();
  EXPECT_EQ(back.status, 0) << back.out << back.err;
  EXPECT_EQ(TreeDifference(TreeOutsideBackup(root), before), "") << back.out << back.err;
}

}  // namespace

// A killed run's long journal is read and undone in system calls that grow with its lines and no
// faster: install rollback over journals of 10,000 and of 100,000 lines, its calls counted by strace.
#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <map>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "install/transaction/journal_entry.h"
#include "support/io.h"
#include "support/unique_fd.h"
#include "tests/harness/archive_fixture.h"
#include "tests/harness/run_folders.h"
#include "tests/harness/run_program.h"
#include "tests/harness/temp_dir.h"
#include "tests/harness/traced_run.h"

namespace {

// The calls that reading a journal and looking at the files it names are made of.
const std::vector<std::string> kCounted = {"read", "openat", "newfstatat", "statx"};

// Of every eight lines, this many name a file or a directory that the undo looks for.
constexpr int kLookedAt = 5;

// Line `i` of the lines added to a killed run's journal of the tree at `root`: about a file or a
// directory that is not there, so that undoing it finds nothing to do.
JournalEntry GhostLine(const std::string& root, int i) {
  JournalEntry e;
  e.name = "ghost-" + std::to_string(i);
  e.id.inode = 1;
  e.id.size = 1;
  e.id.seconds = 1;
  e.id.nanoseconds = 1;
  switch (i % 8) {
    case 0:
      e.kind = JournalKind::kPlacing;
      e.dir = root + "data/";
      break;
    case 1:
      e.kind = JournalKind::kPlaced;
      e.dir = root + "themes/default/";
      break;
    case 2:
      e.kind = JournalKind::kMode;
      e.dir = root;
      e.mode = 04755;
      break;
    case 3:
      e.kind = JournalKind::kMoved;
      e.dir = root + "docs/";
      e.other = root + "msgs/";
      break;
    case 4:
      e.kind = JournalKind::kMaking;
      e.dir = root + e.name + "/";
      e.name.clear();
      break;
    // Lines that give the undo no step to look at.
    case 5:
      e.kind = JournalKind::kWillPlace;
      e.dir = root + "data/";
      break;
    case 6:
      e.kind = JournalKind::kWriting;
      e.dir = root;
      break;
    default:
      e.kind = JournalKind::kGone;
      e.dir = root + "docs/";
      break;
  }
  return e;
}

class JournalLinesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!StraceRuns()) GTEST_SKIP() << "strace cannot run here, so no run can be killed and no call counted";
    ASSERT_EQ(::chmod(work.Path().c_str(), 0755), 0);
    WriteTestArchive(work / "install_data.tav", ReleasePackage());
  }

  // The release installed at `root` and edited; an overwrite killed at its first rename, whose
  // journal then gets `lines` lines more (staying the private file that run made); then install
  // rollback on the tree, under strace -c. The calls the rollback made.
  std::map<std::string, long> RollbackCalls(const std::string& root, int lines) {
    InstallEditedRelease(root, work.Path());
    const std::string before = TreeSnapshot(root, "backup");
    const ProgramResult killed = InstallUnderStrace({"-o", "/dev/null", "-e", "inject=renameat:signal=KILL:when=1"},
                                                    {"auto", root, "overwrite"}, work.Path());
    EXPECT_EQ(killed.status, 128 + SIGKILL) << killed.out << killed.err;
    const std::vector<std::string> runs = RunFolderNames(root);
    if (runs.size() != 2) {
      ADD_FAILURE() << "the fresh install's folder and the killed run's, not " << runs.size();
      return {};
    }
    const std::string journal = root + "/backup/" + runs[1] + "/journal";
    EXPECT_TRUE(HasUnfinishedJournal(root));
    // The root as the journal names it.
    const std::string tree = JournalPath(root);
    std::string more;
    for (int i = 0; i < lines; ++i) more += EntryLine(GhostLine(tree, i)) + "\n";
    {
      const UniqueFd fd(::open(journal.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC));
      EXPECT_TRUE(fd.Valid() && WriteAll(fd.Get(), more.data(), more.size())) << journal;
      struct stat st {};
      EXPECT_TRUE(::fstat(fd.Get(), &st) == 0 && (st.st_mode & 07777) == 0600 && st.st_uid == ::geteuid() &&
                  st.st_nlink == 1)
          << "a journal the program acts on";
    }

    const std::string summary = work / "calls";
    const ProgramResult r = InstallUnderStrace({"-c", "-o", summary, "--seccomp-bpf", "-e", TraceOption(kCounted)},
                                               {"rollback", root}, work.Path());
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out, "Undone: 1 unfinished run\n") << r.err;
    EXPECT_FALSE(HasUnfinishedJournal(root));
    EXPECT_TRUE(TreeSnapshot(root, "backup") == before) << "the killed run undone";
    std::map<std::string, long> calls = SummedCalls(ReadFileOrFail(summary));
    // Every file and directory the lines name was looked for: the whole journal was read.
    const long looked = calls["openat"] + calls["newfstatat"] + calls["statx"];
    EXPECT_GE(looked, lines / 8 * kLookedAt) << "looked at fewer than the files " << lines << " lines name";
    return calls;
  }

  TempDir work;
};

TEST_F(JournalLinesTest, TenTimesTheLinesCostAtMostTenTimesTheCalls) {
  constexpr int kShort = 10000;
  constexpr int kLong = 100000;
  // What a run costs whatever its journal: starting, taking the tree, its other runs' journals.
  constexpr long kEveryRun = 1000;
  std::map<std::string, long> few = RollbackCalls(work / "short", kShort);
  std::map<std::string, long> many = RollbackCalls(work / "long", kLong);
  ASSERT_FALSE(few.empty() || many.empty());
  for (const std::string& call : kCounted) {
    SCOPED_TRACE(call);
    EXPECT_LE(many[call], kLong / kShort * few[call] + kEveryRun)
        << kShort << " lines: " << few[call] << " calls, " << kLong << " lines: " << many[call];
  }
}

}  // namespace

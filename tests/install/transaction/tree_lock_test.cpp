// One run at a time on a tree: two runs started at the same moment (two rollbacks, two installs into
// an absent root, an install over a tree and a replace of it) never both fail, the one refused says
// the tree is busy (status 1) and removes nothing, and the tree ends as the run or runs that went
// left it. Nobody but the running user can hold the lock: another user's lock on an old, open
// backup/ of an earlier release does not stop a run.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <grp.h>
#include <iostream>
#include <latch>
#include <string>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "tests/harness/archive_fixture.h"
#include "tests/harness/other_user.h"
#include "tests/harness/root_only.h"
#include "tests/harness/run_folders.h"
#include "tests/harness/run_program.h"
#include "tests/harness/temp_dir.h"
#include "tests/harness/traced_run.h"

namespace {

constexpr int kRunLimitMs = 20000;

// What a run refused by the lock prints: its line and its cause.
struct Busy {
  std::string line;
  std::string cause;
};
Busy BusyOf(const std::string& root) {
  const std::string backup = root + "/backup/";
  return {
      "Unable to create: " + backup + "\n",
      "install: " + backup + ": another run of the installer is working on this tree; run again once it has ended\n"};
}

// Runs the two commands at the same moment, each from a thread of its own.
std::pair<ProgramResult, ProgramResult> AtOnce(const std::vector<std::string>& a, const std::vector<std::string>& b,
                                               const std::string& workdir) {
  std::latch start(2);
  ProgramResult first;
  ProgramResult second;
  const auto run = [&](const std::vector<std::string>& args, ProgramResult& out) {
    start.arrive_and_wait();
    out = RunProgramWith({.timeoutMs = kRunLimitMs}, InstallBinary(), args, workdir);
  };
  std::thread one(run, std::cref(a), std::ref(first));
  std::thread two(run, std::cref(b), std::ref(second));
  one.join();
  two.join();
  return {first, second};
}

// How a pair of runs went.
struct PairCount {
  int bothWent = 0;
  int oneBusy = 0;
  int oneFoundTheRoot = 0;  // an install without overwrite that came after the other made the root
};

class TreeLockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteTestArchive(work / "install_data.tav", ReleasePackage());
    WriteFileOrFail(work / "whatsnew.txt", "news\n");
  }

  ProgramResult Run(const std::vector<std::string>& args) {
    const ProgramResult r = RunProgramWith({.timeoutMs = kRunLimitMs}, InstallBinary(), args, work.Path());
    EXPECT_FALSE(r.timedOut) << "the program blocked";
    return r;
  }

  // Whether `r` is the refusal of a run that found the tree busy (a failure of the test when it is
  // another failure). An install prints its own lines before the refusal's.
  bool IsBusy(const ProgramResult& r, const std::string& what) {
    if (r.status == 0) return false;
    const Busy busy = BusyOf(root);
    EXPECT_EQ(r.status, 1) << what << "\n" << r.out << r.err;
    EXPECT_TRUE(r.out.ends_with(busy.line)) << what << "\n" << r.out;
    EXPECT_EQ(r.err, busy.cause) << what;
    return true;
  }

  // Every run folder in backup/ is a run's whole folder, and private: its journal has its end ("done",
  // or "rolled back" for a run a rollback took back).
  void ExpectWholeRunFolders(const std::string& what) {
    for (const std::string& run : RunFolderNames(root)) {
      EXPECT_NE(JournalEnd(root, run), "") << what << ": " << run << "\n" << ListTree(root + "/backup");
    }
    struct stat st {};
    ASSERT_EQ(::lstat((root + "/backup").c_str(), &st), 0) << what;
    EXPECT_EQ(st.st_mode & 07777, 0700u) << what;
  }

  TempDir work;
  const std::string root = work / "bbs";
};

// Two rollbacks at once, twenty times: one takes the newest run back; the other is refused (busy) or,
// coming after it, takes that rollback back. Never do both fail, and the tree is as the last one
// that went left it.
TEST_F(TreeLockTest, TwoRollbacksAtOnceNeverBothFail) {
  ASSERT_NO_FATAL_FAILURE(InstallEditedRelease(root, work.Path()));
  const std::string before = TreeSnapshot(root, "backup");
  ASSERT_EQ(Run({"auto", root, "overwrite"}).status, 0);
  const std::string afterRun = TreeSnapshot(root, "backup");
  ASSERT_NE(afterRun, before) << "the overwrite changed the edited tree";
  constexpr int kPairs = 20;
  PairCount count;
  for (int pair = 0; pair < kPairs; ++pair) {
    SCOPED_TRACE("pair " + std::to_string(pair));
    const auto [a, b] = AtOnce({"rollback", root}, {"rollback", root}, work.Path());
    const bool aBusy = IsBusy(a, "the first");
    const bool bBusy = IsBusy(b, "the second");
    ASSERT_FALSE(aBusy && bBusy) << "both rollbacks failed";
    for (const ProgramResult* r : {&a, &b}) {
      if (r->status != 0) continue;
      EXPECT_TRUE(r->out.starts_with("Rolled back the run kept in " + root + "/backup/")) << r->out;
    }
    ExpectWholeRunFolders("after the pair");
    if (aBusy || bBusy) {
      ++count.oneBusy;
      ASSERT_EQ(TreeSnapshot(root, "backup"), before) << "one rollback of the overwrite";
      // Back to the run's state for the next pair: the rollback taken back.
      ASSERT_EQ(Run({"rollback", root}).status, 0);
    } else {
      ++count.bothWent;
    }
    ASSERT_EQ(TreeSnapshot(root, "backup"), afterRun);
  }
  std::cout << "[ lock     ] " << kPairs << " pairs of rollbacks: " << count.oneBusy << " with one refused busy, "
            << count.bothWent << " one after the other\n";
}

// Two installs into an absent root at once, five times: one installs; the other is refused (busy),
// finds the root it did not make (status 3), or installs after it. The tree is a whole install, and
// its backup/ holds the run folder of the one that went, whole: the refused run removed nothing.
TEST_F(TreeLockTest, TwoInstallsIntoAnAbsentRootLeaveOneWholeTree) {
  ASSERT_EQ(Run({"auto", root}).status, 0);
  const std::string installed = TreeSnapshot(root, "backup");
  const std::string refusal = "Install directory already exists: " + root + "\n";
  constexpr int kRounds = 5;
  PairCount count;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    ASSERT_EQ(std::system(("rm -rf '" + root + "'").c_str()), 0);
    const auto [a, b] = AtOnce({"auto", root}, {"auto", root}, work.Path());
    ASSERT_TRUE(a.status == 0 || b.status == 0) << a.out << a.err << b.out << b.err;
    int went = 0;
    for (const ProgramResult* r : {&a, &b}) {
      if (r->status == 0) {
        ++went;
        EXPECT_TRUE(r->out.ends_with("\nInstallation complete\n")) << r->out;
      } else if (r->status == 3) {
        ++count.oneFoundTheRoot;
        EXPECT_TRUE(r->out.ends_with(refusal)) << r->out;
      } else if (IsBusy(*r, "the refused install")) {
        ++count.oneBusy;
      }
    }
    count.bothWent += went == 2 ? 1 : 0;
    EXPECT_EQ(TreeSnapshot(root, "backup"), installed);
    ASSERT_GE(RunFolderNames(root).size(), 1u) << ListTree(root + "/backup");
    ExpectWholeRunFolders("after the two installs");
  }
  std::cout << "[ lock     ] " << kRounds << " pairs of installs into an absent root: " << count.oneBusy
            << " with one refused busy, " << count.oneFoundTheRoot << " with one that found the root, "
            << count.bothWent << " one after the other\n";
}

// An install over the tree and a replace of it at once, twenty times: at least one goes; the other
// is refused (busy) or goes after it. The tree is what the one, or the two in either order, make
// of it, and every run folder in backup/ is whole.
TEST_F(TreeLockTest, AnInstallAndAReplaceAtOnceLeaveTheTreeOfTheRunsThatWent) {
  const std::vector<std::string> install = {"auto", root, "overwrite"};
  const std::vector<std::string> replace = {"replace", root};
  // What the runs make of the edited tree, each alone and one after the other: the tree, and the
  // run folders they add (a run that changed nothing leaves none).
  struct Outcome {
    std::string tree;
    std::size_t folders = 0;
  };
  const auto outcomeOf = [&](const std::vector<std::vector<std::string>>& commands) {
    Outcome out;
    InstallEditedRelease(root, work.Path());
    const std::size_t before = RunFolderNames(root).size();
    for (const auto& command : commands) EXPECT_EQ(Run(command).status, 0);
    out.tree = TreeSnapshot(root, "backup");
    out.folders = RunFolderNames(root).size() - before;
    return out;
  };
  const Outcome afterInstall = outcomeOf({install});
  const Outcome afterReplace = outcomeOf({replace});
  const Outcome afterBoth[] = {outcomeOf({install, replace}), outcomeOf({replace, install})};
  ASSERT_FALSE(HasFailure());
  constexpr int kRounds = 20;
  PairCount count;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    ASSERT_NO_FATAL_FAILURE(InstallEditedRelease(root, work.Path()));
    const std::size_t foldersBefore = RunFolderNames(root).size();
    const auto [a, b] = AtOnce(install, replace, work.Path());
    const bool aBusy = IsBusy(a, "the install");
    const bool bBusy = IsBusy(b, "the replace");
    ASSERT_FALSE(aBusy && bBusy) << "both runs failed";
    const Outcome now{TreeSnapshot(root, "backup"), RunFolderNames(root).size() - foldersBefore};
    const auto same = [&](const Outcome& expected) {
      return now.tree == expected.tree && now.folders == expected.folders;
    };
    if (aBusy) {
      ++count.oneBusy;
      EXPECT_TRUE(same(afterReplace)) << "not the replace's tree\n" << ListTree(root + "/backup");
    } else if (bBusy) {
      ++count.oneBusy;
      EXPECT_TRUE(same(afterInstall)) << "not the install's tree\n" << ListTree(root + "/backup");
    } else {
      ++count.bothWent;
      EXPECT_TRUE(same(afterBoth[0]) || same(afterBoth[1])) << "neither order of the two runs\n"
                                                            << ListTree(root + "/backup");
    }
    ExpectWholeRunFolders("after the two runs");
  }
  std::cout << "[ lock     ] " << kRounds << " pairs of an install and a replace: " << count.oneBusy
            << " with one refused busy, " << count.bothWent << " one after the other\n";
}

// A process of `user` that holds an flock(LOCK_EX) on `path`, opened O_RDONLY, until it is ended.
class ForeignFlock {
 public:
  ForeignFlock(uid_t user, const std::string& path) {
    int ready[2];
    int release[2];
    if (::pipe2(ready, O_CLOEXEC) != 0 || ::pipe2(release, O_CLOEXEC) != 0) {
      ADD_FAILURE() << "pipe failed";
      return;
    }
    pid_ = ::fork();
    if (pid_ == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      ::close(ready[0]);
      ::close(release[1]);
      const bool became =
          ::setgroups(0, nullptr) == 0 && ::setresgid(user, user, user) == 0 && ::setresuid(user, user, user) == 0;
      const int fd = became ? ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC) : -1;
      const char held = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? 'y' : 'n';
      if (::write(ready[1], &held, 1) != 1) ::_exit(1);
      char end = 0;
      (void)::read(release[0], &end, 1);  // until the test closes its end
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(release[0]);
    release_ = release[1];
    char held = 0;
    held_ = pid_ > 0 && ::read(ready[0], &held, 1) == 1 && held == 'y';
    ::close(ready[0]);
  }
  ~ForeignFlock() {
    if (release_ >= 0) ::close(release_);
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
  }
  ForeignFlock(const ForeignFlock&) = delete;
  ForeignFlock& operator=(const ForeignFlock&) = delete;

  bool Held() const { return held_; }

 private:
  pid_t pid_ = -1;
  int release_ = -1;
  bool held_ = false;
};

// An old backup/ as an earlier release made it (0755, for all to look into), opened and locked
// (flock LOCK_EX) by another user before the run: the directory itself, or a lock file in it that
// an earlier run left readable. The run goes all the same, and backup/ is private after it.
TEST_F(TreeLockTest, AnotherUsersLockOnAnOldBackupStopsNoRun) {
  if (::geteuid() != 0) return SkipRootOnly("another user's process needs root to start it");
  ASSERT_EQ(::chmod(work.Path().c_str(), 0755), 0);
  struct Case {
    const char* what;
    const char* locked;  // below backup/; empty for backup/ itself
  };
  const Case cases[] = {
      {"backup/ itself", ""},
      {"a readable lock file in it", "lock"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_NO_FATAL_FAILURE(InstallEditedRelease(root, work.Path()));
    const std::string backup = root + "/backup";
    ASSERT_EQ(std::system(("rm -rf '" + backup + "'").c_str()), 0);
    ASSERT_EQ(::mkdir(backup.c_str(), 0755), 0);
    ASSERT_EQ(::chmod(backup.c_str(), 0755), 0);
    const std::string locked = std::string(c.locked).empty() ? backup : backup + "/" + c.locked;
    if (locked != backup) {
      WriteFileOrFail(locked, "");
      ASSERT_EQ(::chmod(locked.c_str(), 0644), 0);
    }
    ForeignFlock flock(kOtherUser, locked);
    ASSERT_TRUE(flock.Held()) << "the other user cannot lock " << locked;
    const ProgramResult r = Run({"auto", root, "overwrite"});
    EXPECT_EQ(r.status, 0) << "another user holds the tree's lock\n" << r.out << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(RunFolderNames(root).size(), 1u) << ListTree(backup);
    ExpectWholeRunFolders("after the run");
  }
}

}  // namespace

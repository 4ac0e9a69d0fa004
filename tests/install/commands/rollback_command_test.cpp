// install rollback, end to end: the words it takes and the status each ending has, what it says when
// a kept file is gone from its run's folder, and that a file changed after a killed run is never
// destroyed by the undoing of that run.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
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

const std::string kSyntax =
    "\n Syntax: install rollback <root Tavrin dir> [run] [force] [check]\nExample: install rollback /srv/tavrin\n";

class RollbackCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(::chmod(work.Path().c_str(), 0755), 0);
    WriteTestArchive(work / "install_data.tav", ReleasePackage());
  }

  ProgramResult Run(const std::vector<std::string>& args) { return RunProgram(InstallBinary(), args, work.Path()); }
  ProgramResult Rollback(std::vector<std::string> words) {
    words.insert(words.begin(), {"rollback", root});
    return Run(words);
  }

  TempDir work;
  const std::string root = work / "bbs";
};

// Every word after the root is a run's name (also as its path), force or check; anything else is a
// wrong command line. Each ending has its status: 0 done (or only looked), 3 nothing to roll back,
// 1 a run that is not there or a tree that cannot be held. Nothing is changed but by a rollback.
TEST_F(RollbackCommandTest, EveryWordAndEveryEndingHasItsStatus) {
  ASSERT_EQ(Run({"auto", root}).status, 0);
  const std::string installed = RunFolderNames(root).at(0);
  // The only run is the fresh install, which a rollback leaves.
  ProgramResult r = Rollback({});
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.out, "Nothing to roll back in " + root + "/backup/\n");
  EXPECT_EQ(r.err, "install: " + root + "/backup/" + installed +
                       "/: is the fresh install, which a rollback does not take back (it would remove the tree); "
                       "remove the tree to take it back\n");

  WriteFileOrFail(root + "/tavsrv", "#!/bin/sh\necho the patched server\n");
  ASSERT_EQ(Run({"auto", root, "overwrite"}).status, 0);
  const std::string run = RunFolderNames(root).at(1);
  const std::string folder = root + "/backup/" + run + "/";
  const std::string snapshot = TreeSnapshot(root);
  struct Case {
    std::vector<std::string> words;
    int status;
    std::string out;  // the whole output, or with a trailing "..." its start
    std::string err;
  };
  const Case cases[] = {
      {{"bogus"}, 2, kSyntax, "install: unknown option 'bogus'\n"},
      {{"frce"}, 2, kSyntax, "install: unknown option 'frce'\n"},
      {{"force", "force"}, 2, kSyntax, "install: unexpected argument 'force'\n"},
      {{"check", run, "check"}, 2, kSyntax, "install: unexpected argument 'check'\n"},
      {{run, run}, 2, kSyntax, "install: unexpected argument '" + run + "'\n"},
      {{"20991231-000000"}, 1, "", "install: " + root + "/backup/20991231-000000/: no such run\n"},
      {{"check"}, 0, "Check only: nothing is written\nMove: " + root + "/tavsrv to " + root + "/backup/...", ""},
      {{folder, "check"}, 0, "Check only: nothing is written\n...", ""},
  };
  for (const Case& c : cases) {
    std::string words;
    for (const std::string& w : c.words) words += " " + w;
    SCOPED_TRACE("rollback ROOT" + words);
    r = Rollback(c.words);
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    if (c.out.ends_with("...")) {
      EXPECT_TRUE(r.out.starts_with(c.out.substr(0, c.out.size() - 3))) << r.out;
    } else {
      EXPECT_EQ(r.out, c.out);
    }
    EXPECT_EQ(r.err, c.err);
    EXPECT_TRUE(TreeSnapshot(root) == snapshot) << "nothing changed";
  }

  // Another user's backup/ is none of this user's to act on.
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown((root + "/backup").c_str(), kOtherUser, kOtherUser), 0);
    const std::string his = TreeSnapshot(root);
    r = Rollback({});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_EQ(r.err, "install: " + root + "/backup/: belongs to another user\n");
    EXPECT_TRUE(TreeSnapshot(root) == his);
    ASSERT_EQ(::chown((root + "/backup").c_str(), 0, 0), 0);
  }

  r = Rollback({run});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Rolled back the run kept in " + folder + "\n");
  EXPECT_EQ(ReadFileOrFail(root + "/tavsrv"), "#!/bin/sh\necho the patched server\n");
  // A run rolled back is no run to roll back again by its name.
  r = Rollback({run});
  EXPECT_EQ(r.status, 3) << r.out << r.err;
  EXPECT_EQ(r.err, "install: " + folder + ": no finished run to roll back (rolled back)\n");
}

// Kept files the operator removed from the run's folder cannot come back: the rollback names each
// and changes nothing (status 3); with force it rolls back the rest and ends with status 1, the two
// files as the run left them.
TEST_F(RollbackCommandTest, KeptFilesGoneFromTheFolderAreNamed) {
  ASSERT_NO_FATAL_FAILURE(InstallEditedRelease(root, work.Path()));
  ASSERT_EQ(Run({"auto", root, "overwrite"}).status, 0);
  const std::string folder = root + "/backup/" + RunFolderNames(root).at(1) + "/";
  ASSERT_EQ(::unlink((folder + "tavsrv").c_str()), 0);
  ASSERT_EQ(::unlink((folder + "data/prompts.dat").c_str()), 0);
  const std::string snapshot = TreeSnapshot(root);
  const std::string gone = ": kept file missing from the run's folder, not put back\n";
  ProgramResult r = Rollback({});
  EXPECT_EQ(r.status, 3) << r.out << r.err;
  EXPECT_EQ(r.err, "install: " + folder + "data/prompts.dat" + gone + "install: " + folder + "tavsrv" + gone);
  EXPECT_TRUE(TreeSnapshot(root) == snapshot);

  r = Rollback({"force"});
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_EQ(r.out, "Rolled back the run kept in " + folder + "\n");
  EXPECT_EQ(r.err, "install: " + folder + "data/prompts.dat" + gone + "install: " + folder + "tavsrv" + gone);
  EXPECT_EQ(ReadFileOrFail(root + "/tavsrv"), "#!/bin/sh\necho server\n") << "as the run left it";
  EXPECT_EQ(ReadFileOrFail(root + "/data/prompts.dat"), "prompts");
  EXPECT_EQ(ReadFileOrFail(root + "/tavrin.dat")[600], 'E') << "the operator's configuration is back";
}

// A run killed when it has placed new files and replaced the programs: before the next run, the BBS
// writes to two of its new files and to the replaced server. Nothing of that is lost: the next
// install stops (status 3) and names them, so does rollback, and rollback with force keeps each
// changed file in the killed run's folder, says where, and puts the tree back as before the run.
TEST_F(RollbackCommandTest, FilesChangedAfterAKillAreNeverDestroyed) {
  if (!StraceRuns()) GTEST_SKIP() << "strace cannot run here, so no run can be killed at a chosen point";
  ASSERT_NO_FATAL_FAILURE(InstallEditedRelease(root, work.Path()));
  // Files the run will place anew.
  ASSERT_EQ(::unlink((root + "/docs/guide.txt").c_str()), 0);
  ASSERT_EQ(::unlink((root + "/themes/default/text/logon.ans").c_str()), 0);
  const TreeEntries before = TreeOutsideBackup(root);
  // Killed as it makes what it wrote durable, before its journal says it is done.
  const ProgramResult killed = InstallUnderStrace({"-o", "/dev/null", "-e", "inject=syncfs:signal=KILL:when=1"},
                                                  {"auto", root, "overwrite"}, work.Path());
  ASSERT_EQ(killed.status, 128 + SIGKILL) << killed.out << killed.err;
  ASSERT_TRUE(HasUnfinishedJournal(root));
  const std::string written[] = {"docs/guide.txt", "themes/default/text/logon.ans", "tavsrv"};
  for (const std::string& path : written) {
    ASSERT_TRUE(FileExists(root + "/" + path)) << path << ": placed by the killed run";
    WriteFileOrFail(root + "/" + path, "written since by the BBS: " + path);
  }
  // The tree outside backup/, and its run folders (a dead run's lock there is no change of it).
  const auto tree = [&] { return TreeSnapshot(root, "backup") + ListTree(root + "/backup", "lock"); };
  const std::string changed = tree();
  std::string named;  // the newest change first
  for (const std::string& path : written) {
    named += "install: " + root + "/" + path + ": changed since the run, not undone\n";
  }

  ProgramResult r = Run({"auto", root, "overwrite"});
  EXPECT_EQ(r.status, 3) << r.out << r.err;
  EXPECT_EQ(r.err, named + "install: " + root + "/: holds an unfinished run whose files changed since; to undo it, " +
                       "keeping them aside, run 'install rollback " + root + "/ force'\n");
  EXPECT_TRUE(tree() == changed);
  r = Rollback({});
  EXPECT_EQ(r.status, 3) << r.out << r.err;
  EXPECT_EQ(r.out, "Not rolled back: files changed since the run (add force to roll back all the same)\n");
  EXPECT_EQ(r.err, named);
  EXPECT_TRUE(tree() == changed);

  r = Rollback({"force"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("Undone: 1 unfinished run\n"), std::string::npos) << r.out;
  EXPECT_EQ(TreeDifference(TreeOutsideBackup(root), before), "") << r.out << r.err;
  for (const std::string& path : written) {
    const std::string told = "Kept the changed file " + root + "/" + path + " as ";
    const std::size_t at = r.out.find(told);
    ASSERT_NE(at, std::string::npos) << path << "\n" << r.out;
    const std::size_t start = at + told.size();
    const std::string kept = r.out.substr(start, r.out.find('\n', start) - start);
    EXPECT_TRUE(kept.starts_with(root + "/backup/")) << kept;
    EXPECT_EQ(ReadFileOrFail(kept), "written since by the BBS: " + path);
  }
}

}  // namespace

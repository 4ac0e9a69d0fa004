// The second run over an installation: auto with overwrite keeps the directories the installation
// records unless the command names them, follows a moved tree, and gets past the archive's
// placeholder configuration a failed run left; another user's tavrin.dat cannot send root's writes
// outside the tree.
#include <dirent.h>
#include <gtest/gtest.h>
#include <thread>

#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/harness/archive_fixture.h"
#include "tests/harness/fault_shim.h"
#include "tests/harness/other_user.h"
#include "tests/harness/root_only.h"
#include "tests/harness/run_folders.h"
#include "tests/harness/run_program.h"
#include "tests/harness/sentinel_dir.h"
#include "tests/harness/temp_dir.h"
#include "tests/harness/traced_run.h"

namespace {

// The String[80] at `at` of a data file.
std::string Field(const std::string& data, std::size_t at) {
  return data.substr(at + 1, static_cast<unsigned char>(data[at]));
}

void StoreField(std::string& data, std::size_t at, const std::string& text) {
  data[at] = static_cast<char>(text.size());
  data.replace(at + 1, text.size(), text);
}

constexpr std::size_t kRootField = 17, kDataField = 98, kLogsField = 179, kThemeField = 341;

class UpgradeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(::chmod(work.Path().c_str(), 0755), 0);
    WriteTestArchive(work / "install_data.tav", ReleasePackage());
  }

  ProgramResult Auto(std::vector<std::string> args) {
    args.insert(args.begin(), "auto");
    return RunProgram(InstallBinary(), args, work.Path());
  }

  std::string Config(const std::string& root) { return ReadFileOrFail(root + "/tavrin.dat"); }

  // auto overwrite over the installation with its tavrin.dat edited, killed as it puts the new one
  // in place; fails the test when it never came to that.
  ProgramResult KilledAtConfigRename() {
    const std::string trace = work / "killed.trace";
    const ProgramResult killed =
        InstallUnderStrace(StopAt(kConfigRenamed, "signal=KILL", trace), {"auto", root, "overwrite"}, work.Path());
    EXPECT_EQ(MissedPoint(kConfigRenamed, ReadFileOrFail(trace)), "") << killed.out << killed.err;
    return killed;
  }

  // The rename that gives the new tavrin.dat its name: the first one of a run over an installation
  // whose only edited file it is.
  const TracedCall kConfigRenamed = {"renameat", "", "tavrin.dat", 1};

  TempDir work;
  const std::string root = work / "bbs";
  const std::string elsewhere = work / "var-data";
};

TEST_F(UpgradeTest, AnOverwriteKeepsTheRecordedDirectoriesUnlessTheCommandNamesThem) {
  ASSERT_EQ(Auto({root, "data=" + elsewhere, "theme=" + work / "skins"}).status, 0);
  struct Case {
    const char* what;
    std::vector<std::string> options;
    std::string data, theme;  // what tavrin.dat records after the run
  };
  const Case cases[] = {
      {"nothing named: both kept", {}, elsewhere + "/", work / "skins/"},
      {"data= named: it moves, the theme stays", {"data=" + work / "new-data"}, work / "new-data/", work / "skins/"},
      {"nothing named again: the moved one is kept", {}, work / "new-data/", work / "skins/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> args = {root, "overwrite"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const ProgramResult r = Auto(args);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const std::string config = Config(root);
    EXPECT_EQ(Field(config, kDataField), c.data);
    EXPECT_EQ(Field(config, kThemeField), c.theme);
    EXPECT_EQ(Field(config, kLogsField), root + "/logs/");
    EXPECT_TRUE(FileExists(c.data + "prompts.dat"));
    EXPECT_FALSE(FileExists(root + "/data")) << "no fresh data directory beside the real one";
    EXPECT_FALSE(FileExists(root + "/themes"));
  }
}

// A directory named anew over an installation whose old one holds what the package did not place
// (message bases, user records, a theme of the operator's) is refused before anything changes,
// check and run alike (status 3, the old directory named with the way to keep it): the run would
// record the new one and leave them where the BBS no longer looks. Named as recorded, it goes on.
TEST_F(UpgradeTest, ADirectoryNamedAnewWhoseOldOneHoldsFilesIsRefused) {
  ASSERT_EQ(Auto({root}).status, 0);
  WriteFileOrFail(root + "/msgs/general.jhr", "the message base");
  WriteFileOrFail(root + "/data/users.dat", "the users");
  ASSERT_EQ(::mkdir((root + "/themes/mine").c_str(), 0755), 0);
  WriteFileOrFail(root + "/themes/mine/logon.ans", "the operator's theme");
  struct Case {
    const char* option;
    std::string old;
  };
  const Case cases[] = {{"msgs", root + "/msgs/"}, {"data", root + "/data/"}, {"theme", root + "/themes/"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.option);
    const std::string named = std::string(c.option) + "=" + work / "new";
    const std::string before = TreeSnapshot(work.Path());
    const std::string cause = "install: " + c.old +
                              ": holds files the package did not place; move them to the new directory first, "
                              "or name this one (" +
                              c.option + "=" + c.old + ")\n";
    const ProgramResult checked = Auto({root, "overwrite", named, "check"});
    EXPECT_EQ(checked.status, 3);
    EXPECT_NE(checked.out.find("Files left in the old directory: " + c.old + "\n"), std::string::npos) << checked.out;
    EXPECT_EQ(checked.err, cause);
    const ProgramResult ran = Auto({root, "overwrite", named});
    EXPECT_EQ(ran.status, 3) << ran.out;
    EXPECT_TRUE(ran.out.ends_with("\nFiles left in the old directory: " + c.old + "\n")) << ran.out;
    EXPECT_EQ(ran.err, cause);
    EXPECT_EQ(TreeSnapshot(work.Path()), before) << "nothing changed";
    const ProgramResult kept = Auto({root, "overwrite", std::string(c.option) + "=" + c.old});
    EXPECT_EQ(kept.status, 0) << kept.out << kept.err;
  }
  // A link is the operator's too, and is not followed: a data directory that holds only the
  // package's files and a link keeps the run from leaving it.
  ASSERT_EQ(::unlink((root + "/data/users.dat").c_str()), 0);
  ASSERT_EQ(::symlink("/etc/passwd", (root + "/data/users.dat").c_str()), 0);
  const ProgramResult linked = Auto({root, "overwrite", "data=" + work / "new", "check"});
  EXPECT_EQ(linked.status, 3) << linked.out << linked.err;
  ASSERT_EQ(::unlink((root + "/data/users.dat").c_str()), 0);
  EXPECT_EQ(Auto({root, "overwrite", "data=" + work / "new", "check"}).status, 0) << "only the package's files";
}

// A tree moved elsewhere takes the directories below its old root along and keeps the others; the
// archive's placeholder configuration (a failed run's leftover, recording /placeholder/) gives the
// directories under the root.
TEST_F(UpgradeTest, AMovedTreeAndThePlaceholderConfigurationFollowTheRoot) {
  ASSERT_EQ(Auto({root, "data=" + elsewhere}).status, 0);
  const std::string moved = work / "moved";
  ASSERT_EQ(::rename(root.c_str(), moved.c_str()), 0);
  ProgramResult r = Auto({moved, "overwrite"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  std::string config = Config(moved);
  EXPECT_EQ(Field(config, kRootField), moved + "/");
  EXPECT_EQ(Field(config, kDataField), elsewhere + "/");
  EXPECT_EQ(Field(config, kLogsField), moved + "/logs/");

  StoreField(config, kRootField, "/placeholder/");
  StoreField(config, kDataField, "/placeholder/data/");
  StoreField(config, kThemeField, "/placeholder/themes/");
  WriteFileOrFail(moved + "/tavrin.dat", config);
  r = Auto({moved, "overwrite"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  config = Config(moved);
  EXPECT_EQ(Field(config, kDataField), moved + "/data/");
  EXPECT_EQ(Field(config, kThemeField), moved + "/themes/");
  EXPECT_FALSE(FileExists("/placeholder"));
}

// The BBS account's own tavrin.dat recording a directory outside the tree that it may not write
// (/etc/, a root-only folder): root keeps nothing of it, refuses the run with the cause, and writes
// nothing there. One it may write is kept.
TEST_F(UpgradeTest, AnotherUsersRecordCannotSendTheInstallOutsideTheTree) {
  if (::geteuid() != 0) GTEST_SKIP() << "another user's tavrin.dat needs root to make it";
  ASSERT_EQ(Auto({root}).status, 0);
  const std::string rootOnly = work / "rootonly/";
  const std::string his = work / "his/";
  ASSERT_EQ(::mkdir(rootOnly.c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(his.c_str(), 0755), 0);
  ASSERT_EQ(::chown(his.c_str(), kOtherUser, kOtherUser), 0);
  const std::string file = root + "/tavrin.dat";
  for (const std::string& recorded : {std::string("/etc/"), rootOnly, his}) {
    SCOPED_TRACE(recorded);
    std::string config = Config(root);
    StoreField(config, kDataField, recorded);
    WriteFileOrFail(file, config);
    ASSERT_EQ(::chown(file.c_str(), kOtherUser, kOtherUser), 0);
    const bool etcHadPrompts = FileExists("/etc/prompts.dat");
    const ProgramResult r = Auto({root, "overwrite"});
    if (recorded == his) {
      EXPECT_EQ(r.status, 0) << r.out << r.err;
      EXPECT_EQ(Field(Config(root), kDataField), his);
      EXPECT_TRUE(FileExists(his + "prompts.dat"));
      continue;
    }
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "install: " + recorded + ": not writable by the owner of tavrin.dat\n");
    EXPECT_TRUE(r.out.ends_with("Unable to create: " + recorded + "\n")) << r.out;
    EXPECT_FALSE(FileExists(rootOnly + "prompts.dat"));
    if (!etcHadPrompts) {
      EXPECT_FALSE(FileExists("/etc/prompts.dat"));
    }
    EXPECT_EQ(Field(Config(root), kDataField), recorded) << "the run changed nothing";
  }
}

}  // namespace

namespace {

struct FileState {
  ino_t inode;
  timespec mtime;
  uid_t owner;
};

// Every regular file below `root` with its state, by path below it.
std::map<std::string, FileState> FileStates(const std::string& root) {
  std::map<std::string, FileState> states;
  const std::string listing = ListTree(root);
  for (std::size_t start = 0, end; (end = listing.find('\n', start)) != std::string::npos; start = end + 1) {
    const std::string path = listing.substr(start, end - start);
    struct stat st {};
    if (::lstat((root + "/" + path).c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      states[path] = {st.st_ino, st.st_mtim, st.st_uid};
    }
  }
  return states;
}

// A rerun of the same release over a tree that nothing changed rewrites no file, the data files
// included (the archive's copies, updated before they are put in place, hold the same bytes),
// keeps nothing and says nothing of a backup; a theme.ini the BBS account owns stays his,
// unchanged or replaced.
TEST_F(UpgradeTest, ARerunThatChangesNothingRewritesNothing) {
  WriteFileOrFail(work / "whatsnew.txt", "news\n");
  ASSERT_EQ(Auto({root}).status, 0);
  const std::string themeIni = root + "/themes/default/theme.ini";
  const bool asRoot = ::geteuid() == 0;
  if (asRoot) {
    ASSERT_EQ(::chown(themeIni.c_str(), kOtherUser, kOtherUser), 0);
  }
  const auto before = FileStates(root);
  const std::vector<std::string> runs = RunFolderNames(root);
  ProgramResult r = Auto({root, "overwrite"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out.find("Kept "), std::string::npos) << r.out;
  EXPECT_EQ(RunFolderNames(root), runs) << "a run that changed nothing leaves no folder";
  const auto after = FileStates(root);
  ASSERT_EQ(after.size(), before.size());
  for (const auto& [path, was] : before) {
    SCOPED_TRACE(path);
    const FileState& now = after.at(path);
    EXPECT_EQ(now.inode, was.inode);
    EXPECT_EQ(now.mtime.tv_sec, was.mtime.tv_sec);
    EXPECT_EQ(now.mtime.tv_nsec, was.mtime.tv_nsec);
    EXPECT_EQ(now.owner, was.owner);
  }

  // Changed by the operator: replaced by the release's, kept, and still the account's.
  WriteFileOrFail(themeIni, "[General]\ncolour=blue\n");
  if (asRoot) {
    ASSERT_EQ(::chown(themeIni.c_str(), kOtherUser, kOtherUser), 0);
  }
  r = Auto({root, "overwrite"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("Kept 1 replaced file in " + root + "/backup/"), std::string::npos) << r.out;
  struct stat st {};
  ASSERT_EQ(::stat(themeIni.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, asRoot ? kOtherUser : ::geteuid());
  EXPECT_EQ(ReadFileOrFail(themeIni), "[General]\n");
}

}  // namespace

namespace {

// The tree as an operator would compare it, with the backup folder a run leaves taken away first.
std::string TreeWithoutBackup(const std::string& root) {
  EXPECT_EQ(std::system(("rm -rf '" + root + "/backup'").c_str()), 0);
  return TreeSnapshot(root);
}

// A run over an edited installation that fails midway undoes itself: every file it replaced is back
// (content, mode bits with a set-uid bit, owner; a program kept by a link as the very inode), every
// file and directory it made is gone, and it says so after its own lines. auto fails in its last
// section, replace at prompts.dat after the programs (a failed data-file update: AutoInstallTest).
TEST_F(UpgradeTest, ARunThatFailsMidwayLeavesTheTreeAsItWas) {
  ASSERT_EQ(Auto({root, "data=" + elsewhere}).status, 0);
  const std::string undone = "Run undone: the tree is as it was before the run\n";
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::string blocker;  // a directory planted where the run's last file goes
    std::vector<std::string> env;
    std::string tail;
  };
  const Case cases[] = {
      {"auto overwrite, the documentation section",
       {"auto", root, "overwrite"},
       root + "/docs/guide.txt",
       {},
       "Extracting: Documentation\nUnable to extract file (disk full or access denied?)\n" + undone},
      {"replace, prompts.dat after the programs",
       {"replace", root},
       elsewhere + "/prompts.dat",
       {},
       "\nOperations complete\n\n" + undone},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The operator's edits, a set-uid server among them.
    std::string config = Config(root);
    config[600] = 'E';
    WriteFileOrFail(root + "/tavrin.dat", config);
    WriteFileOrFail(elsewhere + "/prompts.dat", "the operator's prompts");
    WriteFileOrFail(root + "/themes/default/theme.ini", "[General]\ncolour=blue\n");
    WriteFileOrFail(root + "/tavsrv", "#!/bin/sh\necho the patched server\n");
    ASSERT_EQ(::chmod((root + "/tavsrv").c_str(), 04755), 0);
    if (!c.blocker.empty()) {
      ::unlink(c.blocker.c_str());
      ASSERT_EQ(::mkdir(c.blocker.c_str(), 0755), 0);
    }
    struct stat program {};
    ASSERT_EQ(::stat((root + "/tavsrv").c_str(), &program), 0);
    const std::string before = TreeWithoutBackup(root);
    const std::string dataBefore = TreeSnapshot(elsewhere);

    const ProgramResult r = RunProgramWith({.env = c.env}, InstallBinary(), c.args, work.Path());
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_TRUE(r.out.ends_with(c.tail)) << r.out;
    EXPECT_EQ(TreeWithoutBackup(root), before);
    EXPECT_EQ(TreeSnapshot(elsewhere), dataBefore);
    struct stat now {};
    ASSERT_EQ(::stat((root + "/tavsrv").c_str(), &now), 0);
    EXPECT_EQ(now.st_ino, program.st_ino) << "kept by a link, the very inode is back";
    EXPECT_EQ(now.st_mode & 07777, 04755u);
    if (!c.blocker.empty()) {
      ASSERT_EQ(::rmdir(c.blocker.c_str()), 0);
    }
  }
}

}  // namespace

namespace {

// SIGTERM, SIGINT or SIGHUP in the middle of auto overwrite (the run held at the display files'
// directory until the signal is sent): the run stops between two files, undoes itself, says so,
// and ends by the signal (status 128 + signal); the tree is as it was.
TEST_F(UpgradeTest, ASignalMidwayUndoesTheRunAndEndsByTheSignal) {
  ASSERT_EQ(Auto({root}).status, 0);
  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE("signal " + std::to_string(signal));
    WriteFileOrFail(root + "/tavsrv", "#!/bin/sh\necho the patched server\n");
    WriteFileOrFail(root + "/themes/default/text/logon.ans", "the operator's logon screen");
    EXPECT_EQ(std::system(("rm -rf '" + root + "/backup'").c_str()), 0);
    const std::string before = TreeSnapshot(root);
    const std::string gate = work / ("gate" + std::to_string(signal));
    const std::string out = work / "out.txt";
    const std::string err = work / "err.txt";
    const std::vector<std::string> env =
        FaultShimEnv("", {"FAULT_SHIM_GATE=" + root + "/themes/default/text/.:" + gate});
    // What the last run printed must not pass for this one's progress.
    ::unlink(out.c_str());
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // As a shell starts it: no signal blocked or ignored that an earlier test left in this process.
      sigset_t none;
      sigemptyset(&none);
      ::sigprocmask(SIG_SETMASK, &none, nullptr);
      for (const int s : {SIGINT, SIGTERM, SIGHUP}) ::signal(s, SIG_DFL);
      if (::chdir(work.Path().c_str()) != 0) ::_exit(126);
      const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      if (o < 0 || e < 0 || ::dup2(o, 1) < 0 || ::dup2(e, 2) < 0) ::_exit(126);
      for (const std::string& entry : env) ::putenv(const_cast<char*>(entry.c_str()));
      const std::string binary = InstallBinary();
      ::execl(binary.c_str(), binary.c_str(), "auto", root.c_str(), "overwrite", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    // Held at the display files: the sections before them are in, files kept.
    const auto printedSoFar = [&] { return FileExists(out) ? ReadFileOrFail(out) : std::string(); };
    for (int waited = 0; waited < 10000 && printedSoFar().find("Extracting: Display files") == std::string::npos;
         waited += 5) {
      ::usleep(5000);
    }
    ASSERT_EQ(::kill(child, signal), 0);
    WriteFileOrFail(gate, "");
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << status;
    const std::string printed = ReadFileOrFail(out);
    // Stopped at the next file it takes (the display files after the held one stand as they are).
    EXPECT_NE(printed.find("Extracting: Display files\n"), std::string::npos) << printed;
    EXPECT_TRUE(printed.ends_with("\nRun undone: the tree is as it was before the run\n")) << printed;
    EXPECT_NE(ReadFileOrFail(err).find("install: interrupted ("), std::string::npos) << ReadFileOrFail(err);
    EXPECT_EQ(std::system(("rm -rf '" + root + "/backup'").c_str()), 0);
    EXPECT_EQ(TreeSnapshot(root), before);
  }
}

}  // namespace

namespace {

// check tells what the run would do and does nothing: the files it lists as replaced are the ones
// the real run then keeps, and the directories it lists are the ones the real run makes. A refusal
// is the real run's (status 3 without overwrite).
TEST_F(UpgradeTest, CheckTellsWhatTheRunThenDoes) {
  ASSERT_EQ(Auto({root}).status, 0);
  WriteFileOrFail(root + "/tavsrv", "#!/bin/sh\necho the patched server\n");
  WriteFileOrFail(root + "/themes/default/text/logon.ans", "the operator's logon screen");
  std::string config = ReadFileOrFail(root + "/tavrin.dat");
  config[600] = 'E';  // the operator's setting, which the archive's copy does not have
  WriteFileOrFail(root + "/tavrin.dat", config);
  ASSERT_EQ(std::system(("rm -rf '" + root + "/echomail'").c_str()), 0);
  const std::string before = TreeSnapshot(root);

  EXPECT_EQ(Auto({root, "check"}).status, 3) << "without overwrite, the real run would refuse";
  const ProgramResult checked = Auto({root, "overwrite", "check"});
  ASSERT_EQ(checked.status, 0) << checked.out << checked.err;
  EXPECT_EQ(TreeSnapshot(root), before) << "nothing written";
  const std::string& out = checked.out;
  EXPECT_NE(out.find("Check only: nothing is written\n"), std::string::npos) << out;
  EXPECT_NE(out.find("Data Directory: " + root + "/data/ (as recorded)\n"), std::string::npos) << out;
  for (const char* dir : {"/echomail/in/", "/echomail/out/primary/", "/echomail/in/unsecure/"}) {
    EXPECT_NE(out.find("Directory to make: " + root + dir + "\n"), std::string::npos) << dir << "\n" << out;
  }
  EXPECT_EQ(out.find("Directory to make: " + root + "/data/"), std::string::npos) << out;
  // The data files are compared as the run updates them: only the edited configuration differs.
  EXPECT_NE(out.find("\nNew files: 0, replaced: 3, unchanged: "), std::string::npos) << out;
  EXPECT_NE(out.find("Reset to the release's and updated (the version, the directories and the UTF-8 console flag); "
                     "yours kept in backup/: " +
                     root + "/tavrin.dat (other bytes)\n"),
            std::string::npos)
      << out;
  EXPECT_EQ(out.find("mbases.dat"), std::string::npos) << out;

  const ProgramResult real = Auto({root, "overwrite"});
  ASSERT_EQ(real.status, 0) << real.out << real.err;
  for (const char* dir : {"/echomail/in/", "/echomail/out/primary/", "/echomail/in/unsecure/"}) {
    EXPECT_TRUE(FileExists(root + dir));
  }
  // What check called replaced or updated, and kept.
  std::string listed;
  std::set<std::string> listedPaths;
  const std::string lead = "yours kept in backup/: ";
  for (std::size_t at = 0; (at = out.find(lead, at)) != std::string::npos; ++at) {
    const std::size_t start = at + lead.size();
    const std::string path = out.substr(start, out.find(" (", start) - start);
    listedPaths.insert(path.substr(root.size() + 1));
  }
  for (const std::string& path : listedPaths) listed += path + "\n";
  std::string kept;
  const std::string backup = ListTree(root + "/backup");
  for (std::size_t start = 0, end; (end = backup.find('\n', start)) != std::string::npos; start = end + 1) {
    const std::string path = backup.substr(start, end - start);
    const std::size_t slash = path.find('/');
    if (!path.ends_with('/') && !path.ends_with("/journal")) kept += path.substr(slash + 1) + "\n";
  }
  EXPECT_EQ(kept, "tavrin.dat\ntavsrv\nthemes/default/text/logon.ans\n");
  EXPECT_EQ(listed, kept);
}

}  // namespace

namespace {

// install rollback after a finished run: auto overwrite and replace are taken back, the tree as it
// was before them (the edited files back, set-uid bits included; the files they placed gone). A file
// changed since the run stops it (status 3, named, nothing changed) unless force is given, which
// keeps that file in the rollback's folder. The rollback is a run of its own: the next rollback
// takes it back (the edited file too), and the one after that rolls back the run again.
TEST_F(UpgradeTest, RollbackTakesBackTheLastRun) {
  ASSERT_EQ(Auto({root}).status, 0);
  const auto rollback = [&](std::vector<std::string> extra) {
    std::vector<std::string> args = {"rollback", root};
    args.insert(args.end(), extra.begin(), extra.end());
    return RunProgram(InstallBinary(), args, work.Path());
  };
  const auto tree = [&] { return TreeSnapshot(root, "backup"); };
  const std::vector<std::string> runs[] = {{"auto", root, "overwrite"}, {"replace", root}};
  for (const auto& command : runs) {
    SCOPED_TRACE(command[0]);
    WriteFileOrFail(root + "/tavsrv", "#!/bin/sh\necho the patched server\n");
    ASSERT_EQ(::chmod((root + "/tavsrv").c_str(), 04755), 0);
    WriteFileOrFail(root + "/data/prompts.dat", "the operator's prompts");
    ::unlink((root + "/docs/whatsnew.txt").c_str());
    const std::string before = tree();
    ProgramResult r = RunProgram(InstallBinary(), command, work.Path());
    ASSERT_EQ(r.status, 0) << r.out << r.err;

    // Changed since: refused, named, nothing changed.
    WriteFileOrFail(root + "/data/prompts.dat", "edited after the run");
    const std::string edited = TreeSnapshot(root);
    const std::string editedTree = tree();
    r = rollback({});
    EXPECT_EQ(r.status, 3) << r.out << r.err;
    EXPECT_NE(r.err.find(root + "/data/prompts.dat: changed since the run, not rolled back\n"), std::string::npos)
        << r.err;
    EXPECT_EQ(TreeSnapshot(root), edited);

    r = rollback({"force"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("Rolled back the run kept in " + root + "/backup/"), std::string::npos) << r.out;
    EXPECT_EQ(tree(), before);
    // Back and forth: the rollback taken back, then the run rolled back again.
    r = rollback({});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(tree(), editedTree) << r.out << r.err;
    r = rollback({});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(tree(), before) << r.out << r.err;
    EXPECT_EQ(std::system(("rm -rf '" + root + "/backup'").c_str()), 0);
  }
}

}  // namespace

namespace {

// replace <dir> check tells which programs and prompts it would replace and writes nothing; the
// real command then keeps exactly those.
TEST_F(UpgradeTest, ReplaceCheckTellsWhatReplaceThenDoes) {
  ASSERT_EQ(Auto({root, "data=" + elsewhere}).status, 0);
  WriteFileOrFail(root + "/tavsrv", "#!/bin/sh\necho the patched server\n");
  const std::string before = TreeSnapshot(root);
  const ProgramResult checked = RunProgram(InstallBinary(), {"replace", root, "check"}, work.Path());
  ASSERT_EQ(checked.status, 0) << checked.out << checked.err;
  EXPECT_EQ(TreeSnapshot(root), before) << "nothing written";
  EXPECT_NE(checked.out.find("Data directory: " + elsewhere + "/ (as recorded)\n"), std::string::npos) << checked.out;
  EXPECT_NE(checked.out.find("Reset to the release's; yours kept in backup/: " + root + "/tavsrv (other bytes)\n"),
            std::string::npos)
      << checked.out;
  EXPECT_EQ(checked.out.find("prompts.dat"), std::string::npos) << "unchanged\n" << checked.out;
  EXPECT_NE(checked.out.find("New files: 0, replaced: 1, unchanged: 1\n"), std::string::npos) << checked.out;
  // The same bytes with other mode bits are a replacement too: the program's set-uid bit would go.
  ASSERT_EQ(::chmod((elsewhere + "/prompts.dat").c_str(), 04644), 0);
  const ProgramResult modes = RunProgram(InstallBinary(), {"replace", root, "check"}, work.Path());
  EXPECT_NE(modes.out.find("Reset to the release's; yours kept in backup/: " + elsewhere +
                           "/prompts.dat (mode 4644 -> 0644)\n"),
            std::string::npos)
      << modes.out;
  ASSERT_EQ(::chmod((elsewhere + "/prompts.dat").c_str(), 0644), 0);
  EXPECT_EQ(RunProgram(InstallBinary(), {"replace", root, "chek"}, work.Path()).status, 2) << "a mistyped word";

  const ProgramResult real = RunProgram(InstallBinary(), {"replace", root}, work.Path());
  ASSERT_EQ(real.status, 0) << real.out << real.err;
  EXPECT_NE(real.out.find("Kept 1 replaced file in " + root + "/backup/"), std::string::npos) << real.out;
}

}  // namespace

namespace {

// The journal of the newest run folder in root/backup/, or "" when there is none.
std::string NewestJournal(const std::string& root) {
  const std::vector<std::string> runs = RunFolderNames(root);
  return runs.empty() ? "" : root + "/backup/" + runs.back() + "/journal";
}

// A run still going holds its journal and the tree: a rollback meanwhile leaves it alone, a second
// install does not begin, and the run ends as it would have. A line a killed run left cut short is
// not acted on: here a "placing" of tavrin.dat without its line end, which undone would remove the
// installation's configuration. A journal a run was killed beginning goes with its folder.
TEST_F(UpgradeTest, ALiveRunsJournalAndACutLineAreLeftAlone) {
  if (!StraceRuns()) {
    GTEST_SKIP() << "strace cannot run here, so no run can be held at a chosen point";
  }
  ASSERT_EQ(Auto({root}).status, 0);
  std::string config = Config(root);
  config[600] = 'E';
  WriteFileOrFail(root + "/tavrin.dat", config);

  ProgramResult held;
  const std::string heldTrace = work / "held.trace";
  std::thread run([&] {
    held = InstallUnderStrace(StopAt(kConfigRenamed, "delay_enter=1500000", heldTrace), {"auto", root, "overwrite"},
                              work.Path());
  });
  const std::string installed = NewestJournal(root);
  for (int i = 0; i < 200 && NewestJournal(root) == installed; ++i) ::usleep(10000);
  const ProgramResult meanwhile = RunProgram(InstallBinary(), {"rollback", root}, work.Path());
  // A second install on the tree meanwhile does not begin, and changes nothing.
  const ProgramResult second = Auto({root, "overwrite"});
  run.join();
  EXPECT_EQ(MissedPoint(kConfigRenamed, ReadFileOrFail(heldTrace)), "") << held.out << held.err;
  // A rollback meanwhile does not begin either.
  EXPECT_EQ(meanwhile.status, 1) << meanwhile.out << meanwhile.err;
  EXPECT_EQ(meanwhile.err, "install: " + root + "/backup/: another run of the installer is working on this tree; " +
                               "run again once it has ended\n")
      << meanwhile.out;
  EXPECT_EQ(second.status, 1) << second.out << second.err;
  EXPECT_EQ(second.err, "install: " + root + "/backup/: another run of the installer is working on this tree; run " +
                            "again once it has ended\n")
      << second.out;
  EXPECT_EQ(second.out.find("Extracting"), std::string::npos) << second.out;
  EXPECT_EQ(held.status, 0) << held.out << held.err;
  EXPECT_NE(held.out.find("Kept 1 replaced file in "), std::string::npos) << held.out;
  EXPECT_NE(Config(root), config) << "the overwrite put its own configuration in place";

  // A killed run's journal with a last line cut short.
  WriteFileOrFail(root + "/tavrin.dat", config);
  const std::string before = TreeSnapshot(root, "backup");
  const ProgramResult killed = KilledAtConfigRename();
  ASSERT_EQ(killed.status, 128 + SIGKILL) << killed.out;
  const std::string journal = NewestJournal(root);
  ASSERT_FALSE(journal.empty());
  WriteFileOrFail(journal, ReadFileOrFail(journal) + "placing\t" + root + "/\ttavrin.dat");
  // And one killed while it wrote its journal's first line: its folder goes.
  const std::string unbegun = root + "/backup/20991231-235959";
  ASSERT_EQ(::mkdir(unbegun.c_str(), 0700), 0);
  WriteFileOrFail(unbegun + "/journal", "tavrin-install jou");
  ASSERT_EQ(::chmod((unbegun + "/journal").c_str(), 0600), 0);
  const ProgramResult r = RunProgram(InstallBinary(), {"rollback", root}, work.Path());
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(TreeSnapshot(root, "backup") == before) << r.out << r.err;
  EXPECT_FALSE(FileExists(unbegun)) << r.out << r.err;
}

}  // namespace

namespace {

// A program with the release's bytes but other mode bits is replaced by the release's (it gets the
// archive's mode): the old one is kept, told, and a rollback gives its mode bits back.
TEST_F(UpgradeTest, AModeChangedProgramIsKeptAndRolledBack) {
  ASSERT_EQ(Auto({root}).status, 0);
  ASSERT_EQ(::chmod((root + "/tavsrv").c_str(), 0750), 0);
  const std::string before = TreeSnapshot(root, "backup");
  ProgramResult r = Auto({root, "overwrite"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("Kept 1 replaced file in " + root + "/backup/"), std::string::npos) << r.out;
  struct stat st {};
  ASSERT_EQ(::stat((root + "/tavsrv").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  r = RunProgram(InstallBinary(), {"rollback", root}, work.Path());
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(TreeSnapshot(root, "backup") == before) << r.out << r.err;
}

}  // namespace

namespace {

// A run is named by its folder's name, also given as its path; a word that is no run folder's name
// (one that would lead out of backup/) is a wrong command line, and nothing is rolled back.
TEST_F(UpgradeTest, ARollbackNamesARunByItsFolderOnly) {
  ASSERT_EQ(Auto({root}).status, 0);
  std::string config = Config(root);
  config[600] = 'E';
  WriteFileOrFail(root + "/tavrin.dat", config);
  ProgramResult r = Auto({root, "overwrite"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const std::string folder = NewestJournal(root).substr(0, NewestJournal(root).size() - std::string("journal").size());
  // A journal outside backup/ that would take tavrin.dat away, were it read as a run's.
  WriteFileOrFail(root + "/journal", "tavrin-install journal 1\nplacing\t" + root + "/\ttavrin.dat\nend\tdone\n");
  ASSERT_EQ(::chmod((root + "/journal").c_str(), 0600), 0);
  const std::string after = TreeSnapshot(root);
  for (const std::string& name : {std::string(".."), std::string("../.."), std::string("x/.."), std::string("/")}) {
    r = RunProgram(InstallBinary(), {"rollback", root, name}, work.Path());
    EXPECT_EQ(r.status, 2) << name << "\n" << r.err;
    EXPECT_EQ(r.err, "install: unknown option '" + name + "'\n") << name;
    EXPECT_TRUE(TreeSnapshot(root) == after) << name;
  }
  r = RunProgram(InstallBinary(), {"rollback", root, folder}, work.Path());
  EXPECT_EQ(r.out, "Rolled back the run kept in " + folder + "\n") << r.err;
  EXPECT_EQ(Config(root), config);
}

}  // namespace

namespace {

// A tree copied with a killed run's journal in it: the copy's next run does not take that journal
// for its own, which names the first tree's files; the first tree's own rollback still undoes it.
TEST_F(UpgradeTest, AJournalCopiedWithItsTreeIsNotTheCopysOwn) {
  if (!StraceRuns()) GTEST_SKIP() << "strace cannot run here, so no run can be killed at a chosen point";
  ASSERT_EQ(Auto({root}).status, 0);
  std::string config = Config(root);
  config[600] = 'E';
  WriteFileOrFail(root + "/tavrin.dat", config);
  const std::string before = TreeSnapshot(root, "backup");
  const ProgramResult killed = KilledAtConfigRename();
  ASSERT_EQ(killed.status, 128 + SIGKILL) << killed.out;
  const std::string copy = work / "copy";
  ASSERT_EQ(std::system(("cp -a '" + root + "' '" + copy + "'").c_str()), 0);
  const std::string killedTree = TreeSnapshot(root);
  const std::string copied = TreeSnapshot(copy, "backup");
  const std::vector<std::string> runs = RunFolderNames(copy);
  ASSERT_EQ(runs.size(), 2u);
  const std::string killedJournal = JournalText(copy, runs[1]);

  // Nothing of the copy's is this tree's: said so for the unfinished journal, and nothing to roll back.
  ProgramResult r = RunProgram(InstallBinary(), {"rollback", copy}, work.Path());
  EXPECT_EQ(r.status, 3) << r.out << r.err;
  EXPECT_EQ(r.out, "Nothing to roll back in " + copy + "/backup/\n") << r.err;
  EXPECT_EQ(r.err, "install: " + copy + "/backup/" + runs[1] + "/journal: the journal of another tree, not acted on\n" +
                       "install: " + copy + "/backup/: no finished run to roll back\n");
  EXPECT_TRUE(TreeSnapshot(root) == killedTree) << "the first tree was not touched";
  EXPECT_TRUE(TreeSnapshot(copy, "backup") == copied);
  EXPECT_EQ(RunFolderNames(copy), runs);
  EXPECT_EQ(JournalText(copy, runs[1]), killedJournal);

  r = RunProgram(InstallBinary(), {"rollback", root}, work.Path());
  EXPECT_EQ(r.out, "Undone: 1 unfinished run\n") << r.err;
  EXPECT_TRUE(TreeSnapshot(root, "backup") == before);
}

}  // namespace

namespace {

// A killed overwrite made logs/ again; before the next run undoes it, the tree's owner puts a link
// of his in its place, to a directory with empty folders. The undoing takes away what the run made
// only where it made it: nothing is removed through the link.
TEST_F(UpgradeTest, UndoingADirectoryNeverGoesThroughAnotherUsersLink) {
  if (::geteuid() != 0) return SkipRootOnly("a link of another user needs root to make");
  if (!StraceRuns()) GTEST_SKIP() << "strace cannot run here, so no run can be killed at a chosen point";
  ASSERT_EQ(Auto({root}).status, 0);
  ASSERT_EQ(::rmdir((root + "/logs").c_str()), 0);
  std::string config = Config(root);
  config[600] = 'E';
  WriteFileOrFail(root + "/tavrin.dat", config);
  const ProgramResult killed = KilledAtConfigRename();
  ASSERT_EQ(killed.status, 128 + SIGKILL) << killed.out;
  struct stat logs {};
  ASSERT_TRUE(::lstat((root + "/logs").c_str(), &logs) == 0 && S_ISDIR(logs.st_mode)) << "the killed run made logs/";

  SentinelDir sentinel(work / "elsewhere");
  ASSERT_EQ(::mkdir((sentinel.Path() + "/empty").c_str(), 0755), 0);
  const std::string held = sentinel.Snapshot();
  ASSERT_EQ(::chown(root.c_str(), kOtherUser, kOtherUser), 0);
  ASSERT_EQ(::rmdir((root + "/logs").c_str()), 0);
  ASSERT_TRUE(PlantLinkAs(kOtherUser, sentinel.Path(), root + "/logs"));

  const ProgramResult r = RunProgram(InstallBinary(), {"rollback", root}, work.Path());
  EXPECT_EQ(r.out, "Undone: 1 unfinished run\n") << r.err;
  EXPECT_EQ(sentinel.Snapshot(), held) << "nothing outside the tree went";
  EXPECT_EQ(Config(root), config) << "the rest of the run was undone";
}

}  // namespace

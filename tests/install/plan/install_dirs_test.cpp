// The directory set: trailing slashes, re-rooting, and the creation of the directory tree.
#include "install/plan/install_dirs.h"
#include "install/run/install_tree.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <optional>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/harness/install_tree.h"
#include "tests/harness/temp_dir.h"
#include "tests/install/plan/dirs_fixture.h"

namespace {

TEST(WithTrailingSlash, EndsEveryTextInASlash) {
  EXPECT_EQ(WithTrailingSlash(""), "/");
  EXPECT_EQ(WithTrailingSlash("/a"), "/a/");
  EXPECT_EQ(WithTrailingSlash("/a/"), "/a/");
  EXPECT_EQ(WithTrailingSlash("c:\\x\\"), "c:\\x\\/");
}

TEST(RerootPath, MovesOnlyPathsUnderTheOldRoot) {
  struct Case {
    const char* path;
    const char* newRoot;
    const char* want;
  } cases[] = {
      {"/tavrin/data/", "/opt/bbs/", "/opt/bbs/data/"},
      {"/tavrin/", "/opt/", "/opt/"},
      {"/srv/logs/", "/opt/", "/srv/logs/"},
      // The old root's text further on in a path the operator pointed elsewhere is left alone.
      {"/var/tavrin/data/", "/opt/", "/var/tavrin/data/"},
  };
  for (const Case& c : cases) EXPECT_EQ(RerootPath(c.path, "/tavrin/", c.newRoot), c.want) << c.path;
  EXPECT_EQ(RerootPath("/tavrin/" + std::string(200, 'd'), "/tavrin/", std::string(100, 'r')).size(), 255u);
}

TEST(InstallPlan, TheDirectoriesThatFollowTheRootAreMadeOfItAndCutTo80) {
  ChosenDirs chosen = DirsUnderRoot("/srv/bbs/");
  chosen.DataDir = "/var/lib/bbs/";
  const InstallPlan plan(chosen);
  EXPECT_EQ(plan.Dir(DirBase::Data), "/var/lib/bbs/");
  EXPECT_EQ(plan.Dir(DirBase::Logs), "/srv/bbs/logs/");
  EXPECT_EQ(plan.Dir(DirBase::Semaphore), "/srv/bbs/semaphore/");
  EXPECT_EQ(plan.Dir(DirBase::LocalQwk), "/srv/bbs/localqwk/");
  EXPECT_EQ(plan.Dir(DirBase::EchoIn), "/srv/bbs/echomail/in/");
  EXPECT_EQ(plan.Dir(DirBase::EchoUnsecure), "/srv/bbs/echomail/in/unsecure/");
  EXPECT_EQ(plan.Dir(DirBase::EchoOut), "/srv/bbs/echomail/out/primary/");

  const std::string longRoot = "/" + std::string(70, 'r') + "/";
  const InstallPlan cut(DirsUnderRoot(longRoot));
  EXPECT_EQ(cut.Dir(DirBase::EchoUnsecure), (longRoot + "echomail/in/unsecure/").substr(0, 80));
  EXPECT_EQ(FirstOverlongDir(DirsUnderRoot(longRoot)), longRoot + "semaphore/");
}

TEST(InstallTree, BuildsTheWholeTree) {
  TempDir dir;
  const InstallPlan plan(DefaultDirsUnder(dir / "bbs/"));
  InstallTree tree(plan, ExistingDir::kRefused);
  ASSERT_FALSE(tree.Check());
  const Failure failure = tree.Create();
  ASSERT_FALSE(failure) << failure.message;
  EXPECT_EQ(ListTree(dir / "bbs"), TreeListing(kInstallTreeDirs));
  EXPECT_EQ(tree.Dir({DirBase::Theme, "default/text/"}).Path(), dir / "bbs/themes/default/text/");
}

TEST(InstallTree, ExistingAcceptedUsesAnExistingTree) {
  TempDir dir;
  const InstallPlan plan(DefaultDirsUnder(dir / "bbs/"));
  ASSERT_EQ(::mkdir((dir / "bbs").c_str(), 0777), 0);
  ASSERT_EQ(::mkdir((dir / "bbs/logs").c_str(), 0777), 0);
  for (int run = 1; run <= 2; ++run) {
    InstallTree tree(plan, ExistingDir::kAccepted);
    EXPECT_FALSE(tree.Check()) << run;
    EXPECT_FALSE(tree.Create()) << run;
  }
}

TEST(InstallTree, ExistingRefusedFindsAnyExistingDirectory) {
  TempDir dir;
  const InstallPlan plan(DefaultDirsUnder(dir / "bbs/"));
  ASSERT_EQ(::mkdir((dir / "bbs").c_str(), 0777), 0);
  InstallTree tree(plan, ExistingDir::kRefused);
  const Failure checked = tree.Check();
  EXPECT_EQ(checked.code, kAlreadyExists);
  EXPECT_EQ(checked.message, "Directory already exists " + dir / "bbs/");
  EXPECT_EQ(checked.path, dir / "bbs");
  EXPECT_EQ(tree.Create().message, "Directory already exists " + dir / "bbs/");
  EXPECT_EQ(ListTree(dir / "bbs"), "");

  // The same directory twice in the list: the third one (logs) finds the second (data) made. The
  // run made the root and data/ and takes them away again.
  TempDir other;
  ChosenDirs same = DefaultDirsUnder(other / "bbs/");
  same.LogsDir = same.DataDir;
  const InstallPlan samePlan(same);
  InstallTree twice(samePlan, ExistingDir::kRefused);
  EXPECT_FALSE(twice.Check()) << "nothing exists yet";
  const Failure made = twice.Create();
  EXPECT_EQ(made.code, kAlreadyExists);
  EXPECT_EQ(made.message, "Directory already exists " + other / "bbs/data/");
  EXPECT_EQ(ListTree(other.Path()), "") << "what the failed start made is gone";
}

TEST(InstallTree, NamesTheFileInTheWayAndTakesAwayWhatItMade) {
  for (const ExistingDir rule : {ExistingDir::kAccepted, ExistingDir::kRefused}) {
    TempDir dir;
    ChosenDirs chosen = DefaultDirsUnder(dir / "bbs/");
    // A file stands where the message base directory belongs, outside the root.
    chosen.MsgBaseDir = dir / "afile/msgs/";
    WriteFileOrFail(dir / "afile", "a file where a directory belongs");
    const InstallPlan plan(chosen);
    InstallTree tree(plan, rule);
    const Failure checked = tree.Check();
    EXPECT_EQ(checked.code, kNotADirectory);
    EXPECT_EQ(checked.path, dir / "afile");
    EXPECT_EQ(checked.message, "Unable to create: " + dir / "afile/msgs/");
    const Failure made = tree.Create();
    EXPECT_EQ(made.code, kNotADirectory);
    EXPECT_EQ(made.path, dir / "afile");
    EXPECT_EQ(ReadFileOrFail(dir / "afile"), "a file where a directory belongs");
    EXPECT_EQ(ListTree(dir.Path()), "afile\n") << "the root, data/ and logs/ made before it are gone";
  }
}

// The check tells which directory of the tree a failure is about, though its cause may name another
// path: a file in the way of a member put outside the root, or of a directory below an existing root.
TEST(InstallTree, CheckTellsTheDirectoryAtFault) {
  const struct {
    const char* name;
    std::string ChosenDirs::*member;  // put below a file outside the root; null: none
    const char* inTheWay;             // below an existing root (with its directories), a file; null: none
    TreeDir want;
  } cases[] = {
      {"data outside the root", &ChosenDirs::DataDir, nullptr, {DirBase::Data, ""}},
      {"logs outside the root", &ChosenDirs::LogsDir, nullptr, {DirBase::Logs, ""}},
      {"message bases outside the root", &ChosenDirs::MsgBaseDir, nullptr, {DirBase::MsgBase, ""}},
      {"themes outside the root", &ChosenDirs::ThemeDir, nullptr, {DirBase::Theme, ""}},
      {"the default theme below an existing root", nullptr, "themes/default", kThemeScriptsDir},
      {"semaphores below an existing root", nullptr, "semaphore", {DirBase::Semaphore, ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    ChosenDirs chosen = DefaultDirsUnder(dir / "bbs/");
    WriteFileOrFail(dir / "afile", "a file where a directory belongs");
    if (c.member != nullptr) chosen.*c.member = dir / "afile/member/";
    const InstallPlan plan(chosen);
    if (c.inTheWay != nullptr) {
      for (const char* made : {"bbs", "bbs/themes"}) ASSERT_EQ(::mkdir((dir / made).c_str(), 0777), 0);
      WriteFileOrFail(dir / "bbs/" + c.inTheWay, "in the way");
    }
    std::optional<TreeDir> atFault;
    const Failure checked = InstallTree(plan, ExistingDir::kAccepted).Check(&atFault);
    EXPECT_EQ(checked.code, kNotADirectory);
    ASSERT_TRUE(atFault.has_value());
    EXPECT_EQ(atFault->base, c.want.base);
    EXPECT_EQ(atFault->below, c.want.below);
    EXPECT_EQ(checked.message, "Unable to create: " + TreeDirPath(plan, c.want));
  }

  // An existing root where every directory must be new, and a check that passes.
  TempDir dir;
  const InstallPlan plan(DefaultDirsUnder(dir / "bbs/"));
  std::optional<TreeDir> atFault;
  EXPECT_FALSE(InstallTree(plan, ExistingDir::kRefused).Check(&atFault));
  EXPECT_FALSE(atFault.has_value());
  ASSERT_EQ(::mkdir((dir / "bbs").c_str(), 0777), 0);
  EXPECT_EQ(InstallTree(plan, ExistingDir::kRefused).Check(&atFault).code, kAlreadyExists);
  ASSERT_TRUE(atFault.has_value());
  EXPECT_EQ(atFault->base, DirBase::Root);
  EXPECT_EQ(atFault->below, "");
}

// Root may write anywhere: as root, the check runs in a child that has become another user.
TEST(InstallTree, CheckFindsADirectoryThatCannotBeWritten) {
  TempDir dir;
  ASSERT_EQ(::chmod(dir.Path().c_str(), 0755), 0);
  ASSERT_EQ(::mkdir((dir / "closed").c_str(), 0555), 0);
  const InstallPlan plan(DefaultDirsUnder(dir / "closed/bbs/"));
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(2);
    const Failure checked = InstallTree(plan, ExistingDir::kAccepted).Check();
    const bool right = checked.code == EACCES && checked.path == dir / "closed" &&
                       checked.message == "Unable to create: " + dir / "closed/bbs/";
    ::_exit(right ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the check did not find the closed directory; 2: no other user";
  EXPECT_FALSE(FileExists(dir / "closed/bbs"));
}

}  // namespace

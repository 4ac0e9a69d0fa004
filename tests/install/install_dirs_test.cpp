// The directory set: trailing slashes, re-rooting, and the creation of the directory tree.
#include "install/install_dirs.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <sys/stat.h>

#include "tests/harness/temp_dir.h"
#include "tests/install/dirs_fixture.h"

namespace {

// Only '/' counts as a trailing slash: a text ending in a backslash still gets one added, and an
// empty text becomes the root "/".
TEST(WithTrailingSlash, EndsEveryTextInASlash) {
  EXPECT_EQ(WithTrailingSlash(""), "/");
  EXPECT_EQ(WithTrailingSlash("/a"), "/a/");
  EXPECT_EQ(WithTrailingSlash("/a/"), "/a/");
  EXPECT_EQ(WithTrailingSlash("c:\\x\\"), "c:\\x\\/");
}

TEST(RerootPath, MovesOnlyPathsUnderTheOldRoot) {
  // RerootPath takes the old root from this global rather than from an argument, so it must be set
  // before the calls below.
  InstallDirs.RootDir = "/tavrin/";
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
  for (const Case& c : cases) EXPECT_EQ(RerootPath(c.path, c.newRoot), c.want) << c.path;
  // The new root's 100 characters plus the 200 left after the old root make 300, which is cut to
  // 255.
  EXPECT_EQ(RerootPath("/tavrin/" + std::string(200, 'd'), std::string(100, 'r')).size(), 255u);
}

TEST(SetDerivedDirs, FollowsTheRootAndCutsTo80) {
  InstallDirs.RootDir = "/srv/bbs/";
  // The derived paths do not follow RootDir by themselves; the call has to be repeated after every
  // change of root.
  SetDerivedDirs();
  EXPECT_EQ(InstallDirs.SemaphoreDir, "/srv/bbs/semaphore/");
  EXPECT_EQ(InstallDirs.LocalQwkDir, "/srv/bbs/localqwk/");
  EXPECT_EQ(InstallDirs.EchoInDir, "/srv/bbs/echomail/in/");
  EXPECT_EQ(InstallDirs.EchoUnsecureDir, "/srv/bbs/echomail/in/unsecure/");
  EXPECT_EQ(InstallDirs.EchoOutDir, "/srv/bbs/echomail/out/primary/");

  const std::string longRoot = "/" + std::string(70, 'r') + "/";
  InstallDirs.RootDir = longRoot;
  SetDerivedDirs();
  // The root has 72 characters and the suffix 21, so the full 93 are cut to 80 and the path ends
  // inside the suffix, without its slash.
  EXPECT_EQ(InstallDirs.EchoUnsecureDir, (longRoot + "echomail/in/unsecure/").substr(0, 80));
}

TEST(CreateDirectories, BuildsTheWholeTree) {
  TempDir dir;
  DefaultDirsUnder(dir / "bbs/");
  std::string failure;
  ASSERT_EQ(CreateDirectories(false, failure), 0) << failure;
  // The listing also holds parents such as echomail/out/ and themes/, and the root itself was
  // missing before the call, so the run makes every level it needs.
  EXPECT_EQ(ListTree(dir / "bbs"),
            "data/\ndocs/\nechomail/\nechomail/in/\nechomail/in/unsecure/\nechomail/out/\n"
            "echomail/out/primary/\nfiles/\nfiles/uploads/\nlocalqwk/\nlogs/\nmsgs/\nsemaphore/\n"
            "themes/\nthemes/default/\nthemes/default/menus/\nthemes/default/scripts/\nthemes/default/text/\n");
}

TEST(CreateDirectories, AutomatedAcceptsAnExistingTree) {
  TempDir dir;
  DefaultDirsUnder(dir / "bbs/");
  std::string failure;
  // Making logs/ first, while bbs/ does not exist yet, leaves a partly built tree. The first full
  // run must fill in the rest, and the second meets a tree that is already complete.
  ASSERT_EQ(CreateInstallDir(dir / "bbs/logs/", true, failure), 0);
  EXPECT_EQ(CreateDirectories(true, failure), 0) << failure;
  EXPECT_EQ(CreateDirectories(true, failure), 0) << failure;
}

TEST(CreateDirectories, InteractiveRefusesAnyExistingDirectory) {
  TempDir dir;
  DefaultDirsUnder(dir / "bbs/");
  ASSERT_EQ(::mkdir((dir / "bbs").c_str(), 0777), 0);
  std::string failure;
  EXPECT_EQ(CreateDirectories(false, failure), EEXIST);
  EXPECT_EQ(failure, "Directory already exists " + dir / "bbs/");
  // The root is checked first, so refusing it leaves nothing created beneath it.
  EXPECT_EQ(ListTree(dir / "bbs"), "");

  // The same directory twice in the list: the third one (logs) finds the second (data) made.
  TempDir other;
  DefaultDirsUnder(other / "bbs/");
  // Root, data and logs are handled in that order, so the clash appears only after data/ has been
  // made by this same run.
  InstallDirs.LogsDir = InstallDirs.DataDir.Str();
  EXPECT_EQ(CreateDirectories(false, failure), EEXIST);
  EXPECT_EQ(failure, "Directory already exists " + other / "bbs/data/");
  // The directory made before the refusal stays; a failed run does not clean up after itself.
  EXPECT_EQ(ListTree(other / "bbs"), "data/\n");
}

TEST(CreateDirectories, ReportsTheDirectoryThatCannotBeCreated) {
  for (const bool automated : {true, false}) {
    TempDir dir;
    DefaultDirsUnder(dir / "bbs/");
    // A file stands where the message base directory belongs; interactive runs need a new root.
    InstallDirs.MsgBaseDir = dir / "msgs/";
    WriteFileOrFail(dir / "msgs", "a file where a directory belongs");
    std::string failure;
    // Both modes return EEXIST here, so the code alone does not tell a file in the way from an
    // existing directory; the message does.
    EXPECT_EQ(CreateDirectories(automated, failure), EEXIST) << "a file stands in the way";
    EXPECT_EQ(failure, "Unable to create: " + dir / "msgs/");
    EXPECT_EQ(ReadFileOrFail(dir / "msgs"), "a file where a directory belongs");
    // data/ and logs/ come before the message base directory and remain, while nothing later in
    // the order is attempted.
    EXPECT_EQ(ListTree(dir / "bbs"), "data/\nlogs/\n");
  }
}

}  // namespace

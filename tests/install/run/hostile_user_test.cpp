// Root runs the installer on a tree in which another user has put things: symbolic links in place of the
// directories the installer goes into, and a tavrin.dat of his own recording where prompts.dat goes. A
// link made by root or by the user running the program is followed; one made by another user is refused
// (the cause on standard error, the entry or the run failed, status 1), and nothing is written outside.
// A data directory recorded by another user's tavrin.dat must be one he could write himself.
#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "install/run/data_files.h"
#include "tests/harness/archive_fixture.h"
#include "tests/harness/list_line.h"
#include "tests/harness/other_user.h"
#include "tests/harness/root_only.h"
#include "tests/harness/run_program.h"
#include "tests/harness/sentinel_dir.h"
#include "tests/harness/temp_dir.h"

namespace {

// The directories auto goes into below its root, each of which a link may stand in for.
const char* const kAutoDirs[] = {
    "data",
    "logs",
    "msgs",
    "semaphore",
    "themes",
    "themes/default",
    "themes/default/text",
    "themes/default/menus",
    "themes/default/scripts",
    "localqwk",
    "docs",
    "files",
    "files/uploads",
    "echomail",
    "echomail/in",
    "echomail/in/unsecure",
    "echomail/out",
    "echomail/out/primary",
    "backup",  //
};

// The named directory of extract and the directories on its path below the root.
const char* const kExtractDirs[] = {"themes", "themes/default", "themes/default/text"};

class HostileUserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) return SkipRootOnly("links of another user need root to make them");
    ASSERT_EQ(::chmod(work.Path().c_str(), 0755), 0);
    WriteTestArchive(work / "install_data.tav", ReleasePackage());
    WriteFileOrFail(work / "whatsnew.txt", "news\n");
  }

  // A new installation at `root`, made by `user` (0: root).
  void Install(const std::string& root, uid_t user = 0) {
    const ProgramResult r = user == 0 ? RunProgram(InstallBinary(), {"auto", root}, work.Path())
                                      : RunProgramAs(user, user, InstallBinary(), {"auto", root}, work.Path());
    ASSERT_EQ(r.status, 0) << r.out << r.err;
  }

  // Replaces the directory at `path` by a link of `owner` to the sentinel, or for a trusted owner to
  // the directory itself moved out of the tree (a new one where there was none); the moved one's path
  // in `moved`.
  void PlantLink(const std::string& path, uid_t owner, bool trusted, std::string& moved) {
    moved = work / ("moved" + std::to_string(++plants));
    if (::rename(path.c_str(), moved.c_str()) != 0) {
      ASSERT_EQ(::mkdir(moved.c_str(), 0755), 0);
      struct stat parent {};
      ASSERT_EQ(::stat(path.substr(0, path.rfind('/')).c_str(), &parent), 0);
      ASSERT_EQ(::chown(moved.c_str(), parent.st_uid, parent.st_gid), 0);
    }
    ASSERT_TRUE(PlantLinkAs(owner, trusted ? moved : sentinel.Path(), path));
  }

  // What every refusal shows.
  void ExpectRefused(const ProgramResult& r) {
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_TRUE(OnlyForeignLinkCauses(r.err)) << r.err;
    EXPECT_EQ(sentinel.Changes(), "") << "written outside the tree";
  }

  TempDir work;
  SentinelDir sentinel{work / "outside"};
  int plants = 0;
};

// Every directory auto overwrite goes into below its root, as a link of root (followed: the files go
// where it leads) and as a link of another user (refused before anything is written through it).
TEST_F(HostileUserTest, AutoOverwriteFollowsOnlyTrustedLinksBelowTheRoot) {
  int number = 0;
  for (const char* dir : kAutoDirs) {
    for (const uid_t owner : {uid_t{0}, kOtherUser}) {
      const bool trusted = owner == 0;
      SCOPED_TRACE(std::string(dir) + " as a link of user " + std::to_string(owner));
      const std::string root = work / ("bbs" + std::to_string(++number));
      Install(root);
      // A file the operator changed: the run keeps it in backup/ before it replaces it.
      WriteFileOrFail(root + "/tavsrv", "changed by the operator\n");
      std::string moved;
      PlantLink(root + "/" + dir, owner, trusted, moved);
      const ProgramResult r = RunProgram(InstallBinary(), {"auto", root, "overwrite"}, work.Path());
      if (trusted) {
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_EQ(r.err, "");
        struct stat link {};
        EXPECT_TRUE(::lstat((root + "/" + dir).c_str(), &link) == 0 && S_ISLNK(link.st_mode));
      } else {
        ExpectRefused(r);
        EXPECT_EQ(r.err, "install: " + root + "/" + dir + kForeignLink + "\n");
        EXPECT_TRUE(r.out.find("\nUnable to create: ") != std::string::npos ||
                    r.out.ends_with("\nUnable to extract file (disk full or access denied?)\n"))
            << r.out;
      }
    }
  }
}

// extract's named directory and every directory on its path below the root.
TEST_F(HostileUserTest, ExtractFollowsOnlyTrustedLinksOnItsPath) {
  int number = 0;
  for (const char* dir : kExtractDirs) {
    for (const uid_t owner : {uid_t{0}, kOtherUser}) {
      const bool trusted = owner == 0;
      SCOPED_TRACE(std::string(dir) + " as a link of user " + std::to_string(owner));
      const std::string root = work / ("bbs" + std::to_string(++number));
      Install(root);
      std::string moved;
      PlantLink(root + "/" + dir, owner, trusted, moved);
      const std::string text = root + "/themes/default/text";
      const ProgramResult r = RunProgram(InstallBinary(), {"extract", "*", text}, work.Path());
      if (trusted) {
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_NE(ListTree(moved), "");
      } else {
        ExpectRefused(r);
        EXPECT_EQ(r.out.find(" OK\n"), std::string::npos) << r.out;
      }
    }
  }
}

// replace's named directory, and the data directory its tavrin.dat records below it.
TEST_F(HostileUserTest, ReplaceFollowsOnlyTrustedLinksToItsDirectories) {
  const std::string parent = work / "home";
  ASSERT_EQ(::mkdir(parent.c_str(), 0755), 0);
  int number = 0;
  for (const char* dir : {"", "data"}) {
    for (const uid_t owner : {uid_t{0}, kOtherUser}) {
      const bool trusted = owner == 0;
      SCOPED_TRACE(std::string(dir) + " as a link of user " + std::to_string(owner));
      const std::string root = parent + "/bbs" + std::to_string(++number);
      Install(root);
      const std::string linked = *dir == '\0' ? root : root + "/" + dir;
      std::string moved;
      PlantLink(linked, owner, trusted, moved);
      const ProgramResult r = RunProgram(InstallBinary(), {"replace", root}, work.Path());
      if (trusted) {
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_TRUE(FileExists(moved + (*dir == '\0' ? "/tavsrv" : "/prompts.dat")));
      } else {
        ExpectRefused(r);
        EXPECT_EQ(r.err, "install: " + linked + kForeignLink + "\n");
        if (*dir != '\0') {
          // No usable data directory: not an installation replace may refresh, so nothing is written.
          EXPECT_TRUE(r.out.ends_with("Unable to find the installation's data directory\n")) << r.out;
        }
      }
    }
  }
}

// Run by another user: his own links and root's are followed, a third user's are not.
TEST_F(HostileUserTest, AnotherUsersRunFollowsHisOwnLinksAndRootsOnly) {
  const std::string home = work / "user";
  ASSERT_EQ(::mkdir(home.c_str(), 0755), 0);
  ASSERT_EQ(::chown(home.c_str(), kOtherUser, kOtherUser), 0);
  int number = 0;
  for (const uid_t owner : {uid_t{0}, kOtherUser, kThirdUser}) {
    const bool trusted = owner != kThirdUser;
    SCOPED_TRACE("data as a link of user " + std::to_string(owner));
    const std::string root = home + "/bbs" + std::to_string(++number);
    Install(root, kOtherUser);
    std::string moved;
    PlantLink(root + "/data", owner, trusted, moved);
    const ProgramResult r =
        RunProgramAs(kOtherUser, kOtherUser, InstallBinary(), {"auto", root, "overwrite"}, work.Path());
    if (trusted) {
      EXPECT_EQ(r.status, 0) << r.out << r.err;
      EXPECT_TRUE(FileExists(moved + "/prompts.dat"));
    } else {
      ExpectRefused(r);
      EXPECT_EQ(r.err, "install: " + root + "/data" + kForeignLink + "\n");
    }
  }
}

// A tavrin.dat of another user recording a data directory he could not write to himself, or one that is
// relative or goes up with "..": prompts.dat is written nowhere, the entry fails with the cause.
// One he can write to takes prompts.dat.
TEST_F(HostileUserTest, ReplaceWritesPromptsOnlyWhereTheOwnerOfTavrinDatCouldWrite) {
  const std::string root = work / "bbs";
  Install(root);
  const std::string config = root + "/tavrin.dat";
  ASSERT_EQ(::chown(config.c_str(), kOtherUser, kOtherUser), 0);
  const std::string rootOnly = work / "rootonly/";
  const std::string users = work / "users/";
  ASSERT_EQ(::mkdir(rootOnly.c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(users.c_str(), 0755), 0);
  ASSERT_EQ(::chown(users.c_str(), kOtherUser, kOtherUser), 0);
  const bool etcHasPrompts = FileExists("/etc/prompts.dat");
  const std::string ownPrompts = root + "/data/prompts.dat";
  WriteFileOrFail(ownPrompts, "the installation's own prompts\n");

  // Writable by root's group only, and by a group the other user does not belong to: neither his,
  // whatever the group of his tavrin.dat (a chown of the user alone leaves root's group on it).
  const std::string rootGroup = work / "rootgroup/";
  const std::string staffGroup = work / "staffgroup/";
  ASSERT_EQ(::mkdir(rootGroup.c_str(), 0770), 0);
  ASSERT_EQ(::mkdir(staffGroup.c_str(), 0775), 0);
  ASSERT_EQ(::chown(staffGroup.c_str(), 0, 50), 0);
  ASSERT_EQ(::chmod(staffGroup.c_str(), 02775), 0);

  struct Case {
    std::string recorded;
    std::string cause;  // empty: prompts.dat goes there
    gid_t configGroup = kOtherUser;
  };
  const Case cases[] = {
      {rootGroup, "install: " + rootGroup + ": not writable by the owner of tavrin.dat", 0},
      {staffGroup, "install: " + staffGroup + ": not writable by the owner of tavrin.dat", 50},
      {"/etc/", "install: /etc/: not writable by the owner of tavrin.dat"},
      {rootOnly, "install: " + rootOnly + ": not writable by the owner of tavrin.dat"},
      {root + "/data/", "install: " + root + "/data/: not writable by the owner of tavrin.dat"},
      {"data/", "install: " + config + ": records a relative data directory (data/)"},
      {root + "/../outside/",
       "install: " + config + ": records a data directory with a '..' component (" + root + "/../outside/)"},
      {users, ""},
  };
  const std::string heading = "\nSearching \"" + root + "/\" for files to replace...\n\n";
  const std::string program = ExpectedListLine("Replacing: ", root + "/tavsrv", "OK");
  const std::string complete = "\nOperations complete\n\n";
  for (const Case& c : cases) {
    SCOPED_TRACE("tavrin.dat records " + c.recorded);
    ASSERT_EQ(::chown(config.c_str(), kOtherUser, c.configGroup), 0);
    {
      const int fd = ::open(config.c_str(), O_WRONLY | O_CLOEXEC);
      ASSERT_GE(fd, 0);
      const std::string field = std::string(1, static_cast<char>(c.recorded.size())) + c.recorded;
      ASSERT_EQ(::pwrite(fd, field.data(), field.size(), 98),
                static_cast<ssize_t>(field.size()));  // the data directory
      ::close(fd);
    }
    const ProgramResult r = RunProgram(InstallBinary(), {"replace", root}, work.Path());
    if (c.cause.empty()) {
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.out,
                heading + program + ExpectedListLine("Replacing: ", c.recorded + "prompts.dat", "OK") + complete);
      EXPECT_EQ(ReadFileOrFail(c.recorded + "prompts.dat"), "prompts");
      continue;
    }
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, heading + "Unable to find the installation's data directory\n");
    EXPECT_EQ(r.err, c.cause + "\n");
    if (c.recorded == "/etc/" && !etcHasPrompts) {
      EXPECT_FALSE(FileExists("/etc/prompts.dat"));
      ::unlink("/etc/prompts.dat");
    }
  }
  EXPECT_FALSE(FileExists(rootOnly + "prompts.dat"));
  EXPECT_FALSE(FileExists(rootGroup + "prompts.dat"));
  EXPECT_FALSE(FileExists(staffGroup + "prompts.dat"));
  EXPECT_EQ(ReadFileOrFail(ownPrompts), "the installation's own prompts\n");
  EXPECT_FALSE(FileExists(work / "prompts.dat"));
  EXPECT_FALSE(FileExists(work / "data/prompts.dat"));
  EXPECT_EQ(sentinel.Changes(), "");
}

}  // namespace

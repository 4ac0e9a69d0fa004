// Root installs over a tree that the BBS account owns in part, and keeps what it replaces in
// ROOT/backup/. The account tries to turn the backup against root: it exchanges a file about to be
// kept with a link to a secret of root's, over and over (renameat2(RENAME_EXCHANGE)); it keeps a hard
// link of an old set-uid program; it leaves files that only it may read; it moves the backup away
// while root keeps files in it. Each way is counted, and none may give it anything: no secret in a
// backup, no set-id file kept, no kept file more readable than its original, nothing written outside.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/harness/archive_fixture.h"
#include "tests/harness/fault_shim.h"
#include "tests/harness/other_user.h"
#include "tests/harness/root_only.h"
#include "tests/harness/run_program.h"
#include "tests/harness/temp_dir.h"

namespace {

constexpr int kRunLimitMs = 20000;
constexpr std::string_view kSecret = "ROOT-ONLY SECRET";

// Every path below `dir`, links not followed, directories included.
std::vector<std::string> PathsBelow(const std::string& dir) {
  std::vector<std::string> paths;
  const std::string listing = ListTree(dir);
  for (std::size_t start = 0; start < listing.size();) {
    const std::size_t end = listing.find('\n', start);
    std::string entry = listing.substr(start, end - start);
    if (!entry.empty() && entry.back() == '/') entry.pop_back();
    paths.push_back(dir + "/" + entry);
    start = end == std::string::npos ? listing.size() : end + 1;
  }
  return paths;
}

// What a backup holds that it must not, counted over all runs.
struct Leaks {
  int secrets = 0;      // regular files with the secret's bytes
  int setIdFiles = 0;   // set-uid or set-gid files
  int openFolders = 0;  // folders another user may enter
  std::string details;  // the paths, for the message

  void Count(const std::string& backup) {
    if (!FileExists(backup)) return;
    for (const std::string& path : PathsBelow(backup)) {
      struct stat st {};
      if (::lstat(path.c_str(), &st) != 0) continue;
      if (S_ISDIR(st.st_mode) && ((st.st_mode & 077) != 0 || st.st_uid != 0)) {
        ++openFolders;
        details += "open folder " + path + "\n";
      }
      if (!S_ISREG(st.st_mode)) continue;
      if ((st.st_mode & (S_ISUID | S_ISGID)) != 0) {
        ++setIdFiles;
        details += "set-id " + path + "\n";
      }
      if (ReadFileOrFail(path).find(kSecret) != std::string::npos) {
        ++secrets;
        details += "secret " + path + "\n";
      }
    }
  }
};

// How many files (not folders) lie below `dir`.
int FilesBelow(const std::string& dir) {
  int files = 0;
  for (const std::string& path : PathsBelow(dir)) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) ++files;
  }
  return files;
}

struct stat StatOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st;
}

class HostileBackupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) return SkipRootOnly("another user's files and processes need root to make them");
    ASSERT_EQ(::chmod(work.Path().c_str(), 0755), 0);
    WriteTestArchive(work / "install_data.tav", ReleasePackage());
    WriteFileOrFail(secret, std::string(kSecret) + "\n");
    ASSERT_EQ(::chmod(secret.c_str(), 0600), 0);
  }

  ProgramResult Run(const std::vector<std::string>& args, bool copies = false, std::vector<std::string> env = {}) {
    RunOptions options{.timeoutMs = kRunLimitMs};
    // Linking by descriptor refused: every file is kept by a copy, as across file systems.
    if (copies || !env.empty()) options.env = FaultShimEnv(copies ? "no_link" : "", std::move(env));
    const ProgramResult r = RunProgramWith(options, InstallBinary(), args, work.Path());
    EXPECT_FALSE(r.timedOut) << "the program blocked";
    return r;
  }

  void Install(const std::vector<std::string>& args) {
    const ProgramResult r = Run(args);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
  }

  // Gives `path` (below the root) to the other user.
  void GiveAway(const std::string& path) { ASSERT_EQ(::chown(path.c_str(), kOtherUser, kOtherUser), 0); }

  TempDir work;
  const std::string root = work / "bbs";
  const std::string secret = work / "secret";
};

// The account's file is exchanged with its link to root's 0600 secret without a pause while root
// keeps it: linked or copied (the copy is what a link across file systems, a file with all its links
// or a refused link falls back to), through replace and auto overwrite, in the root and in a data
// directory of its own, on the root's file system or another one. What is kept is what stood in the
// tree: the account's file or its link, never the secret's bytes.
TEST_F(HostileBackupTest, AFileExchangedWithALinkToASecretKeepsNoSecret) {
  // A data directory on a second file system: a tmpfs in a mount namespace of this process's own.
  const std::string otherFs = work / "otherfs";
  ASSERT_EQ(::mkdir(otherFs.c_str(), 0755), 0);
  const bool mounted = ::unshare(CLONE_NEWNS) == 0 &&
                       ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
                       ::mount("tmpfs", otherFs.c_str(), "tmpfs", 0, "size=16m,mode=0755") == 0;
  ASSERT_TRUE(mounted) << "no tmpfs in a private mount namespace";
  const std::string dataElsewhere = otherFs + "/data";

  struct Case {
    const char* what;
    std::vector<std::string> install;
    std::vector<std::string> rerun;
    std::string dir;   // the account's directory
    std::string file;  // the file of it that is replaced and kept
  };
  const Case cases[] = {
      {"replace, prompts.dat", {"auto", root}, {"replace", root}, root + "/data", "prompts.dat"},
      {"auto overwrite, a display file",
       {"auto", root + "1"},
       {"auto", root + "1", "overwrite"},
       root + "1/themes/default/text",
       "logon.ans"},
      {"auto overwrite, data= on another file system",
       {"auto", root + "2", "data=" + dataElsewhere},
       {"auto", root + "2", "data=" + dataElsewhere, "overwrite"},
       dataElsewhere,
       "prompts.dat"},
  };
  constexpr int kRunsPerWay = 10;
  Leaks leaks;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Install(c.install);
    GiveAway(c.dir);
    int runsWithSwaps = 0;
    for (int run = 0; run < 2 * kRunsPerWay; ++run) {
      SCOPED_TRACE("run " + std::to_string(run));
      // The account's own changed file, and its link to the secret beside it.
      const std::string file = c.dir + "/" + c.file;
      const std::string link = file + ".x";
      ::unlink(file.c_str());
      ::unlink(link.c_str());
      WriteFileOrFail(file, "the account's own version " + std::to_string(run) + "\n");
      GiveAway(file);
      ASSERT_TRUE(PlantLinkAs(kOtherUser, secret, link));
      NameSwapper swapper(kOtherUser, c.dir, c.file, c.file + ".x", kRunLimitMs);
      ASSERT_TRUE(swapper.Started()) << "the account's process does not swap";
      const std::uint64_t before = swapper.Swaps();
      const ProgramResult r = Run(c.rerun, run % 2 == 1);
      runsWithSwaps += swapper.Swaps() > before ? 1 : 0;
      EXPECT_EQ(swapper.Stop(), 0);
      EXPECT_TRUE(r.status == 0 || r.status == 1) << r.out << r.err;
      EXPECT_EQ(ReadFileOrFail(secret), std::string(kSecret) + "\n");
    }
    EXPECT_EQ(runsWithSwaps, 2 * kRunsPerWay) << "runs that met no exchange prove nothing";
  }
  for (const char* tree : {"", "1", "2"}) leaks.Count(root + tree + "/backup");
  ::umount2(otherFs.c_str(), MNT_DETACH);
  EXPECT_EQ(leaks.secrets, 0) << leaks.details;
  EXPECT_EQ(leaks.openFolders, 0) << leaks.details;
  EXPECT_EQ(leaks.setIdFiles, 0) << leaks.details;
}

// An old set-uid program that is replaced loses its set-id bits before it is kept or loses its name:
// neither the kept one nor another hard link of it (made where hard links of others' files are
// allowed) runs with root's rights after the run, whether it was kept by a link or a copy.
TEST_F(HostileBackupTest, AnOldSetUidProgramIsRunnableWithItsRightsNowhere) {
  Install({"auto", root});
  const std::string program = root + "/tavsrv";
  const std::string elsewhere = work / "elsewhere";
  ASSERT_EQ(::mkdir(elsewhere.c_str(), 0755), 0);
  const std::vector<std::string> commands[] = {{"replace", root}, {"auto", root, "overwrite"}};
  Leaks leaks;
  int kept = 0;
  for (const auto& command : commands) {
    for (const bool copies : {false, true}) {
      SCOPED_TRACE(command[0] + (copies ? " (kept by copy)" : " (kept by link)"));
      ::unlink(program.c_str());
      WriteFileOrFail(program, "#!/bin/sh\necho the old server\n");
      ASSERT_EQ(::chmod(program.c_str(), 04755), 0);
      const std::string link = elsewhere + "/tavsrv-" + command[0] + (copies ? "-copy" : "-link");
      ASSERT_EQ(::link(program.c_str(), link.c_str()), 0);
      const ProgramResult r = Run(command, copies);
      EXPECT_EQ(r.status, 0) << r.out << r.err;
      EXPECT_EQ(StatOf(link).st_mode & 07777, 0755u) << "the old program's other name";
      EXPECT_EQ(StatOf(program).st_mode & (S_ISUID | S_ISGID), 0u);
      EXPECT_EQ(ReadFileOrFail(link), "#!/bin/sh\necho the old server\n");
    }
  }
  leaks.Count(root + "/backup");
  for (const std::string& path : PathsBelow(root + "/backup")) {
    if (path.ends_with("/tavsrv")) ++kept;
  }
  EXPECT_EQ(kept, 4) << "every run kept the old program";
  EXPECT_EQ(leaks.setIdFiles, 0) << leaks.details;
}

// A kept file keeps its original's owner and mode bits, and a copy its holes; backup/ and every
// folder in it are root's and 0700, also a backup/ an earlier release made for all to look into.
// The data files are kept by copy: no moment of a run leaves them with a second name.
TEST_F(HostileBackupTest, KeptFilesAreNoMoreReadableAndNoLargerThanTheirOriginals) {
  Install({"auto", root});
  // The fresh install's folder removed, and a backup/ made as an earlier release made it.
  ASSERT_EQ(std::system(("rm -r '" + root + "/backup'").c_str()), 0);
  ASSERT_EQ(::mkdir((root + "/backup").c_str(), 0755), 0);
  const std::string prompts = root + "/data/prompts.dat";
  ASSERT_EQ(::chmod((root + "/data").c_str(), 0700), 0);
  for (const bool copies : {false, true}) {
    SCOPED_TRACE(copies ? "kept by copy" : "kept by link");
    // The account's private, sparse prompts.dat: 64 MiB with one piece of data.
    ::unlink(prompts.c_str());
    const int fd = ::open(prompts.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    const std::string data = "the account's prompts " + std::to_string(copies);
    ASSERT_EQ(::pwrite(fd, data.data(), data.size(), 32 << 20), static_cast<ssize_t>(data.size()));
    ASSERT_EQ(::ftruncate(fd, 64 << 20), 0);
    ::close(fd);
    ASSERT_EQ(::chown(prompts.c_str(), kOtherUser, kOtherUser), 0);
    const struct stat original = StatOf(prompts);
    std::string config = ReadFileOrFail(root + "/tavrin.dat");
    config[600] = copies ? 'C' : 'L';
    WriteFileOrFail(root + "/tavrin.dat", config);

    const ProgramResult r = Run({"auto", root, "overwrite"}, copies);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    Leaks leaks;
    leaks.Count(root + "/backup");
    EXPECT_EQ(leaks.openFolders, 0) << leaks.details;
    std::string keptPrompts;
    for (const std::string& path : PathsBelow(root + "/backup")) {
      if (path.ends_with("/data/prompts.dat")) keptPrompts = path;
    }
    ASSERT_FALSE(keptPrompts.empty()) << ListTree(root + "/backup");
    const struct stat kept = StatOf(keptPrompts);
    EXPECT_EQ(kept.st_mode & 07777, 0600u);
    EXPECT_EQ(kept.st_uid, kOtherUser);
    EXPECT_EQ(kept.st_size, original.st_size);
    EXPECT_LE(kept.st_blocks, original.st_blocks) << "a copy allocates no more than its original";
    EXPECT_EQ(ReadFileOrFail(keptPrompts).substr(32 << 20, data.size()), data);
    ::unlink(keptPrompts.c_str());
  }
  // The configuration was kept twice, each time by a copy with one name, and the tree's has one.
  int keptConfigs = 0;
  for (const std::string& path : PathsBelow(root + "/backup")) {
    if (!path.ends_with("/tavrin.dat")) continue;
    ++keptConfigs;
    EXPECT_EQ(StatOf(path).st_nlink, 1u) << path;
  }
  EXPECT_EQ(keptConfigs, 2);
  EXPECT_EQ(StatOf(root + "/tavrin.dat").st_nlink, 1u);
}

// A backup/ that is not root's own folder stops the first file that must be kept, which stays as it
// was, with the cause named; a backup folder moved away while files are kept in it (the account owns
// the root) takes nothing more: the next file is not replaced and the cause names the move. What
// was kept before the move is root's, private, and holds no set-id file.
TEST_F(HostileBackupTest, ABackupThatIsNotTheRunsOwnKeepsNothingAndReplacesNothing) {
  Install({"auto", root});
  const std::string backup = root + "/backup";
  const std::string prompts = root + "/data/prompts.dat";
  const std::string changed = "the operator's prompts\n";
  struct Case {
    const char* what;
    std::string cause;
    void (*plant)(const std::string& backup, const std::string& target);
  };
  const std::string elsewhere = work / "elsewhere";
  ASSERT_EQ(::mkdir(elsewhere.c_str(), 0700), 0);
  const Case cases[] = {
      {"a file", backup + ": not a directory",
       [](const std::string& b, const std::string&) { WriteFileOrFail(b, "x"); }},
      {"another user's folder", backup + "/: belongs to another user",
       [](const std::string& b, const std::string&) {
         ASSERT_EQ(::mkdir(b.c_str(), 0700), 0);
         ASSERT_EQ(::chown(b.c_str(), kOtherUser, kOtherUser), 0);
       }},
      {"another user's link", backup + kForeignLink,
       [](const std::string& b, const std::string& target) { ASSERT_TRUE(PlantLinkAs(kOtherUser, target, b)); }},
  };
  ASSERT_EQ(std::system(("rm -r '" + backup + "'").c_str()), 0);  // the fresh install's folder
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ::rmdir(backup.c_str());
    ::unlink(backup.c_str());
    c.plant(backup, elsewhere);
    WriteFileOrFail(prompts, changed);
    const ProgramResult r = Run({"replace", root});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("install: " + c.cause + "\n"), std::string::npos) << r.err;
    EXPECT_EQ(ReadFileOrFail(prompts), changed);
    EXPECT_EQ(ListTree(elsewhere), "");
  }

  // Moved out of the tree by the owner of the root at the moment the second file is looked at.
  ::rmdir(backup.c_str());
  ::unlink(backup.c_str());
  GiveAway(root);
  const std::string stolen = work / "stolen";
  WriteFileOrFail(root + "/tavsrv", "#!/bin/sh\necho the operator's server\n");
  ASSERT_EQ(::chmod((root + "/tavsrv").c_str(), 04755), 0);
  WriteFileOrFail(prompts, changed);
  const ProgramResult r =
      Run({"replace", root}, false, {"FAULT_SHIM_RENAME=" + backup + ":" + stolen, "FAULT_SHIM_RENAME_AT=" + prompts});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find(": was moved while files were kept in it; nothing more is kept or replaced\n"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(ReadFileOrFail(prompts), changed) << "not replaced once nothing could be kept";
  // The failed run is undone: the program kept before the move is back, set-uid as it was.
  EXPECT_EQ(ReadFileOrFail(root + "/tavsrv"), "#!/bin/sh\necho the operator's server\n");
  struct stat program {};
  ASSERT_EQ(::stat((root + "/tavsrv").c_str(), &program), 0);
  EXPECT_EQ(program.st_mode & 07777, 04755u);
  ASSERT_TRUE(FileExists(stolen));
  Leaks leaks;
  leaks.Count(stolen);
  EXPECT_EQ(leaks.openFolders, 0) << leaks.details;
  EXPECT_EQ(leaks.setIdFiles, 0) << leaks.details;
  EXPECT_EQ(FilesBelow(stolen), 0) << ListTree(stolen);
  EXPECT_FALSE(FileExists(backup));
}

}  // namespace

// Installs under hostile conditions: a full disk, a killed process, read-only sources, memcheck.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/harness/archive_fixture.h"
#include "tests/harness/list_line.h"
#include "tests/harness/run_program.h"
#include "tests/harness/temp_dir.h"

namespace {

// A small package: every section, executables, data files.
std::vector<FixtureEntry> SmallPackage() {
  // Tests depend on this order: one inserts an entry right after tavsrv, another reads mbases.dat
  // as entries[2]. The data files hold whole records, three of 768 bytes and two of 640, so the
  // update after the extraction has something to rewrite.
  return {
      {"tavsrv", "#!/bin/sh\n", "ROOT", true},
      {"tavrin.dat", PatternData(8192, 3), "ROOT"},
      {"mbases.dat", PatternData(768 * 3, 4), "DATA"},
      {"fbases.dat", PatternData(640 * 2, 5), "DATA"},
      {"theme.ini", "[General]\n", "TEXT"},
      {"menu.mnu", "[Menu]\n", "MENUS"},
      {"a.tps", "program A;\n", "SCRIPT"},
      {"guide.txt", "guide\n", "DOCS"},
  };
}

// Mounts file systems in a mount namespace of this test process alone, so that nothing outlives
// the test or shows outside it. Ready() is false, with the reason, where mounting is refused.
class PrivateMounts {
 public:
  // The steps build on each other. The namespace must be separate before any mount is touched, and
  // its mounts must then be made private, because a new namespace can inherit shared propagation
  // and would pass later mounts back to the system. Programs started afterwards inherit the
  // namespace and see the same mounts.
  PrivateMounts() {
    if (::geteuid() != 0) {
      reason_ = "mounting needs root";
    } else if (::unshare(CLONE_NEWNS) != 0) {
      reason_ = "no mount namespace: " + std::string(strerror(errno));
    } else if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      reason_ = "cannot make mounts private: " + std::string(strerror(errno));
    }
  }
  // An empty reason stands for success, so a later Tmpfs or RemountReadOnly that is refused also
  // turns this false.
  bool Ready() const { return reason_.empty(); }
  const std::string& Reason() const { return reason_; }

  // A tmpfs of `bytes` at dir (which must exist); false with the reason when refused.
  bool Tmpfs(const std::string& dir, std::size_t bytes) {
    // The size is in bytes, and tmpfs hands out space in whole pages, so even a small file takes a
    // full page of it.
    const std::string options = "size=" + std::to_string(bytes);
    if (::mount("tmpfs", dir.c_str(), "tmpfs", 0, options.c_str()) == 0) return true;
    reason_ = "cannot mount a tmpfs: " + std::string(strerror(errno));
    return false;
  }
  // Changes the flags of the mount already at `dir`, so whatever the test needs there has to be
  // written before this call.
  bool RemountReadOnly(const std::string& dir) {
    if (::mount(nullptr, dir.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0) return true;
    reason_ = "cannot remount read-only: " + std::string(strerror(errno));
    return false;
  }

 private:
  std::string reason_;
};

// The files (not directories) of a ListTree listing, and the entries outside a folder.
std::string FilesOnly(const std::string& listing) {
  // Relies on ListTree ending each line with a newline and each directory with a slash:
  // "small/\nsmall/bbs/\nsmall/bbs/tavsrv\n" gives "small/bbs/tavsrv\n". Lines must not be empty,
  // since the character before the newline is read.
  std::string out;
  std::size_t start = 0;
  for (std::size_t end = listing.find('\n'); end != std::string::npos;
       start = end + 1, end = listing.find('\n', start)) {
    if (listing[end - 1] != '/') out += listing.substr(start, end - start + 1);
  }
  return out;
}

TEST(DiskFull, AutoInstallStopsWithTheExtractMessage) {
  PrivateMounts mounts;
  if (!mounts.Ready()) GTEST_SKIP() << mounts.Reason();
  TempDir work;
  ASSERT_EQ(::mkdir((work / "small").c_str(), 0777), 0);
  if (!mounts.Tmpfs(work / "small", 64 * 1024)) GTEST_SKIP() << mounts.Reason();
  std::vector<FixtureEntry> entries = SmallPackage();
  // Second place lets tavsrv be written whole before the space runs out: big.bin needs 204800
  // bytes and the file system has 65536.
  entries.insert(entries.begin() + 1, {"big.bin", PatternData(200 * 1024, 7), "ROOT"});
  WriteTestArchive(work / "install_data.tav", entries);

  // Only the target is on the small file system; the archive and the working directory are outside
  // it.
  const ProgramResult r = RunProgram(InstallBinary(), {"auto", work / "small/bbs"}, work.Path());
  EXPECT_EQ(r.status, 1);
  const std::string tail = "Extracting: Root files\nUnable to extract file (disk full or access denied?)\n";
  // Without this check a shorter output would make the subtraction wrap around and substr throw,
  // hiding the real output.
  ASSERT_GE(r.out.size(), tail.size());
  EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail);
  // Nothing outside the target changed, and no half-written file was left in it.
  EXPECT_EQ(FilesOnly(ListTree(work.Path())), "install_data.tav\nsmall/bbs/tavsrv\n");
  EXPECT_EQ(ReadFileOrFail(work / "install_data.tav"), TestArchiveBytes(entries));
  EXPECT_EQ(ReadFileOrFail(work / "small/bbs/tavsrv"), "#!/bin/sh\n");
}

TEST(DiskFull, ExtractReportsTheEntryThatDidNotFitAndGoesOn) {
  PrivateMounts mounts;
  if (!mounts.Ready()) GTEST_SKIP() << mounts.Reason();
  TempDir work;
  ASSERT_EQ(::mkdir((work / "small").c_str(), 0777), 0);
  if (!mounts.Tmpfs(work / "small", 64 * 1024)) GTEST_SKIP() << mounts.Reason();
  // The large entry comes first on purpose: small.txt can only fit if the space taken by the
  // failed attempt is given back.
  WriteTestArchive(work / "install_data.tav",
                   {{"big.bin", PatternData(200 * 1024, 7), "ROOT"}, {"small.txt", "fits", "ROOT"}});
  // Unlike auto, which stops at the first entry it cannot write, extract carries on with the next
  // one and still ends with status 1.
  const ProgramResult r = RunProgram(InstallBinary(), {"extract", "*", work / "small"}, work.Path());
  EXPECT_EQ(r.status, 1);
  const std::string dir = work / "small/";
  EXPECT_EQ(r.out, "\nExtracting Mask: \"*\" to \"" + dir + "\"\n\n" +
                       ExpectedListLine("Extracting: ", dir + "big.bin", "ERROR") + kExpectedEntryError +
                       ExpectedListLine("Extracting: ", dir + "small.txt", "OK") + "\nOperations complete\n");
  EXPECT_EQ(ListTree(work / "small"), "small.txt\n");
}

// The data files are rewritten through new files: where the new mbases.dat finds no room, the
// install says it failed, and the old file stays whole, with nothing half-written beside it.
TEST(DiskFull, DataFileUpdateThatDoesNotFitFailsAndKeepsTheFile) {
  PrivateMounts mounts;
  if (!mounts.Ready()) GTEST_SKIP() << mounts.Reason();
  TempDir work;
  ASSERT_EQ(::mkdir((work / "data").c_str(), 0777), 0);
  // Two pages: room for mbases.dat and fbases.dat as extracted, none for a new copy of either.
  if (!mounts.Tmpfs(work / "data", 2 * 4096)) GTEST_SKIP() << mounts.Reason();
  const std::vector<FixtureEntry> entries = SmallPackage();
  WriteTestArchive(work / "install_data.tav", entries);

  const std::string data = work / "data/bbsdata";
  // The data= argument puts only the data directory on the tiny file system. The root, with
  // tavrin.dat in it, stays where there is room, so mbases.dat is the first file whose update can
  // fail. As extracted, mbases.dat takes 2304 bytes and fbases.dat 1280, one page each, which
  // leaves no page free.
  const ProgramResult r = RunProgram(InstallBinary(), {"auto", work / "bbs", "data=" + data}, work.Path());
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.out.ends_with("Extracting: Documentation\n\nUpdating data files...\nUnable to update data files\n"))
      << r.out;
  // Standard error is compared whole, so exactly one cause is reported and fbases.dat is not tried
  // after the failure.
  EXPECT_EQ(r.err, "install: " + data + "/mbases.dat: " + ::strerror(ENOSPC) + "\n");
  EXPECT_EQ(ListTree(data), "fbases.dat\nmbases.dat\n");
  EXPECT_EQ(ReadFileOrFail(data + "/mbases.dat"), entries[2].data);
}

// Every file below root with its mode bits and contents, to compare two trees.
std::string Snapshot(const std::string& root) {
  // Times and owners are left out, since two runs of the same install may differ in time.
  // Directories add their mode only. A file left over from an interrupted run would show as an
  // extra path.
  std::string out;
  std::string listing = ListTree(root);
  std::size_t start = 0;
  for (std::size_t end = listing.find('\n'); end != std::string::npos;
       start = end + 1, end = listing.find('\n', start)) {
    const std::string path = listing.substr(start, end - start);
    struct stat st {};
    ::lstat((root + "/" + path).c_str(), &st);
    out += path + " " + std::to_string(st.st_mode & 07777) + "\n";
    if (!path.empty() && path.back() != '/') out += ReadFileOrFail(root + "/" + path) + "\n";
  }
  return out;
}

TEST(InterruptedInstall, RerunWithOverwriteGivesTheSameTree) {
  TempDir work;
  std::vector<FixtureEntry> entries = SmallPackage();
  // Enough data that a kill lands in the middle of the extraction.
  for (int i = 0; i < 40; ++i) {
    // Forty files of 512 KiB make 20 MiB, split between two sections so that a kill can fall in
    // either.
    entries.push_back({"file" + std::to_string(i) + ".bin", PatternData(512 * 1024, static_cast<unsigned>(i)),
                       i % 2 == 0 ? "DATA" : "DOCS"});
  }
  WriteTestArchive(work / "install_data.tav", entries);
  WriteFileOrFail(work / "whatsnew.txt", "news\n");
  const std::string root = work / "bbs";

  ASSERT_EQ(RunProgram(InstallBinary(), {"auto", root}, work.Path()).status, 0);
  // The reference comes from one undisturbed install without overwrite, so the reruns are held to
  // what a first install gives.
  const std::string reference = Snapshot(root);
  // The fixed seed repeats the same delays from run to run, though where each kill lands still
  // depends on the speed of the machine.
  std::mt19937 random(12345);
  for (int run = 0; run < 6; ++run) {
    // Each round starts without a target, so what the rerun finds there comes from the killed
    // process alone.
    ASSERT_EQ(std::system(("rm -rf '" + root + "'").c_str()), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // The child is forked by hand because RunProgram returns a finished result, while this process
    // has to be killed midway. It leaves through _exit when something fails, so it does not run
    // the test program's own exit handlers or flush its buffers a second time.
    if (pid == 0) {
      const int null = ::open("/dev/null", O_RDWR);
      ::dup2(null, 0);
      ::dup2(null, 1);
      if (::chdir(work.Path().c_str()) != 0) ::_exit(126);
      ::execl(InstallBinary().c_str(), "install", "auto", root.c_str(), "overwrite", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::usleep(std::uniform_int_distribution<useconds_t>(0, 40000)(random));
    ::kill(pid, SIGKILL);
    // The status is not examined: with a delay between 0 and 40 ms the child may have been killed
    // before it started the installer, during the work, or not at all because it had finished.
    // Waiting for it ensures that it no longer writes when the rerun begins.
    int status = 0;
    ::waitpid(pid, &status, 0);

    // The kill may have left some files in the target, so the rerun asks for them to be
    // overwritten.
    const ProgramResult r = RunProgram(InstallBinary(), {"auto", root, "overwrite"}, work.Path());
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(Snapshot(root), reference) << "run " << run;
  }
}

TEST(ReadOnlySources, ReadableButNotWritableArchiveAndDocumentsInstall) {
  TempDir work;
  WriteTestArchive(work / "install_data.tav", SmallPackage());
  WriteFileOrFail(work / "whatsnew.txt", "news\n");
  ASSERT_EQ(::chmod((work / "install_data.tav").c_str(), 0444), 0);
  ASSERT_EQ(::chmod((work / "whatsnew.txt").c_str(), 0444), 0);
  ASSERT_EQ(::mkdir((work / "target").c_str(), 0777), 0);
  // mkdir applies the umask, so the mode is set again: the unprivileged user must be able to
  // create bbs in here.
  ASSERT_EQ(::chmod((work / "target").c_str(), 0777), 0);
  // The other user also has to enter the working directory and read the archive there, but gets no
  // right to write in it.
  ASSERT_EQ(::chmod(work.Path().c_str(), 0755), 0);

  // Root may write whatever the mode bits say; another user may not.
  const ProgramResult r = ::geteuid() == 0
                              ? RunProgramAs(65534, 65534, InstallBinary(), {"auto", work / "target/bbs"}, work.Path())
                              : RunProgram(InstallBinary(), {"auto", work / "target/bbs"}, work.Path());
  EXPECT_EQ(r.status, 0) << r.out;
  // whatsnew.txt is not in the archive; it lies beside it in the working directory and is copied
  // into docs.
  EXPECT_EQ(ReadFileOrFail(work / "target/bbs/docs/whatsnew.txt"), "news\n");
  EXPECT_EQ(ReadFileOrFail(work / "target/bbs/themes/default/theme.ini"), "[General]\n");
}

TEST(ReadOnlySources, ArchiveOnAReadOnlyMountInstalls) {
  PrivateMounts mounts;
  if (!mounts.Ready()) GTEST_SKIP() << mounts.Reason();
  TempDir work;
  const std::string release = work / "release";
  ASSERT_EQ(::mkdir(release.c_str(), 0777), 0);
  if (!mounts.Tmpfs(release, 1024 * 1024)) GTEST_SKIP() << mounts.Reason();
  // Both files are written while the mount still accepts writes; the remount follows.
  WriteTestArchive(release + "/install_data.tav", SmallPackage());
  WriteFileOrFail(release + "/upgrade.txt", "upgrade\n");
  if (!mounts.RemountReadOnly(release)) GTEST_SKIP() << mounts.Reason();

  // The working directory is the read-only mount itself, so an attempt to create a scratch file
  // beside the archive would fail the install.
  ProgramResult r = RunProgram(InstallBinary(), {"auto", work / "bbs"}, release);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(ReadFileOrFail(work / "bbs/docs/upgrade.txt"), "upgrade\n");
  // The same mount also has to serve extract, here into the tree that the install has just made.
  r = RunProgram(InstallBinary(), {"extract", "guide.txt", work / "bbs"}, release);
  EXPECT_EQ(r.status, 0) << r.out;
}

TEST(Memcheck, AutoInstallHasNoMemoryErrors) {
#ifdef INSTALLER_SANITIZED
  // The skip returns from the test, so nothing below runs in a sanitizer build.
  GTEST_SKIP() << "a sanitizer build cannot run under valgrind; the normal build runs this test";
#endif
  if (::access("/usr/bin/valgrind", X_OK) != 0) GTEST_SKIP() << "valgrind is not installed";
  TempDir work;
  WriteTestArchive(work / "install_data.tav", SmallPackage());
  WriteFileOrFail(work / "whatsnew.txt", "news\n");
  // Memory errors and definite leaks turn into exit status 99, which cannot be mistaken for the
  // installer's own 0 or 1. With -q valgrind prints nothing unless it finds something, so the
  // empty standard error expected below covers valgrind and the installer alike.
  const ProgramResult r = RunProgram("/usr/bin/valgrind",
                                     {"--tool=memcheck", "--error-exitcode=99", "--leak-check=full",
                                      "--errors-for-leak-kinds=definite", "-q", InstallBinary(), "auto", work / "bbs"},
                                     work.Path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // Shows that the install really ran under valgrind and wrote its files, rather than ending early
  // without an error.
  EXPECT_TRUE(FileExists(work / "bbs/tavrin.dat"));
}

}  // namespace

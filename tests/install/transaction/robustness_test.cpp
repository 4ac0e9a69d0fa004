// Installs under hostile conditions: a full disk, a killed process, read-only sources, memcheck.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sched.h>
#include <set>
#include <string_view>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/harness/archive_fixture.h"
#include "tests/harness/install_tree.h"
#include "tests/harness/list_line.h"
#include "tests/harness/root_only.h"
#include "tests/harness/run_folders.h"
#include "tests/harness/run_program.h"
#include "tests/harness/temp_dir.h"
#include "tests/harness/traced_run.h"

namespace {

// A small package: every section, executables, data files.
std::vector<FixtureEntry> SmallPackage() {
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
  PrivateMounts() {
    if (::geteuid() != 0) {
      reason_ = "mounting needs root";
    } else if (::unshare(CLONE_NEWNS) != 0) {
      reason_ = "no mount namespace: " + std::string(strerror(errno));
    } else if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      reason_ = "cannot make mounts private: " + std::string(strerror(errno));
    }
  }
  bool Ready() const { return reason_.empty(); }
  const std::string& Reason() const { return reason_; }

  // A tmpfs of `bytes` at dir (which must exist); false with the reason when refused.
  bool Tmpfs(const std::string& dir, std::size_t bytes, const std::string& more = "") {
    const std::string options = "size=" + std::to_string(bytes) + more;
    if (::mount("tmpfs", dir.c_str(), "tmpfs", 0, options.c_str()) == 0) return true;
    reason_ = "cannot mount a tmpfs: " + std::string(strerror(errno));
    return false;
  }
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
  std::string out;
  std::size_t start = 0;
  for (std::size_t end = listing.find('\n'); end != std::string::npos;
       start = end + 1, end = listing.find('\n', start)) {
    if (listing[end - 1] != '/') out += listing.substr(start, end - start + 1);
  }
  return out;
}

// A file system without the room the plan needs stops the install before it changes anything.
TEST(DiskFull, AutoInstallWithoutTheRoomStopsBeforeAnyChange) {
  PrivateMounts mounts;
  if (!mounts.Ready()) return SkipRootOnly(mounts.Reason());
  TempDir work;
  ASSERT_EQ(::mkdir((work / "small").c_str(), 0777), 0);
  if (!mounts.Tmpfs(work / "small", 64 * 1024)) return SkipRootOnly(mounts.Reason());
  std::vector<FixtureEntry> entries = SmallPackage();
  entries.insert(entries.begin() + 1, {"big.bin", PatternData(200 * 1024, 7), "ROOT"});
  WriteTestArchive(work / "install_data.tav", entries);

  const ProgramResult check = RunProgram(InstallBinary(), {"auto", work / "small/bbs", "check"}, work.Path());
  EXPECT_EQ(check.status, 1);
  EXPECT_NE(check.err.find(work / "small/: has not the room the run needs"), std::string::npos) << check.err;

  const ProgramResult r = RunProgram(InstallBinary(), {"auto", work / "small/bbs"}, work.Path());
  EXPECT_EQ(r.status, 1);
  const std::string tail =
      "Base directory: " + work / "small/bbs/" + "\n\nUnable to extract file (disk full or access denied?)\n";
  ASSERT_GE(r.out.size(), tail.size());
  EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail);
  EXPECT_EQ(r.err, check.err);
  EXPECT_EQ(ListTree(work / "small"), "");
  EXPECT_EQ(ReadFileOrFail(work / "install_data.tav"), TestArchiveBytes(entries));
}

// Room the plan could not foresee (here: the file system's last inode) runs out midway: the write
// that fails stops the install with the extract message, and the run is undone.
TEST(DiskFull, AutoInstallThatRunsOutMidwayIsUndone) {
  PrivateMounts mounts;
  if (!mounts.Ready()) return SkipRootOnly(mounts.Reason());
  TempDir work;
  ASSERT_EQ(::mkdir((work / "small").c_str(), 0777), 0);
  if (!mounts.Tmpfs(work / "small", 4 * 1024 * 1024, ",nr_inodes=24")) return SkipRootOnly(mounts.Reason());
  std::vector<FixtureEntry> entries = SmallPackage();
  for (int i = 0; i < 20; ++i) entries.insert(entries.begin() + 1, {"many" + std::to_string(i), "x", "ROOT"});
  WriteTestArchive(work / "install_data.tav", entries);

  const ProgramResult r = RunProgram(InstallBinary(), {"auto", work / "small/bbs"}, work.Path());
  EXPECT_EQ(r.status, 1);
  const std::string tail =
      "Extracting: Root files\nUnable to extract file (disk full or access denied?)\n"
      "Run undone: the tree is as it was before the run\n";
  ASSERT_GE(r.out.size(), tail.size()) << r.out;
  EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail) << r.err;
  // Nothing outside the target changed, and the run took away what it had placed and made.
  EXPECT_EQ(FilesOnly(ListTree(work.Path())), "install_data.tav\n");
  EXPECT_EQ(ListTree(work / "small"), "");
  EXPECT_EQ(ReadFileOrFail(work / "install_data.tav"), TestArchiveBytes(entries));
}

TEST(DiskFull, ExtractReportsTheEntryThatDidNotFitAndGoesOn) {
  PrivateMounts mounts;
  if (!mounts.Ready()) return SkipRootOnly(mounts.Reason());
  TempDir work;
  ASSERT_EQ(::mkdir((work / "small").c_str(), 0777), 0);
  if (!mounts.Tmpfs(work / "small", 64 * 1024)) return SkipRootOnly(mounts.Reason());
  WriteTestArchive(work / "install_data.tav",
                   {{"big.bin", PatternData(200 * 1024, 7), "ROOT"}, {"small.txt", "fits", "ROOT"}});
  const ProgramResult r = RunProgram(InstallBinary(), {"extract", "*", work / "small"}, work.Path());
  EXPECT_EQ(r.status, 1);
  const std::string dir = work / "small/";
  EXPECT_EQ(r.out, "\nExtracting Mask: \"*\" to \"" + dir + "\"\n\n" +
                       ExpectedListLine("Extracting: ", dir + "big.bin", "ERROR") + kExpectedEntryError +
                       ExpectedListLine("Extracting: ", dir + "small.txt", "OK") + "\nOperations complete\n");
  EXPECT_EQ(ListTree(work / "small"), "small.txt\n");
}

// The data files are rewritten through new files: where the new mbases.dat finds no room, the
// install says it failed, nothing is half-written, and the run is undone: the data directory it
// made goes with the files it placed there.
TEST(DiskFull, DataFileUpdateThatDoesNotFitFailsAndKeepsTheFile) {
  PrivateMounts mounts;
  if (!mounts.Ready()) return SkipRootOnly(mounts.Reason());
  TempDir work;
  ASSERT_EQ(::mkdir((work / "data").c_str(), 0777), 0);
  // Two pages: room for mbases.dat and fbases.dat as extracted, none for a new copy of either.
  if (!mounts.Tmpfs(work / "data", 2 * 4096)) return SkipRootOnly(mounts.Reason());
  const std::vector<FixtureEntry> entries = SmallPackage();
  WriteTestArchive(work / "install_data.tav", entries);

  const std::string data = work / "data/bbsdata";
  const ProgramResult r = RunProgram(InstallBinary(), {"auto", work / "bbs", "data=" + data}, work.Path());
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(
      r.out.ends_with("Extracting: Documentation\n\nUpdating data files...\nUnable to update data files\n"
                      "Run undone: the tree is as it was before the run\n"))
      << r.out;
  EXPECT_EQ(r.err, "install: " + data + "/mbases.dat: " + ::strerror(ENOSPC) + "\n");
  EXPECT_EQ(ListTree(work / "data"), "");
  EXPECT_FALSE(FileExists(work / "bbs"));
}

// A tree as two trees are compared: every path below its root with its mode bits, and the files'
// contents.
struct TreeState {
  std::string listing;                          // "path mode" lines, in ListTree's order
  std::map<std::string, std::string> contents;  // by path
  bool operator==(const TreeState&) const = default;
};

// The run folders' backup/ is left out.
TreeState ReadTree(const std::string& root) {
  TreeState tree;
  const std::string listing = ListTree(root, "backup");
  std::size_t start = 0;
  for (std::size_t end; (end = listing.find('\n', start)) != std::string::npos; start = end + 1) {
    const std::string path = listing.substr(start, end - start);
    struct stat st {};
    EXPECT_EQ(::lstat((root + "/" + path).c_str(), &st), 0) << path;
    tree.listing += path + " " + std::to_string(st.st_mode & 07777) + "\n";
    if (!path.ends_with('/')) tree.contents[path] = ReadFileOrFail(root + "/" + path);
  }
  return tree;
}

// The same paths and modes, and in every file the same contents (named, not shown: they are binary).
void ExpectSameTree(const TreeState& tree, const TreeState& reference, const std::string& trace) {
  EXPECT_EQ(tree.listing, reference.listing) << trace;
  for (const auto& [path, content] : reference.contents) {
    const auto found = tree.contents.find(path);
    EXPECT_TRUE(found == tree.contents.end() || found->second == content) << trace << ": " << path << " differs";
  }
}

// The system calls an install makes as it builds the tree (mkdirat), writes the files (copy_file_range,
// splice), gives them their names (linkat, renameat) and moves or rewrites them afterwards.
const std::vector<std::string> kKillCalls = {"mkdirat", "copy_file_range", "splice", "linkat", "renameat"};

// An install killed (SIGKILL) at a call that a whole traced run makes: the middle one and the last
// one of each kind, so that every kill lands while the tree is being made, filled or updated. The
// killed run leaves a partial tree; install auto <root> then makes the tree a clean install makes
// (every path, content and mode), and keeps no backup, since it installs the same release.
TEST(InterruptedInstall, RerunWithOverwriteGivesTheSameTree) {
  if (!StraceRuns()) {
    GTEST_SKIP() << "strace cannot run here, so no install can be killed at a chosen point";
  }
  TempDir work;
  std::vector<FixtureEntry> entries = SmallPackage();
  // Two larger files, which may take another way into the file than the small ones.
  entries.push_back({"big0.bin", PatternData(256 * 1024, 1), "DATA"});
  entries.push_back({"big1.bin", PatternData(256 * 1024, 2), "DOCS"});
  WriteTestArchive(work / "install_data.tav", entries);
  WriteFileOrFail(work / "whatsnew.txt", "news\n");
  const std::string root = work / "bbs";
  const auto removeRoot = [&] { ASSERT_EQ(std::system(("rm -rf '" + root + "'").c_str()), 0); };

  ASSERT_EQ(RunProgram(InstallBinary(), {"auto", root}, work.Path()).status, 0);
  const TreeState reference = ReadTree(root);
  ASSERT_NO_FATAL_FAILURE(removeRoot());

  // The calls a whole run makes, traced on the run the killed ones repeat.
  const std::string trace = work / "calls.trace";
  const ProgramResult whole =
      InstallUnderStrace(TraceOptions(kKillCalls, trace), {"auto", root, "overwrite"}, work.Path());
  ASSERT_EQ(whole.status, 0) << whole.err;
  ExpectSameTree(ReadTree(root), reference, "an overwrite install into no tree");
  const TracedCalls calls = ReadTracedCalls(ReadFileOrFail(trace), kKillCalls, work.Path());
  ASSERT_GT(calls.count("mkdirat"), 0u) << ReadFileOrFail(trace);
  ASSERT_GT(calls.at("mkdirat").size(), kInstallTreeDirs.size()) << "the root and the tree's directories";

  // Killed once its root stands and its journal is begun, the rerun without overwrite finds the
  // unfinished run, undoes it (the root too) and installs afresh. Only a kill in the moment between
  // making the root and beginning its journal (making backup/ and the run's folder) leaves the
  // root, empty, for the rerun to refuse.
  int emptyRootsLeft = 0;
  const std::string stopped = work / "stopped.trace";
  for (const auto& [call, made] : calls) {
    const int count = static_cast<int>(made.size());
    std::set<int> points = {(count + 1) / 2, count};
    for (int n = 2; call == "mkdirat" && n <= 5; ++n) points.insert(n);
    for (const int n : points) {
      const std::string point = call + " " + std::to_string(n) + " of " + std::to_string(count);
      ASSERT_NO_FATAL_FAILURE(removeRoot());
      const ProgramResult killed =
          InstallUnderStrace(StopAt(made[n - 1], "signal=KILL", stopped), {"auto", root, "overwrite"}, work.Path());
      ASSERT_EQ(MissedPoint(made[n - 1], ReadFileOrFail(stopped)), "") << point << "\n" << killed.out;
      ASSERT_EQ(killed.status, 128 + SIGKILL) << point << "\n" << killed.out;
      ASSERT_TRUE(FileExists(root)) << point << ": the killed run made nothing";
      EXPECT_FALSE(ReadTree(root) == reference) << point << ": the killed run left a whole tree";

      ProgramResult r = RunProgram(InstallBinary(), {"auto", root}, work.Path());
      if (r.status == 3) {
        ++emptyRootsLeft;
        EXPECT_EQ(ListTree(root), "") << point << ": refused over more than an empty root";
        r = RunProgram(InstallBinary(), {"auto", root, "overwrite"}, work.Path());
      }
      ASSERT_EQ(r.status, 0) << point << "\n" << r.out << r.err;
      ExpectSameTree(ReadTree(root), reference, point);
      EXPECT_EQ(RunFolderNames(root).size(), 1u) << point << ": one fresh install's folder, nothing kept";
    }
  }
  EXPECT_LE(emptyRootsLeft, 2) << "only the two directories made before the journal leave an empty root";
}

TEST(ReadOnlySources, ReadableButNotWritableArchiveAndDocumentsInstall) {
  TempDir work;
  WriteTestArchive(work / "install_data.tav", SmallPackage());
  WriteFileOrFail(work / "whatsnew.txt", "news\n");
  ASSERT_EQ(::chmod((work / "install_data.tav").c_str(), 0444), 0);
  ASSERT_EQ(::chmod((work / "whatsnew.txt").c_str(), 0444), 0);
  ASSERT_EQ(::mkdir((work / "target").c_str(), 0777), 0);
  ASSERT_EQ(::chmod((work / "target").c_str(), 0777), 0);
  ASSERT_EQ(::chmod(work.Path().c_str(), 0755), 0);

  // Root may write whatever the mode bits say; another user may not.
  const ProgramResult r = ::geteuid() == 0
                              ? RunProgramAs(65534, 65534, InstallBinary(), {"auto", work / "target/bbs"}, work.Path())
                              : RunProgram(InstallBinary(), {"auto", work / "target/bbs"}, work.Path());
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(ReadFileOrFail(work / "target/bbs/docs/whatsnew.txt"), "news\n");
  EXPECT_EQ(ReadFileOrFail(work / "target/bbs/themes/default/theme.ini"), "[General]\n");
}

TEST(ReadOnlySources, ArchiveOnAReadOnlyMountInstalls) {
  PrivateMounts mounts;
  if (!mounts.Ready()) return SkipRootOnly(mounts.Reason());
  TempDir work;
  const std::string release = work / "release";
  ASSERT_EQ(::mkdir(release.c_str(), 0777), 0);
  if (!mounts.Tmpfs(release, 1024 * 1024)) return SkipRootOnly(mounts.Reason());
  WriteTestArchive(release + "/install_data.tav", SmallPackage());
  WriteFileOrFail(release + "/upgrade.txt", "upgrade\n");
  if (!mounts.RemountReadOnly(release)) return SkipRootOnly(mounts.Reason());

  ProgramResult r = RunProgram(InstallBinary(), {"auto", work / "bbs"}, release);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(ReadFileOrFail(work / "bbs/docs/upgrade.txt"), "upgrade\n");
  r = RunProgram(InstallBinary(), {"extract", "guide.txt", work / "bbs"}, release);
  EXPECT_EQ(r.status, 0) << r.out;
}

TEST(Memcheck, AutoInstallHasNoMemoryErrors) {
#ifdef INSTALLER_SANITIZED
  GTEST_SKIP() << "a sanitizer build cannot run under valgrind; the normal build runs this test";
#endif
  if (::access("/usr/bin/valgrind", X_OK) != 0) GTEST_SKIP() << "valgrind is not installed";
  TempDir work;
  WriteTestArchive(work / "install_data.tav", SmallPackage());
  WriteFileOrFail(work / "whatsnew.txt", "news\n");
  const ProgramResult r = RunProgram("/usr/bin/valgrind",
                                     {"--tool=memcheck", "--error-exitcode=99", "--leak-check=full",
                                      "--errors-for-leak-kinds=definite", "-q", InstallBinary(), "auto", work / "bbs"},
                                     work.Path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(FileExists(work / "bbs/tavrin.dat"));
}

}  // namespace

namespace {

// An overwrite and a replace of an edited installation (a set-uid server, a configuration and
// prompts the operator changed, three directories removed) killed (SIGKILL) at the first, middle and
// last call of each kind that changes the tree, as a whole traced run makes them, and at every mkdirat:
// install rollback then finds the unfinished journal and undoes the run, and the tree is byte for byte as
// it was (contents, modes, owners; the backup folder aside). The whole runs that trace the calls are
// taken back by install rollback too.
TEST(InterruptedInstall, RollbackAfterAKillGivesBackTheTreeAsItWas) {
  if (!StraceRuns()) {
    GTEST_SKIP() << "strace cannot run here, so no install can be killed at a chosen point";
  }
  TempDir work;
  WriteTestArchive(work / "install_data.tav", SmallPackage());
  WriteFileOrFail(work / "whatsnew.txt", "news\n");
  const std::string root = work / "bbs";
  ASSERT_NO_FATAL_FAILURE(InstallEditedRelease(root, work.Path()));
  // Directories the overwrite makes again, one of them two deep: every one of its mkdirat is a kill.
  ASSERT_EQ(::rmdir((root + "/logs").c_str()), 0);
  ASSERT_EQ(::rmdir((root + "/echomail/out/primary").c_str()), 0);
  ASSERT_EQ(::rmdir((root + "/echomail/out").c_str()), 0);
  const auto withoutBackup = [&] {
    EXPECT_EQ(std::system(("rm -rf '" + root + "/backup'").c_str()), 0);
    return TreeSnapshot(root);
  };
  const std::string before = withoutBackup();

  const std::vector<std::string> commands[] = {{"auto", root, "overwrite"}, {"replace", root}};
  for (const std::vector<std::string>& command : commands) {
    const std::string trace = work / "calls.trace";
    const std::vector<std::string> kinds = {"mkdirat", "linkat", "renameat", "unlinkat", "copy_file_range"};
    const ProgramResult whole = InstallUnderStrace(TraceOptions(kinds, trace), command, work.Path());
    ASSERT_EQ(whole.status, 0) << whole.err;
    const TracedCalls calls = ReadTracedCalls(ReadFileOrFail(trace), kinds, work.Path());
    ASSERT_GT(calls.count("renameat"), 0u) << ReadFileOrFail(trace);
    // Back to the edited tree: the whole run above is rolled back by hand from its backup.
    ASSERT_EQ(RunProgram(InstallBinary(), {"rollback", root}, work.Path()).status, 0);
    ASSERT_EQ(withoutBackup(), before) << "the tree to kill runs on";

    const std::string stopped = work / "stopped.trace";
    for (const auto& [call, made] : calls) {
      const int count = static_cast<int>(made.size());
      std::set<int> points = FirstMiddleLast(count);
      for (int n = 1; call == "mkdirat" && n <= count; ++n) points.insert(n);
      for (const int n : points) {
        const std::string point = command[0] + ": " + call + " " + std::to_string(n) + " of " + std::to_string(count);
        const ProgramResult killed =
            InstallUnderStrace(StopAt(made[n - 1], "signal=KILL", stopped), command, work.Path());
        ASSERT_EQ(MissedPoint(made[n - 1], ReadFileOrFail(stopped)), "") << point << "\n" << killed.out;
        ASSERT_EQ(killed.status, 128 + SIGKILL) << point << "\n" << killed.out;
        const ProgramResult r = RunProgram(InstallBinary(), {"rollback", root}, work.Path());
        // Killed before it changed anything, there is nothing to roll back (status 3).
        const bool nothing = r.status == 3 && r.out == "Nothing to roll back in " + root + "/backup/\n";
        EXPECT_TRUE(r.status == 0 || nothing) << point << "\n" << r.out << r.err;
        EXPECT_TRUE(withoutBackup() == before) << point << "\n" << r.out << r.err;
      }
    }
  }
}

}  // namespace

namespace {

// A rollback is a run of its own, journaled step by step. Killed (SIGKILL) at the first, middle and
// last call of each kind it makes to change the tree, the next install rollback undoes it, and the
// tree is as the rolled-back run left it; a rollback that fails (EIO on a move) undoes itself. Each
// point then rolls the run back for good and takes that rollback back too, so that the tree goes
// back and forth between the run's state and the state before it, byte for byte. So the rollback
// stopped at each point takes back a rollback that took back a rollback, and the points are those
// of a whole traced rollback of that kind (one of the overwrite run moves other files).
TEST(InterruptedInstall, AKilledOrFailedRollbackLeavesTheRunInPlace) {
  if (!StraceRuns()) {
    GTEST_SKIP() << "strace cannot run here, so no rollback can be killed at a chosen point";
  }
  TempDir work;
  WriteTestArchive(work / "install_data.tav", SmallPackage());
  WriteFileOrFail(work / "whatsnew.txt", "news\n");
  const std::string root = work / "bbs";
  ASSERT_NO_FATAL_FAILURE(InstallEditedRelease(root, work.Path()));
  ASSERT_EQ(::unlink((root + "/docs/guide.txt").c_str()), 0);
  ASSERT_EQ(::rmdir((root + "/logs").c_str()), 0);
  const std::string before = TreeSnapshot(root, "backup");
  ASSERT_EQ(RunProgram(InstallBinary(), {"auto", root, "overwrite"}, work.Path()).status, 0);
  const std::string afterRun = TreeSnapshot(root, "backup");
  ASSERT_FALSE(afterRun == before);

  // Back and forth twice, the third rollback traced: it takes back a rollback that took back a
  // rollback, as each one stopped below does.
  const std::vector<std::string> kinds = {"renameat2", "fchmod", "mkdirat", "unlinkat", "copy_file_range"};
  const std::string trace = work / "calls.trace";
  const std::string* const states[] = {&before, &afterRun, &before, &afterRun};
  for (int i = 0; i < 4; ++i) {
    const std::vector<std::string> rollback = {"rollback", root};
    const ProgramResult r = i == 2 ? InstallUnderStrace(TraceOptions(kinds, trace), rollback, work.Path())
                                   : RunProgram(InstallBinary(), rollback, work.Path());
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    ASSERT_TRUE(TreeSnapshot(root, "backup") == *states[i]) << "rollback " << i + 1;
  }
  const TracedCalls calls = ReadTracedCalls(ReadFileOrFail(trace), kinds, work.Path());
  for (const char* kind : {"renameat2", "fchmod", "unlinkat"})
    ASSERT_GT(calls.count(kind), 0u) << ReadFileOrFail(trace);
  struct Point {
    const TracedCall* call;
    int n;
    std::string inject;
  };
  std::vector<Point> points;
  for (const auto& [call, made] : calls) {
    for (const int n : FirstMiddleLast(static_cast<int>(made.size())))
      points.push_back({&made[n - 1], n, "signal=KILL"});
  }
  const std::vector<TracedCall>& renames = calls.at("renameat2");
  const int middle = (static_cast<int>(renames.size()) + 1) / 2;
  points.push_back({&renames[middle - 1], middle, "error=EIO"});
  const std::string stopTrace = work / "stopped.trace";
  for (const Point& p : points) {
    const std::string point = p.call->call + " " + std::to_string(p.n) + " " + p.inject;
    const ProgramResult stopped =
        InstallUnderStrace(StopAt(*p.call, p.inject, stopTrace), {"rollback", root}, work.Path());
    ASSERT_EQ(MissedPoint(*p.call, ReadFileOrFail(stopTrace)), "") << point << "\n" << stopped.out << stopped.err;
    if (p.inject == "error=EIO") {
      EXPECT_EQ(stopped.status, 1) << point << "\n" << stopped.out << stopped.err;
      EXPECT_NE(stopped.out.find("Run undone: the tree is as it was before the run\n"), std::string::npos)
          << point << "\n"
          << stopped.out;
    } else {
      ASSERT_EQ(stopped.status, 128 + SIGKILL) << point << "\n" << stopped.out;
      // Killed while it made its folder, before its journal, it had changed nothing to undo.
      if (HasUnfinishedJournal(root)) {
        const ProgramResult recovered = RunProgram(InstallBinary(), {"rollback", root}, work.Path());
        EXPECT_EQ(recovered.status, 0) << point << "\n" << recovered.out << recovered.err;
        EXPECT_NE(recovered.out.find("Undone: 1 unfinished run"), std::string::npos) << point << "\n" << recovered.out;
      } else if (TreeSnapshot(root, "backup") == before) {
        // Killed once it had ended (letting the tree go): rolled back whole, and taken back here.
        const ProgramResult back = RunProgram(InstallBinary(), {"rollback", root}, work.Path());
        EXPECT_EQ(back.status, 0) << point << "\n" << back.out << back.err;
      }
    }
    EXPECT_TRUE(TreeSnapshot(root, "backup") == afterRun) << point;
    // The run is still the one to roll back, and the rollback can be taken back.
    ProgramResult r = RunProgram(InstallBinary(), {"rollback", root}, work.Path());
    EXPECT_EQ(r.status, 0) << point << "\n" << r.out << r.err;
    EXPECT_TRUE(TreeSnapshot(root, "backup") == before) << point;
    r = RunProgram(InstallBinary(), {"rollback", root}, work.Path());
    EXPECT_EQ(r.status, 0) << point << "\n" << r.out << r.err;
    ASSERT_TRUE(TreeSnapshot(root, "backup") == afterRun) << point;
  }
}

// A data directory on another file system: its replaced files are kept by copy in the root's
// backup, and a rollback carries them back by copy, with their mode bits and times; taking the
// rollback back carries the run's files back again.
TEST(InterruptedInstall, RollbackCarriesFilesAcrossFileSystems) {
  PrivateMounts mounts;
  if (!mounts.Ready()) return SkipRootOnly(mounts.Reason());
  TempDir work;
  WriteTestArchive(work / "install_data.tav", SmallPackage());
  const std::string root = work / "bbs";
  const std::string data = work / "data";
  ASSERT_EQ(::mkdir(data.c_str(), 0755), 0);
  if (!mounts.Tmpfs(data, 1024 * 1024)) return SkipRootOnly(mounts.Reason());
  ASSERT_EQ(RunProgram(InstallBinary(), {"auto", root, "data=" + data + "/bbs"}, work.Path()).status, 0);
  std::string bases = ReadFileOrFail(data + "/bbs/fbases.dat");
  bases[700] = 'E';
  WriteFileOrFail(data + "/bbs/fbases.dat", bases);
  ASSERT_EQ(::chmod((data + "/bbs/fbases.dat").c_str(), 0640), 0);
  const std::string before = TreeSnapshot(root, "backup") + TreeSnapshot(data);
  ASSERT_EQ(RunProgram(InstallBinary(), {"auto", root, "overwrite"}, work.Path()).status, 0);
  const std::string afterRun = TreeSnapshot(root, "backup") + TreeSnapshot(data);
  ASSERT_FALSE(afterRun == before) << "the overwrite replaced the edited data file";
  const auto tree = [&] { return TreeSnapshot(root, "backup") + TreeSnapshot(data); };
  // The rollback that takes the tree to the run's state again is traced: the killed ones below do the same.
  const bool strace = StraceRuns();
  const std::vector<std::string> kinds = {"linkat", "unlinkat"};
  const std::string trace = work / "calls.trace";
  for (const std::string* expected : {&before, &afterRun, &before}) {
    const std::vector<std::string> rollback = {"rollback", root};
    const ProgramResult r = strace && expected == &afterRun
                                ? InstallUnderStrace(TraceOptions(kinds, trace), rollback, work.Path())
                                : RunProgram(InstallBinary(), rollback, work.Path());
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(tree() == *expected) << r.out << r.err;
  }
  // Killed while it carries a file across (its copy named, the original not yet removed), the next
  // rollback undoes it, and the tree is as the rollback found it: one copy of each file, no other.
  if (!strace) return;
  const TracedCalls calls = ReadTracedCalls(ReadFileOrFail(trace), kinds, work.Path());
  ASSERT_TRUE(calls.count("linkat") != 0 && calls.at("linkat").size() >= 2) << ReadFileOrFail(trace);
  ASSERT_TRUE(calls.count("unlinkat") != 0 && calls.at("unlinkat").size() >= 2) << ReadFileOrFail(trace);
  const std::pair<const char*, int> points[] = {{"linkat", 1}, {"unlinkat", 1}, {"linkat", 2}, {"unlinkat", 2}};
  const std::string stopped = work / "stopped.trace";
  for (const auto& [call, n] : points) {
    const std::string point = std::string(call) + " " + std::to_string(n);
    const TracedCall& at = calls.at(call)[n - 1];
    const ProgramResult killed =
        InstallUnderStrace(StopAt(at, "signal=KILL", stopped), {"rollback", root}, work.Path());
    ASSERT_EQ(MissedPoint(at, ReadFileOrFail(stopped)), "") << point << "\n" << killed.out << killed.err;
    ASSERT_EQ(killed.status, 128 + SIGKILL) << point << "\n" << killed.out << killed.err;
    const ProgramResult r = RunProgram(InstallBinary(), {"rollback", root}, work.Path());
    EXPECT_EQ(r.out, "Undone: 1 unfinished run\n") << point << "\n" << r.err;
    EXPECT_TRUE(tree() == before) << point << "\n" << ListTree(data) << ListTree(root);
  }
}

// A killed run whose undoing cannot carry a kept file back to its data directory on another, full
// file system: the undoing names the file, says nothing of a run undone, ends with status 1 and
// keeps the journal; once there is room, the next rollback finishes it, and the tree is as before.
TEST(InterruptedInstall, AnUndoThatCannotCarryAFileBackKeepsItsJournal) {
  PrivateMounts mounts;
  if (!mounts.Ready()) return SkipRootOnly(mounts.Reason());
  if (!StraceRuns()) GTEST_SKIP() << "strace cannot run here, so no run can be killed at a chosen point";
  TempDir work;
  WriteTestArchive(work / "install_data.tav", SmallPackage());
  const std::string root = work / "bbs";
  const std::string data = work / "data";
  ASSERT_EQ(::mkdir(data.c_str(), 0755), 0);
  if (!mounts.Tmpfs(data, 256 * 1024)) return SkipRootOnly(mounts.Reason());
  ASSERT_EQ(RunProgram(InstallBinary(), {"auto", root, "data=" + data + "/bbs"}, work.Path()).status, 0);
  // The operator's base list, longer than the release's.
  WriteFileOrFail(data + "/bbs/fbases.dat", PatternData(640 * 100, 9));
  const std::string before = TreeSnapshot(root, "backup") + TreeSnapshot(data);
  const ProgramResult killed = InstallUnderStrace({"-o", "/dev/null", "-e", "inject=syncfs:signal=KILL:when=1"},
                                                  {"auto", root, "overwrite"}, work.Path());
  ASSERT_EQ(killed.status, 128 + SIGKILL) << killed.out << killed.err;
  // The data directory's file system filled to the last block.
  ASSERT_EQ(std::system(("dd if=/dev/zero of='" + data + "/filler' bs=4k 2>/dev/null").c_str()) == -1, false);

  ProgramResult r = RunProgram(InstallBinary(), {"rollback", root}, work.Path());
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_EQ(r.out.find("Undone"), std::string::npos) << r.out;
  EXPECT_NE(r.err.find(data + "/bbs/fbases.dat: " + std::string(::strerror(ENOSPC))), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(": the run could not be undone whole; its journal stays for install rollback\n"),
            std::string::npos)
      << r.err;
  EXPECT_TRUE(HasUnfinishedJournal(root));

  ASSERT_EQ(::unlink((data + "/filler").c_str()), 0);
  r = RunProgram(InstallBinary(), {"rollback", root}, work.Path());
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out, "Undone: 1 unfinished run\n") << r.err;
  EXPECT_TRUE(TreeSnapshot(root, "backup") + TreeSnapshot(data) == before);
}

}  // namespace

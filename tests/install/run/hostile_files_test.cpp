// The data file update and install replace against a hostile file system, end to end: each data
// file replaced by a symbolic link or a hard link to a file outside the tree, a pipe or a directory,
// planted before the run or swapped in between extraction and update. Nothing outside the tree may
// change, nothing from outside may be copied in, nothing may block, and the run must say it failed.
// Every case also runs with the program's fallbacks forced by the fault shim: no unnamed files
// (hidden names instead), and unnamed files that cannot be linked.
#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "tests/harness/archive_fixture.h"
#include "tests/harness/fault_shim.h"
#include "tests/harness/kept_line.h"
#include "tests/harness/list_line.h"
#include "tests/harness/planted_file.h"
#include "tests/harness/run_folders.h"
#include "tests/harness/run_program.h"
#include "tests/harness/temp_dir.h"

namespace {

constexpr int kRunLimitMs = 30000;  // a run that takes longer is taken to block
const std::string kMarker = "SENTINEL: a file outside the tree";

// What the program says about each kind of planted file.
std::string Reason(const std::string& kind) {
  if (kind == "symlink") return "is a symbolic link";
  if (kind == "hardlink") return "has other hard links";
  if (kind == "fifo") return "not a regular file";
  return ::strerror(EISDIR);
}

// The paths of ListTree(root) outside the run folders' backup/, each with root in front.
std::vector<std::string> TreePaths(const std::string& root) {
  std::vector<std::string> paths;
  const std::string listing = ListTree(root, "backup");
  for (std::size_t start = 0, end; (end = listing.find('\n', start)) != std::string::npos; start = end + 1) {
    paths.push_back(root + "/" + listing.substr(start, end - start));
  }
  return paths;
}

// Every file below root with its mode bits and contents (links and pipes by kind only).
std::string Snapshot(const std::string& root) {
  std::string out;
  for (const std::string& path : TreePaths(root)) {
    struct stat st {};
    ::lstat(path.c_str(), &st);
    out += path.substr(root.size()) + " " + std::to_string(st.st_mode) + "\n";
    if (S_ISREG(st.st_mode)) out += ReadFileOrFail(path) + "\n";
  }
  return out;
}

// Paths below root of regular files holding the sentinel's marker: copied in from outside.
// A hard link of the sentinel planted in the tree is the tree's own file: replaced, it is kept in the
// private backup, as a copy where it cannot be linked, but only with the sentinel's owner and mode.
std::string FilesWithMarker(const std::string& root, const struct stat& sentinel) {
  std::string found;
  for (const std::string& path : TreePaths(root)) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1) continue;
    const bool keptAsItWas = path.starts_with(root + "/backup/") && st.st_uid == sentinel.st_uid &&
                             st.st_gid == sentinel.st_gid && (st.st_mode & 07777) == (sentinel.st_mode & 07777);
    if (!keptAsItWas && ReadFileOrFail(path).find(kMarker) != std::string::npos) {
      found += path + "\n";
    }
  }
  return found;
}

// The process number of a process that has ended.
pid_t EndedProcess() {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(0);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return pid;
}

// The fault shim's faults for each run: none, no unnamed files, unnamed files that cannot be linked.
class HostileFilesTest : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    WriteTestArchive(work / "install_data.tav", ReleasePackage());
    ASSERT_EQ(::mkdir(outside.c_str(), 0755), 0);
    WriteFileOrFail(sentinel, kMarker + "\n" + PatternData(9000, 11));
    ASSERT_EQ(::chmod(sentinel.c_str(), 0640), 0);
    sentinelBefore = Snapshot(outside);
  }

  ProgramResult Run(const std::vector<std::string>& args, std::vector<std::string> extraEnv = {}) {
    const RunOptions options{.env = FaultShimEnv(GetParam(), std::move(extraEnv)), .timeoutMs = kRunLimitMs};
    const ProgramResult r = RunProgramWith(options, InstallBinary(), args, work.Path());
    EXPECT_FALSE(r.timedOut) << "the program blocked";
    return r;
  }

  // Nothing outside the tree changed, and nothing of it was copied into the tree.
  void ExpectOutsideUntouched(const std::string& root) {
    EXPECT_EQ(Snapshot(outside), sentinelBefore);
    struct stat st {};
    ASSERT_EQ(::stat(sentinel.c_str(), &st), 0);
    EXPECT_EQ(FilesWithMarker(root, st), "");
  }

  TempDir work;
  const std::string outside = work / "outside";  // the sentinel tree beside the installation
  const std::string sentinel = outside + "/sentinel";
  std::string sentinelBefore;
};

// Between extraction and update, each data file is swapped for a link or a special file (the shim
// does it at the update's own open of the file, the last possible moment).
TEST_P(HostileFilesTest, SwapsBeforeTheUpdateFailTheInstall) {
  const std::string dataFiles[] = {"tavrin.dat", "data/mbases.dat", "data/fbases.dat"};
  int number = 0;
  for (const std::string& file : dataFiles) {
    for (const std::string kind : kPlantedKinds) {
      SCOPED_TRACE(file + " swapped for a " + kind);
      const std::string root = work / ("bbs" + std::to_string(++number));
      const std::string path = root + "/" + file;
      const std::string swapTo = kind == "symlink" || kind == "hardlink" ? kind + ":" + sentinel : kind;
      const ProgramResult r = Run({"auto", root}, {"FAULT_SHIM_SWAP=" + path, "FAULT_SHIM_SWAP_TO=" + swapTo});
      EXPECT_EQ(r.status, 1);
      // The planted name is not the run's file: the undoing leaves it, says so, and does not claim
      // the tree is as it was; its journal stays for a rollback with force.
      EXPECT_TRUE(r.out.ends_with("\nUpdating data files...\nUnable to update data files\n")) << r.out;
      const std::vector<std::string> runs = RunFolderNames(root);
      ASSERT_EQ(runs.size(), 1u);
      EXPECT_EQ(r.err, "install: " + path + ": " + Reason(kind) + "\ninstall: " + path +
                           ": changed since the run, not undone\ninstall: " + root + "/backup/" + runs[0] +
                           "/: the run could not be undone whole; its journal stays for install rollback\n");
      // Never read or written through, never removed.
      EXPECT_TRUE(IsPlanted(path, kind));
      EXPECT_EQ(JournalEnd(root, runs[0]), "");
      ExpectOutsideUntouched(root);
    }
  }
}

// install replace reads the data directory from tavrin.dat: planted, it is not read through a link,
// a pipe or a directory, and then nothing is written at all. A link, pipe or directory where
// prompts.dat belongs is replaced by the new file, never written through; a directory stays and
// the entry fails.
TEST_P(HostileFilesTest, ReplaceReadsAndWritesNothingThroughPlantedFiles) {
  const std::string root = work / "bbs";
  ASSERT_EQ(RunProgram(InstallBinary(), {"auto", root}, work.Path()).status, 0);
  const std::string heading = "\nSearching \"" + root + "/\" for files to replace...\n\n";
  const std::string program = ExpectedListLine("Replacing: ", root + "/tavsrv", "OK");
  const std::string complete = "\nOperations complete\n\n";
  for (const std::string kind : kPlantedKinds) {
    SCOPED_TRACE("tavrin.dat as a " + kind);
    const std::string config = root + "/tavrin.dat";
    const std::string saved = ReadFileOrFail(config);
    ASSERT_TRUE(PlantAt(config, kind, sentinel));
    const ProgramResult r = Run({"replace", root});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, heading + "Unable to find the installation's data directory\n");
    EXPECT_EQ(r.err, "install: " + config + ": " + Reason(kind) + "\n");
    EXPECT_FALSE(FileExists(work / "prompts.dat"));
    EXPECT_TRUE(IsPlanted(config, kind));
    ExpectOutsideUntouched(root);
    ::rmdir(config.c_str());
    ::unlink(config.c_str());
    WriteFileOrFail(config, saved);
  }
  for (const std::string kind : kPlantedKinds) {
    SCOPED_TRACE("prompts.dat as a " + kind);
    const std::string prompts = root + "/data/prompts.dat";
    ASSERT_TRUE(PlantAt(prompts, kind, sentinel));
    const ProgramResult r = Run({"replace", root});
    const bool dir = kind == "dir";
    EXPECT_EQ(r.status, dir ? 1 : 0);
    EXPECT_EQ(WithoutKeptLine(r.out), heading + program +
                                          ExpectedListLine("Replacing: ", prompts, dir ? "ERROR" : "OK") +
                                          (dir ? kExpectedEntryError : "") + complete);
    if (dir) {
      EXPECT_TRUE(IsPlanted(prompts, kind));
    } else {
      EXPECT_EQ(ReadFileOrFail(prompts), "prompts");
      struct stat st {};
      ASSERT_EQ(::lstat(prompts.c_str(), &st), 0);
      EXPECT_TRUE(S_ISREG(st.st_mode) && st.st_nlink == 1);
    }
    ExpectOutsideUntouched(root);
    ::rmdir(prompts.c_str());
    ::unlink(prompts.c_str());
  }
}

// The fallbacks give the very same installation as the normal way: files, contents, mode bits.
// The hidden names they use are private until complete (O_EXCL, O_NOFOLLOW, mode 0600), and the
// leftovers of a killed earlier run are removed for the files this run writes, and only those.
TEST_P(HostileFilesTest, FallbacksInstallTheSameTreeAndTidyUp) {
  const std::string root = work / "bbs";
  ASSERT_EQ(RunProgram(InstallBinary(), {"auto", root}, work.Path()).status, 0);
  const std::string reference = Snapshot(root);
  ASSERT_EQ(std::system(("rm -rf '" + root + "'").c_str()), 0);

  const std::string log = work / "created.log";
  const ProgramResult r = Run({"auto", root}, {"FAULT_SHIM_LOG=" + log});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(Snapshot(root), reference);
  const bool fallback = std::string(GetParam()) != "";
  const std::string created = FileExists(log) ? ReadFileOrFail(log) : "";
  EXPECT_EQ(created.empty(), !fallback) << created;
  for (std::size_t start = 0, end; (end = created.find('\n', start)) != std::string::npos; start = end + 1) {
    EXPECT_EQ(created.substr(start, end - start), "excl=1 nofollow=1 mode=600");
  }

  // Leftovers beside the files that replace writes: the program and the prompts.
  const std::string ended = std::to_string(EndedProcess());
  const std::string running = std::to_string(::getpid());
  const std::string removed[] = {".tavsrv." + ended + ".7.0.part", "data/.prompts.dat." + ended + ".1.3.part"};
  const std::string kept[] = {
      ".tavsrv." + running + ".1.0.part",    // a process that still runs
      ".readme.txt." + ended + ".1.0.part",  // a file replace does not write
      ".tavsrv." + ended + ".x.0.part",      // not of the pattern
      ".tavsrv." + ended + ".01.0.part",    ".tavsrv." + ended + ".1.part", "tavsrv." + ended + ".1.0.part",
  };
  for (const std::string& name : removed) WriteFileOrFail(root + "/" + name, "left by a killed run");
  for (const std::string& name : kept) WriteFileOrFail(root + "/" + name, "not ours to remove");
  // Files replace writes, for it does not write those that already are the release's.
  WriteFileOrFail(root + "/tavsrv", "the operator's server");
  WriteFileOrFail(root + "/data/prompts.dat", "the operator's prompts");
  const ProgramResult replaced = Run({"replace", root});
  EXPECT_EQ(replaced.status, 0) << replaced.out << replaced.err;
  // Every way of replacing a file passes through a hidden name, and tidies up the ended runs' ones.
  for (const std::string& name : removed) EXPECT_FALSE(FileExists(root + "/" + name)) << name;
  for (const std::string& name : kept) EXPECT_TRUE(FileExists(root + "/" + name)) << name;
}

INSTANTIATE_TEST_SUITE_P(Fallbacks, HostileFilesTest, ::testing::Values("", "no_tmpfile", "no_link"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           const std::string name = info.param;
                           if (name.empty()) return std::string("UnnamedFiles");
                           return std::string(name == "no_tmpfile" ? "HiddenNames" : "UnlinkableUnnamedFiles");
                         });

}  // namespace

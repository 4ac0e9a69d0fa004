// What a file the installer writes over keeps, and what it leaves of others: a replaced file keeps its
// owner and permission bits but never a set-user-ID or set-group-ID bit, by every command and every
// way of writing; a sparse data file stays sparse through the data file update; and the hidden
// temporary that a process now a zombie left beside a file is removed by the next run writing it.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "install/run/data_files.h"
#include "support/file_writes.h"
#include "support/replacement_file.h"
#include "support/string_field.h"
#include "tests/harness/archive_fixture.h"
#include "tests/harness/fault_shim.h"
#include "tests/harness/list_line.h"
#include "tests/harness/other_user.h"
#include "tests/harness/run_program.h"
#include "tests/harness/sentinel_dir.h"
#include "tests/harness/temp_dir.h"

namespace {

constexpr mode_t kSetId = S_ISUID | S_ISGID;

// Puts an old file at path with the given owner and mode (in that order: a change of owner clears set-id bits).
void PlantOld(const std::string& path, uid_t owner, mode_t mode) {
  WriteFileOrFail(path, "an old file, before the run\n");
  ASSERT_EQ(::chown(path.c_str(), owner, owner), 0);
  ASSERT_EQ(::chmod(path.c_str(), mode), 0);
}

// The file's owner and mode, "uid:gid mode" in octal.
std::string OwnerAndMode(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return "missing";
  char text[64];
  std::snprintf(text, sizeof text, "%u:%u %04o", static_cast<unsigned>(st.st_uid), static_cast<unsigned>(st.st_gid),
                static_cast<unsigned>(st.st_mode & 07777));
  return text;
}

std::string Expected(uid_t owner, mode_t mode) {
  char text[64];
  std::snprintf(text, sizeof text, "%u:%u %04o", static_cast<unsigned>(owner), static_cast<unsigned>(owner),
                static_cast<unsigned>(mode));
  return text;
}

class ReplacedFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteTestArchive(work / "install_data.tav", ReleasePackage());
    WriteFileOrFail(work / "whatsnew.txt", "news\n");
  }

  ProgramResult Run(const std::vector<std::string>& args, std::vector<std::string> env = {}) {
    const RunOptions options{.env = std::move(env), .timeoutMs = 30000};
    return RunProgramWith(options, InstallBinary(), args, work.Path());
  }

  TempDir work;
};

// Over old files of modes 4755, 2755, 6755 and 1755 owned by another user, each command writes: an
// ordinary file keeps owner and mode less the set-id bits, a program gets 0755 less the umask with its
// owner, and no file the run writes or makes has a set-id bit. Also written in place (a directory that
// refuses new files), and a fresh extraction.
TEST_F(ReplacedFilesTest, SetIdBitsAreNeverCarriedOver) {
  FileWrites writes;
  const uid_t owner = ::geteuid() == 0 ? kOtherUser : ::geteuid();
  const mode_t program = 0755 & ~FileWrites().Umask();
  int number = 0;
  for (const mode_t old : {mode_t{04755}, mode_t{02755}, mode_t{06755}, mode_t{01755}}) {
    const mode_t kept = old & ~kSetId;
    char label[16];
    std::snprintf(label, sizeof label, "%04o", static_cast<unsigned>(old));
    SCOPED_TRACE(std::string("old files of mode ") + label);
    const std::string root = work / ("bbs" + std::to_string(++number));
    ASSERT_EQ(Run({"auto", root}).status, 0);

    // The files of the tree that auto overwrite writes over, each way: an entry, a program, a copied
    // document, an updated data file.
    const std::string autoFiles[] = {"/data/prompts.dat", "/tavsrv", "/docs/whatsnew.txt", "/tavrin.dat"};
    for (const std::string& file : autoFiles) PlantOld(root + file, owner, old);
    const ProgramResult installed = Run({"auto", root, "overwrite"});
    EXPECT_EQ(installed.status, 0) << installed.out << installed.err;
    EXPECT_EQ(OwnerAndMode(root + "/data/prompts.dat"), Expected(owner, kept));
    EXPECT_EQ(OwnerAndMode(root + "/tavsrv"), Expected(owner, program));
    EXPECT_EQ(OwnerAndMode(root + "/docs/whatsnew.txt"), Expected(owner, kept));
    EXPECT_EQ(OwnerAndMode(root + "/tavrin.dat"), Expected(owner, kept));

    // replace: a program and prompts.dat (with a tavrin.dat of the one running it, so that the data
    // directory is simply the recorded one).
    ASSERT_EQ(::chown((root + "/tavrin.dat").c_str(), ::geteuid(), ::getegid()), 0);
    for (const std::string file : {"/data/prompts.dat", "/tavsrv"}) PlantOld(root + file, owner, old);
    const ProgramResult replaced = Run({"replace", root});
    EXPECT_EQ(replaced.status, 0) << replaced.out << replaced.err;
    EXPECT_EQ(OwnerAndMode(root + "/data/prompts.dat"), Expected(owner, kept));
    EXPECT_EQ(OwnerAndMode(root + "/tavsrv"), Expected(owner, program));

    // extract, by a new file renamed over the old one, and written in place into the old one.
    for (const std::string faults : {"", "no_create"}) {
      SCOPED_TRACE(faults.empty() ? "extract" : "extract in place");
      const std::string text = root + "/themes/default/text";
      PlantOld(text + "/logon.ans", owner, old);
      PlantOld(root + "/tavsrv", owner, old);
      const ProgramResult extracted = Run({"extract", "logon.ans", text}, FaultShimEnv(faults));
      EXPECT_EQ(extracted.status, 0) << extracted.out << extracted.err;
      EXPECT_EQ(OwnerAndMode(text + "/logon.ans"), Expected(owner, kept));
      const ProgramResult extractedProgram = Run({"extract", "tavsrv", root}, FaultShimEnv(faults));
      EXPECT_EQ(extractedProgram.status, 0) << extractedProgram.out << extractedProgram.err;
      EXPECT_EQ(OwnerAndMode(root + "/tavsrv"), Expected(owner, program));
    }

    // No file of the tree has a set-id bit any more (the theme settings, moved over an old one, too).
    const std::string listing = ListTree(root);
    for (std::size_t start = 0, end; (end = listing.find('\n', start)) != std::string::npos; start = end + 1) {
      const std::string path = root + "/" + listing.substr(start, end - start);
      struct stat st {};
      ASSERT_EQ(::lstat(path.c_str(), &st), 0);
      if (S_ISREG(st.st_mode) && path.find("/backup/") == std::string::npos) {
        EXPECT_EQ(st.st_mode & kSetId, 0u) << path;
      }
    }
  }
  // New files never get them.
  const std::string fresh = work / "fresh";
  ASSERT_EQ(::mkdir(fresh.c_str(), 0755), 0);
  ASSERT_EQ(Run({"extract", "*", fresh}).status, 0);
  EXPECT_EQ(OwnerAndMode(fresh + "/tavsrv"), Expected(::geteuid(), program));
  EXPECT_EQ(OwnerAndMode(fresh + "/logon.ans"), Expected(::geteuid(), 0666 & ~FileWrites().Umask()));
}

// A tavrin.dat of 1 GiB that is mostly holes keeps its holes through auto overwrite's update: about as
// many blocks as before, the same size and bytes, the directory fields written.
TEST_F(ReplacedFilesTest, ASparseConfigurationStaysSparse) {
  FileWrites writes;
  // The package brings no tavrin.dat of its own: the update works on the installation's.
  std::vector<FixtureEntry> package = ReleasePackage();
  std::erase_if(package, [](const FixtureEntry& e) { return e.name == "tavrin.dat"; });
  WriteTestArchive(work / "install_data.tav", package);
  const std::string root = work / "bbs";
  ASSERT_EQ(Run({"auto", root}).status, 0);

  constexpr off_t kSize = off_t{1} << 30;
  const std::string config = root + "/tavrin.dat";
  const std::string record = PatternData(kConfigRecordSize, 9);
  const std::string middle(4096, 'm');
  {
    const int fd = ::open(config.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0640);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, record.data(), record.size(), 0), static_cast<ssize_t>(record.size()));
    ASSERT_EQ(::pwrite(fd, middle.data(), middle.size(), kSize / 2), static_cast<ssize_t>(middle.size()));
    ASSERT_EQ(::pwrite(fd, "e", 1, kSize - 1), 1);
    ::close(fd);
  }
  struct stat before {};
  ASSERT_EQ(::stat(config.c_str(), &before), 0);
  if (before.st_blocks * 512 > kSize / 4) GTEST_SKIP() << "this file system keeps no holes";

  const ProgramResult r = Run({"auto", root, "overwrite"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  struct stat after {};
  ASSERT_EQ(::stat(config.c_str(), &after), 0);
  EXPECT_NE(after.st_ino, before.st_ino) << "not rewritten";
  EXPECT_EQ(after.st_size, kSize);
  EXPECT_LE(after.st_blocks, before.st_blocks + 64)
      << "allocated " << after.st_blocks * 512 << " bytes, " << before.st_blocks * 512 << " before";
  EXPECT_EQ(after.st_mode & 07777, 0640u);

  const int fd = ::open(config.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  std::string head(kConfigRecordSize, '\0'), mid(middle.size(), '\0');
  char last = 0;
  ASSERT_EQ(::pread(fd, head.data(), head.size(), 0), static_cast<ssize_t>(head.size()));
  ASSERT_EQ(::pread(fd, mid.data(), mid.size(), kSize / 2), static_cast<ssize_t>(mid.size()));
  ASSERT_EQ(::pread(fd, &last, 1, kSize - 1), 1);
  ::close(fd);
  const auto field = [&](std::size_t at) {
    return std::string(StringFieldText(reinterpret_cast<const std::uint8_t*>(head.data()) + at, 80));
  };
  EXPECT_EQ(field(ConfigRecord::RootDir), root + "/");
  EXPECT_EQ(field(ConfigRecord::DataDir), root + "/data/");
  EXPECT_EQ(field(ConfigRecord::LocalQwkDir), root + "/localqwk/");
  // The bytes the update does not own are the old ones.
  EXPECT_EQ(head.substr(2000, 2000), record.substr(2000, 2000));
  EXPECT_EQ(mid, middle);
  EXPECT_EQ(last, 'e');
}

// The process state letter from /proc/<pid>/stat ('Z' for a zombie), or 0.
char ProcessState(pid_t pid) {
  const std::string stat = ReadFileOrFail("/proc/" + std::to_string(pid) + "/stat");
  const std::size_t close = stat.rfind(')');
  return close == std::string::npos || close + 2 >= stat.size() ? 0 : stat[close + 2];
}

// A hidden temporary left by a process that has ended but is not yet reaped (a zombie) is removed by
// the next run that writes that file there the hidden-name way; one of a process that still runs stays.
TEST_F(ReplacedFilesTest, AZombiesHiddenTemporaryIsRemoved) {
  const std::string out = work / "out";
  ASSERT_EQ(::mkdir(out.c_str(), 0755), 0);
  const pid_t zombie = ::fork();
  if (zombie == 0) ::_exit(0);
  const pid_t running = ::fork();
  if (running == 0) {
    ::pause();
    ::_exit(0);
  }
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (ProcessState(zombie) != 'Z' && std::chrono::steady_clock::now() < giveUp) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_EQ(ProcessState(zombie), 'Z');
  const std::string left = out + "/.guide.txt." + std::to_string(zombie) + ".1.0.part";
  const std::string kept = out + "/.guide.txt." + std::to_string(running) + ".1.0.part";
  WriteFileOrFail(left, "left by a killed run");
  WriteFileOrFail(kept, "being written by a run that goes on");

  const ProgramResult r = Run({"extract", "guide.txt", out}, FaultShimEnv("no_tmpfile"));
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(ReadFileOrFail(out + "/guide.txt"), "guide\n");
  EXPECT_FALSE(FileExists(left));
  EXPECT_TRUE(FileExists(kept));
  EXPECT_EQ(ProcessState(zombie), 'Z') << "still a zombie after the run";

  ::kill(running, SIGKILL);
  int status = 0;
  ::waitpid(running, &status, 0);
  ::waitpid(zombie, &status, 0);
}

}  // namespace

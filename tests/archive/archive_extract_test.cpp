// Writing archive entries out: chunking, mode bits, replacement, unsafe names, the walk after failures.
#include "archive/install_archive.h"
#include "support/file_writes.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "support/replacement_file.h"
#include "tests/archive/archive_test_support.h"

// Builds small archives in a test directory, writes their entries out through an ArchiveWalk and
// checks the files, mode bits, failure codes and directory listings that result. Each test body
// runs once per copy method, set on the fixture's reader before the body starts, so the three ways
// of copying must agree. A walk takes an entry with Next and then writes it with Extract; a result
// that tests true is a failure. Tests that need just the names written leave the walk to
// ExtractAll, while the others step by hand to look at the codes in between.
extern char** environ;

namespace {

using Names = std::vector<std::string>;

// Extracts every entry of "ALL" into `out`; returns the names whose extraction succeeded.
Names ExtractAll(InstallArchive& reader, const std::string& archive, const std::string& out) {
  Names written;
  if (reader.Open(archive)) {
    // ADD_FAILURE and a plain return, because gtest's ASSERT macros work only in functions that
    // return void.
    ADD_FAILURE() << "the archive does not open";
    return written;
  }
  const Directory dir = Dir(out);
  FileWrites writes;
  ArchiveWalk walk(reader, "ALL");
  while (walk.Next()) {
    // A failed entry is left out and the walk goes on, so the result may have gaps; an empty list
    // means that no extraction succeeded.
    if (!walk.Extract(dir, writes)) written.push_back(walk.Entry().FileName);
  }
  // Tests pass the same reader in again for a second extraction, so it is not left open here.
  reader.Close();
  return written;
}

using Method = InstallArchive::CopyMethod;

class ExtractTest : public ArchiveDirTest, public ::testing::WithParamInterface<Method> {
 protected:
  void SetUp() override {
    ArchiveDirTest::SetUp();
    reader_.SetCopyMethod(GetParam());
  }
};

INSTANTIATE_TEST_SUITE_P(CopyModes, ExtractTest,
                         ::testing::Values(Method::kSplice, Method::kCopyFileRange, Method::kBuffered),
                         [](const auto& info) {
                           // gtest takes only letters, digits and underscores in these names, and
                           // each must be unique.
                           return info.param == Method::kSplice          ? "Splice"
                                  : info.param == Method::kCopyFileRange ? "KernelCopy"
                                                                         : "Buffered";
                         });

TEST_P(ExtractTest, EntriesOfEverySizeAreWrittenExactly) {
  // One FileWrites serves the whole walk, so state left by one entry would show in the next.
  FileWrites writes;
  // Around the buffer's size, where splice takes over from copy_file_range, and over two splice
  // steps; the 98-byte headers put the larger ones at offsets off every page boundary.
  const std::size_t sizes[] = {0, 1, 65535, 65536, 65537, 3 * 65536 + 5, 2 * kSpliceStep + 7};
  std::vector<FixtureEntry> entries;
  // The size is also the name (65537 gives "f65537"), so the sizes must differ from each other.
  for (const std::size_t size : sizes) {
    entries.push_back({std::string("f").append(std::to_string(size)), PatternData(size, size), "DATA"});
  }
  Write(entries);
  ASSERT_FALSE(reader_.Open(ArchivePath()));
  const Directory out = Dir(Out());
  ArchiveWalk walk(reader_, "DATA");
  for (const FixtureEntry& e : entries) {
    ASSERT_TRUE(walk.Next()) << e.name;
    ASSERT_FALSE(walk.Extract(out, writes)) << e.name;
    EXPECT_EQ(walk.Entry().Size, static_cast<std::int32_t>(e.data.size())) << "the entry stays as its header says";
    EXPECT_EQ(ReadFileOrFail(Out() + e.name), e.data) << e.name;
  }
  // After the last entry Next gives false, and only Finish tells a proper end from a damaged
  // archive.
  EXPECT_FALSE(walk.Next());
  EXPECT_FALSE(walk.Finish());
}

TEST_P(ExtractTest, ModeBitsOfNewAndReplacedFiles) {
  // The expected bits follow the umask of whoever runs the tests: with 022 a new plain file gets
  // 0644 and a program 0755.
  const mode_t umask = FileWrites().Umask();
  WriteFileOrFail(Out() + "old_plain", "old");
  // Set with chmod, since the mode given at creation would be cut by the umask. 0640 differs from
  // the 0644 a new file gets under umask 022, so kept bits can be told from fresh ones.
  ASSERT_EQ(::chmod((Out() + "old_plain").c_str(), 0640), 0);
  WriteFileOrFail(Out() + "old_prog", "old");
  ASSERT_EQ(::chmod((Out() + "old_prog").c_str(), 0600), 0);
  Write({{"new_plain", "a", "ROOT"},
         {"new_prog", "b", "ROOT", true},
         {"old_plain", "c", "ROOT"},
         {"old_prog", "d", "ROOT", true}});
  EXPECT_EQ(ExtractAll(reader_, ArchivePath(), Out()), (Names{"new_plain", "new_prog", "old_plain", "old_prog"}));
  EXPECT_EQ(ModeOf(Out() + "new_plain"), 0666 & ~umask);
  EXPECT_EQ(ModeOf(Out() + "new_prog"), 0755 & ~umask);
  EXPECT_EQ(ModeOf(Out() + "old_plain"), 0640u) << "a replaced file keeps its bits";
  // Unlike a plain file, a program does not keep the old bits: 0600 would leave it without execute
  // permission.
  EXPECT_EQ(ModeOf(Out() + "old_prog"), 0755 & ~umask);
  EXPECT_EQ(ReadFileOrFail(Out() + "old_plain"), "c");
  EXPECT_EQ(ReadFileOrFail(Out() + "old_prog"), "d");
}

TEST_P(ExtractTest, SymbolicLinkIsReplacedNotWrittenThrough) {
  WriteFileOrFail(dir_ / "outside", "keep me");
  ASSERT_EQ(::symlink((dir_ / "outside").c_str(), (Out() + "link").c_str()), 0);
  Write({{"link", "new", "ROOT"}});
  EXPECT_EQ(ExtractAll(reader_, ArchivePath(), Out()), Names{"link"});
  EXPECT_EQ(ReadFileOrFail(dir_ / "outside"), "keep me");
  struct stat st {};
  // lstat looks at the name itself; stat would follow a surviving link and report the regular file
  // behind it.
  ASSERT_EQ(::lstat((Out() + "link").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(ReadFileOrFail(Out() + "link"), "new");
}

TEST_P(ExtractTest, CutShortDataLeavesTheOldFileAndNoLeftovers) {
  WriteFileOrFail(Out() + "keep.txt", "the old contents");
  const std::string data = PatternData(100000);
  // The header promises 100000 bytes but 70000 follow, so the shortage shows only after much of
  // the entry could have been copied.
  WriteBytes(EncodeArchiveHeader() +
             RawEntry({.name = "keep.txt", .size = 100000, .section = "ROOT"}, data.substr(0, 70000)));
  EXPECT_EQ(ExtractAll(reader_, ArchivePath(), Out()), Names{});
  EXPECT_EQ(ReadFileOrFail(Out() + "keep.txt"), "the old contents");
  // The smallest shortage, one byte, and this time with no older file at the name.
  WriteBytes(EncodeArchiveHeader() +
             RawEntry({.name = "fresh", .size = 100000, .section = "ROOT"}, data.substr(0, 99999)));
  EXPECT_EQ(ExtractAll(reader_, ArchivePath(), Out()), Names{});
  EXPECT_EQ(ListTree(Out()), "keep.txt\n") << "no partial or temporary file stays";
}

// Lowers the largest file this process may write, as a full disk would stop it; restores it after.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    previousHandler_ = std::signal(SIGXFSZ, SIG_IGN);  // the write fails with EFBIG instead
    // Only the soft limit is lowered. The hard limit stays as it was, so the destructor may raise
    // the soft one again without privileges.
    rlimit limit = saved_;
    limit.rlim_cur = bytes;
    ok_ = ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    // After the limit is back, not before: with the default action restored first, a write over
    // the low limit would end the test process.
    std::signal(SIGXFSZ, previousHandler_);
  }
  // A constructor cannot report through ASSERT, so the test asks here whether the limit is really
  // in force.
  bool Ok() const { return ok_; }

 private:
  rlimit saved_{};
  void (*previousHandler_)(int) = SIG_DFL;
  bool ok_ = false;
};

TEST_P(ExtractTest, FailedWriteKeepsTheOldFile) {
  FileWrites writes;
  WriteFileOrFail(Out() + "big", "the old contents");
  // The next entry is large as well, so that it takes the same way as the failed one: nothing of
  // the failed entry, which a splice leaves in its pipe, may come out in it.
  const std::string after = PatternData(300000, 2);
  Write({{"big", PatternData(200000), "ROOT"}, {"after", after, "ROOT"}});
  ASSERT_FALSE(reader_.Open(ArchivePath()));
  const Directory out = Dir(Out());
  ArchiveWalk walk(reader_, "ALL");
  ASSERT_TRUE(walk.Next());
  {
    // Half of the 200000 bytes fit, so the write fails midway. The block ends the limit before the
    // next entry, whose 300000 bytes would exceed it too.
    FileSizeLimit limit(100000);
    ASSERT_TRUE(limit.Ok());
    const Failure failure = walk.Extract(out, writes);
    EXPECT_EQ(failure.code, EFBIG);
    // The failure names the destination, not any temporary file used on the way.
    EXPECT_EQ(failure.path, Out() + "big");
  }
  ASSERT_TRUE(walk.Next());
  EXPECT_EQ(walk.Entry().FileName, "after");
  EXPECT_FALSE(walk.Extract(out, writes));
  // Compared inside EXPECT_TRUE so that a mismatch does not print 300000 bytes twice.
  EXPECT_TRUE(ReadFileOrFail(Out() + "after") == after) << "the next entry's file holds other bytes";
  EXPECT_EQ(ReadFileOrFail(Out() + "big"), "the old contents");
  EXPECT_EQ(ListTree(Out()), "after\nbig\n");
}

TEST_P(ExtractTest, UnsafeNamesAreNeverWritten) {
  FileWrites writes;
  // Fills 80 bytes of name; the lengths 81 and 255 below are the first value beyond that and the
  // largest a byte can hold.
  const std::string eighty(80, 'n');
  const EntryHeaderFields unsafe[] = {
      {.name = ""},
      {.name = "."},
      {.name = ".."},
      {.name = "a/b"},
      {.name = "../escape"},
      {.name = "/etc"},
      {.name = std::string("x\0y", 3)},
      // Control characters: shown on a terminal they could move the cursor, erase lines or set the title.
      {.name = "esc\x1b[2Kname"},
      {.name = "\x1b]0;title\x07"},
      {.name = "cr\rname"},
      {.name = "tab\tname"},
      {.name = "line\nfeed"},
      {.name = "\x1f"},
      {.name = "del\x7f"},
      {.name = eighty, .nameLength = 81},
      {.name = eighty, .nameLength = 255},
  };
  // With the directory "a" in place, "a/b" could really be created, so its refusal must come from
  // the name and not from a missing directory.
  ASSERT_EQ(::mkdir((Out() + "a").c_str(), 0755), 0);
  const Directory out = Dir(Out());
  for (EntryHeaderFields fields : unsafe) {
    // Matches the five bytes of "wrong", so that the entry is sound apart from its name and
    // "after" starts where the walk expects it.
    fields.size = 5;
    fields.section = "ROOT";
    WriteBytes(EncodeArchiveHeader() + RawEntry(fields, "wrong") +
               RawEntry({.name = "after", .size = 2, .section = "ROOT"}, "ok"));
    ASSERT_FALSE(reader_.Open(ArchivePath()));
    ArchiveWalk walk(reader_, "ALL");
    ASSERT_TRUE(walk.Next());
    EXPECT_FALSE(walk.Entry().NameIsSafe) << fields.name;
    // A name cut by its damaged length byte is the entry's damage; every other is the name's.
    const int expected = fields.nameLength > 80 ? kEntryDamaged : kUnsafeName;
    EXPECT_EQ(walk.Extract(out, writes).code, expected) << fields.name;
    // The walk goes on behind the refused entry's data.
    ASSERT_TRUE(walk.Next()) << fields.name;
    EXPECT_EQ(walk.Entry().FileName, "after");
    EXPECT_FALSE(walk.Extract(out, writes));
    reader_.Close();
    // Lists the parent of the output directory as well, where "../escape" would have landed.
    EXPECT_EQ(ListTree(dir_.Path()), "install_data.tav\nout/\nout/a/\nout/after\n") << fields.name;
    // Removed so that the next round's listing proves that "after" was written anew.
    ASSERT_EQ(::unlink((Out() + "after").c_str()), 0);
  }
}

TEST_P(ExtractTest, WalkGoesOnAfterEveryKindOfFailure) {
  FileWrites writes;
  ASSERT_EQ(::mkdir((Out() + "adir").c_str(), 0755), 0);
  WriteBytes(EncodeArchiveHeader() + RawEntry({.name = "adir", .size = 3, .section = "ROOT"}, "abc") +
             RawEntry({.name = "neg", .size = -3, .section = "ROOT"}, "") +
             RawEntry({.name = "good", .size = 4, .section = "ROOT"}, "good"));
  ASSERT_FALSE(reader_.Open(ArchivePath()));
  ASSERT_EQ(::mkdir((Out() + "gone").c_str(), 0755), 0);
  const Directory out = Dir(Out());
  const Directory gone = Dir(Out() + "gone/");
  // The open descriptor outlives the directory, but no file can be created in it any more, which
  // makes the extraction into it fail.
  ASSERT_EQ(::rmdir((Out() + "gone").c_str()), 0);
  ArchiveWalk walk(reader_, "ALL");
  ASSERT_TRUE(walk.Next());
  EXPECT_EQ(walk.Extract(out, writes).code, EISDIR) << "a directory stands at the name";
  ASSERT_TRUE(walk.Next());
  EXPECT_EQ(walk.Entry().FileName, "neg");
  EXPECT_EQ(walk.Extract(out, writes).code, kEntryDamaged) << "a negative size";
  ASSERT_TRUE(walk.Next());
  EXPECT_EQ(walk.Entry().FileName, "good");
  EXPECT_TRUE(walk.Extract(gone, writes)) << "the directory was removed after it was opened";
  // The data can be taken once per entry, even if the attempt failed; a retry into a good
  // directory gets EBADF and writes nothing, as the listing at the end confirms.
  EXPECT_EQ(walk.Extract(out, writes).code, EBADF) << "the entry was consumed by the failed attempt";
  EXPECT_FALSE(walk.Next());
  EXPECT_EQ(walk.Finish().code, kArchiveDamaged) << "the negative size makes the rest of the walk a guess";
  EXPECT_EQ(ListTree(Out()), "adir/\n");
}

TEST_P(ExtractTest, LongDirectoryIsNeverCut) {
  std::string deep = Out();
  // Each turn adds 17 characters until the path has at least 300, more than a 255-byte buffer or a
  // one-byte length could hold, while each single name stays short.
  while (deep.size() < 300) {
    deep += "0123456789abcdef/";
    ASSERT_EQ(::mkdir(deep.c_str(), 0755), 0);
  }
  Write({{"deep.txt", "deep", "ROOT"}});
  EXPECT_EQ(ExtractAll(reader_, ArchivePath(), deep), Names{"deep.txt"});
  EXPECT_EQ(ReadFileOrFail(deep + "deep.txt"), "deep");
}

// Polls until the process runs the program at `path`.
bool WaitUntilRunning(pid_t pid, const std::string& path) {
  char link[4096];
  const std::string exe = "/proc/" + std::to_string(pid) + "/exe";
  // At most 500 tries 10 ms apart, so about five seconds before it gives up.
  for (int i = 0; i < 500; ++i) {
    const ssize_t n = ::readlink(exe.c_str(), link, sizeof link);
    // readlink adds no terminating zero, so the length comes from n. The link holds the resolved
    // path, so `path` must not lead through symbolic links.
    if (n > 0 && std::string(link, static_cast<std::size_t>(n)) == path) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

TEST_P(ExtractTest, RunningProgramIsReplaced) {
  // A real executable is needed, since the extracted copy is started below; its entry is marked as
  // a program to get the execute bits.
  const std::string program = ReadFileOrFail("/bin/sleep");
  ASSERT_FALSE(program.empty());
  Write({{"sleeper", program, "ROOT", true}});
  ASSERT_EQ(ExtractAll(reader_, ArchivePath(), Out()), Names{"sleeper"});

  const std::string path = Out() + "sleeper";
  char arg0[] = "sleeper";
  // Long enough to outlast the second extraction; the child is killed well before that.
  char arg1[] = "30";
  char* argv[] = {arg0, arg1, nullptr};
  pid_t pid = 0;
  ASSERT_EQ(::posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv, environ), 0);
  // Without this wait the replacement might happen before the program runs and prove nothing. The
  // result is checked only after the child is killed and reaped.
  const bool running = WaitUntilRunning(pid, path);
  // Writing into a running program fails with "text file busy"; a replacement does not.
  const Names written = ExtractAll(reader_, ArchivePath(), Out());
  // With WNOHANG, 0 means that the child has not ended; had the replacement killed it, its pid
  // would come back instead.
  const bool alive = ::waitpid(pid, nullptr, WNOHANG) == 0;
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  EXPECT_TRUE(running);
  EXPECT_EQ(written, Names{"sleeper"});
  EXPECT_TRUE(alive);
  EXPECT_EQ(ReadFileOrFail(path), program);
}

}  // namespace

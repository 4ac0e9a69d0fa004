// File and directory routines on temporary directories.
#include "support/files.h"
#include "support/file_writes.h"

#include <gtest/gtest.h>

#include <functional>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <utime.h>

#include "support/replacement_file.h"
#include "support/unique_fd.h"
#include "tests/harness/path_files.h"
#include "tests/harness/root_only.h"
#include "tests/harness/temp_dir.h"

namespace {

// Runs the path, copy, move and replacement routines against the real file system and judges them
// by what stat, lstat, listings and file contents show afterwards. Tests that touch files work in
// a TempDir of their own, so they share no files. Results are compared through Failure::code,
// where 0 is success and the rest are errno values or the program's own k... codes. A
// ReplacementFile is driven in a fixed order: create it in an open Directory, write to Fd(), then
// Commit(); without the commit the old file stays.
mode_t ModeOf(const std::string& path) {
  struct stat st {};
  // EXPECT rather than ASSERT, because ASSERT macros can be used only in functions returning void.
  // If stat fails, st is still all zero and the result is mode 0.
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  // The mask drops the file type and keeps the permission, set-id and sticky bits, so a result can
  // be compared directly with a value such as 0640.
  return st.st_mode & 07777;
}

TEST(AddTrailingSeparator, AppendsOneSlashUnlessThereIsASeparator) {
  // An empty path becomes the root directory here, while NormalizeDirPath() leaves an empty path
  // empty.
  EXPECT_EQ(AddTrailingSeparator(""), "/");
  EXPECT_EQ(AddTrailingSeparator("a/"), "a/");
  // A trailing backslash counts as a separator already and is neither doubled nor turned into a
  // slash.
  EXPECT_EQ(AddTrailingSeparator("a\\"), "a\\");
  EXPECT_EQ(AddTrailingSeparator("/srv/bbs"), "/srv/bbs/");
  // Never cut or left without its separator, however long: either would name another place.
  EXPECT_EQ(AddTrailingSeparator(std::string(255, 'x')), std::string(255, 'x') + "/");
}

TEST(NormalizeDirPath, EndsInASlashAndTurnsBackslashes) {
  EXPECT_EQ(NormalizeDirPath("x"), "x/");
  EXPECT_EQ(NormalizeDirPath("x/"), "x/");
  EXPECT_EQ(NormalizeDirPath("x\\y"), "x/y/");
  // The literal holds two backslashes. Each is turned into a slash and the pair is not merged, so
  // the result has "//" in the middle.
  EXPECT_EQ(NormalizeDirPath("x\\\\y"), "x//y/");
  EXPECT_EQ(NormalizeDirPath("c:\\tavrin\\"), "c:/tavrin/");
  EXPECT_EQ(NormalizeDirPath(""), "");
}

TEST(IsDirectory, TellsDirectoriesFromEverythingElse) {
  TempDir dir;
  WriteFileOrFail(dir / "file", "x");
  // A link to a directory counts as a directory, so IsDirectory() has to follow it.
  ASSERT_EQ(::symlink(dir.Path().c_str(), (dir / "link").c_str()), 0);
  EXPECT_FALSE(IsDirectory(""));
  EXPECT_TRUE(IsDirectory("/"));
  EXPECT_TRUE(IsDirectory("//"));
  EXPECT_TRUE(IsDirectory(dir.Path()));
  EXPECT_TRUE(IsDirectory(dir.Path() + "/"));
  EXPECT_TRUE(IsDirectory(dir.Path() + "///"));
  EXPECT_TRUE(IsDirectory(dir / "link"));
  EXPECT_FALSE(IsDirectory(dir / "file"));
  // The trailing slash must not be cut off and then forgotten: "file/" may not pass for a
  // directory.
  EXPECT_FALSE(IsDirectory(dir / "file/"));
  EXPECT_FALSE(IsDirectory(dir / "absent"));
}

TEST(CreatePathTree, CreatesEveryAbsentDirectoryOnTheWay) {
  TempDir dir;
  EXPECT_EQ(CreatePathTree(dir / "a/b/c").code, 0);
  EXPECT_TRUE(IsDirectory(dir / "a/b/c"));
  EXPECT_EQ(CreatePathTree(dir / "x//y/").code, 0);
  EXPECT_TRUE(IsDirectory(dir / "x/y"));
  // Directories that exist already are success, and so are the empty path and the root, where
  // there is nothing to create.
  EXPECT_EQ(CreatePathTree(dir.Path()).code, 0);
  EXPECT_EQ(CreatePathTree("").code, 0);
  EXPECT_EQ(CreatePathTree("/").code, 0);
  // The part after the last '/' of a path ending in '\' is a name, not a directory to create.
  EXPECT_EQ(CreatePathTree(dir / "p/q\\").code, 0);
  // From "p/q\" just p is made. The last '/' ends the directory part, and "q\" is left over as a
  // name.
  EXPECT_TRUE(IsDirectory(dir / "p"));
  EXPECT_FALSE(FileExists(dir / "p/q\\"));
}

TEST(CreatePathTree, StopsAtAFileInTheWay) {
  TempDir dir;
  WriteFileOrFail(dir / "f", "x");
  // The path goes on below a regular file, so the walk has to stop at f, and the failure carries
  // that path instead of the full one asked for.
  const Failure below = CreatePathTree(dir / "f/sub");
  EXPECT_EQ(below.code, kNotADirectory);
  EXPECT_EQ(below.path, dir / "f") << "the cause names the file in the way";
  // A file as the last component is refused too; existing is enough for success just when the
  // thing is a directory.
  EXPECT_EQ(CreatePathTree(dir / "f").code, kNotADirectory);
  EXPECT_EQ(ReadFileOrFail(dir / "f"), "x");
}

TEST(MakeNamed, WithExistingRefusedTheLastDirectoryMustBeNew) {
  TempDir dir;
  // The created-directories record and the open directory end with each call, so what one call
  // passes to the next is the state of the disk. The Failure returned tests true on an error,
  // hence EXPECT_FALSE for success.
  const auto make = [](const std::string& path) {
    CreatedDirs made;
    Directory out;
    return MakeNamed(path, ExistingDir::kRefused, made, out);
  };
  EXPECT_FALSE(make(dir / "a/b/c/"));
  EXPECT_TRUE(IsDirectory(dir / "a/b/c"));
  EXPECT_EQ(make(dir / "a/b/c/").code, kAlreadyExists);
  // b was made on the way to c by the first call. Named as the last directory it is refused like
  // c, so the rule looks at the disk and not at how the directory came about.
  EXPECT_EQ(make(dir / "a/b/").code, kAlreadyExists);
  EXPECT_FALSE(make(dir / "a/d")) << "the directories above it may exist";
  WriteFileOrFail(dir / "f", "x");
  // A file at the last name is reported as not being a directory, not as already existing, and its
  // content is left alone.
  EXPECT_EQ(make(dir / "f/").code, kNotADirectory);
  EXPECT_EQ(ReadFileOrFail(dir / "f"), "x");
}

TEST(CreatePathTree, WorksOnRelativePaths) {
  TempDir dir;
  // The working directory belongs to the whole process. It is saved first so that it can be
  // restored before the temporary directory goes away and other tests run.
  char old[4096];
  ASSERT_NE(::getcwd(old, sizeof old), nullptr);
  ASSERT_EQ(::chdir(dir.Path().c_str()), 0);
  EXPECT_EQ(CreatePathTree("a/b/c").code, 0);
  // The relative path means the new tree just while the working directory is the temporary one, so
  // the answer is taken before changing back and checked afterwards.
  const bool created = IsDirectory("a/b/c");
  ASSERT_EQ(::chdir(old), 0);
  EXPECT_TRUE(created);
}

// Ends the test process should something wait on a pipe for longer than a test may.
class Watchdog {
 public:
  // A process has a single alarm() timer, and SIGALRM ends the process by default. Two watchdogs
  // alive at once would therefore disturb each other: the second resets the time, and the first
  // one destroyed cancels it.
  explicit Watchdog(unsigned seconds) { ::alarm(seconds); }
  // Cancels the pending alarm on every way out of the test, including a failed ASSERT, so that it
  // cannot strike during a later test.
  ~Watchdog() { ::alarm(0); }
};

TEST(OpenRegularFile, TakesOnlyRegularFilesAndChecksTheDescriptor) {
  TempDir dir;
  WriteFileOrFail(dir / "file", "text");
  WriteFileOrFail(dir / "linked", "text");
  // The second name raises the link count of "linked" to 2. Reading it is fine, but as
  // kOwnFileOnly it is refused, because the content is reachable under another name.
  ASSERT_EQ(::link((dir / "linked").c_str(), (dir / "second name").c_str()), 0);
  ASSERT_EQ(::symlink((dir / "file").c_str(), (dir / "alias").c_str()), 0);
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0644), 0);
  ASSERT_EQ(::symlink("/dev/zero", (dir / "zero").c_str()), 0);
  ASSERT_EQ(::mkdir((dir / "sub").c_str(), 0755), 0);
  // Each row gives the code expected for following links and for own files. They differ where a
  // link is involved: "zero" fails as a device when the link is followed, but as a symbolic link
  // when it is not.
  const struct {
    const char* name;
    int followLinks, ownFileOnly;  // the error numbers of the two ways
  } cases[] = {
      {"file", 0, 0},
      {"alias", 0, kSymbolicLink},
      {"linked", 0, kOtherHardLinks},
      {"pipe", kNotRegularFile, kNotRegularFile},  // without a writer: would wait for one
      {"zero", kNotRegularFile, kSymbolicLink},
      {"sub", EISDIR, EISDIR},
      {"absent", ENOENT, ENOENT},
  };
  Watchdog watchdog(30);
  for (const auto& c : cases) {
    // Fresh descriptors for each row, so that Valid() tells about this row's open and not about an
    // earlier one.
    UniqueFd follow, own;
    EXPECT_EQ(OpenRegularFile(dir / c.name, ReadAccess::kFollowLinks, follow).code, c.followLinks) << c.name;
    EXPECT_EQ(OpenRegularFile(dir / c.name, ReadAccess::kOwnFileOnly, own).code, c.ownFileOnly) << c.name;
    // The descriptor must be set exactly when the code is 0; a refused file may not leave an open
    // descriptor with the caller.
    EXPECT_EQ(follow.Valid(), c.followLinks == 0) << c.name;
    EXPECT_EQ(own.Valid(), c.ownFileOnly == 0) << c.name;
  }
  // The program's own codes have texts of their own, while plain errno values get the text of
  // strerror().
  EXPECT_EQ(ErrorReason(kNotRegularFile), "not a regular file");
  EXPECT_EQ(ErrorReason(kSymbolicLink), "is a symbolic link");
  EXPECT_EQ(ErrorReason(kOtherHardLinks), "has other hard links");
  EXPECT_EQ(ErrorReason(ENOENT), std::string(::strerror(ENOENT)));
}

TEST(DuplicateFile, SourcesThatAreNoRegularFilesAreRefused) {
  TempDir dir;
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0644), 0);
  ASSERT_EQ(::symlink("/dev/zero", (dir / "zero").c_str()), 0);
  ASSERT_EQ(::mkdir((dir / "sub").c_str(), 0755), 0);
  // Opening a pipe that has no writer can block for ever, and copying /dev/zero would never reach
  // an end. The alarm turns either into a dead test process instead of a hanging one.
  Watchdog watchdog(30);
  EXPECT_EQ(CopyPath(dir / "pipe", dir / "copy", KeepTime::kYes).code, kNotRegularFile);
  EXPECT_EQ(CopyPath(dir / "zero", dir / "copy", KeepTime::kYes).code, kNotRegularFile);
  EXPECT_EQ(CopyPath(dir / "sub", dir / "copy", KeepTime::kYes).code, EISDIR);
  // A rename does not open the file or read from it, so the rule about regular files does not
  // apply to this move.
  EXPECT_EQ(MovePath(dir / "pipe", dir / "sub/moved").code, 0) << "a rename moves a pipe like any file";
  EXPECT_FALSE(FileExists(dir / "copy"));
}

TEST(DuplicateFile, CopiesBytesOfAnySize) {
  TempDir dir;
  // Covers the empty file, a single byte, and a size that is no multiple of another: 100000 is
  // three times 32768 and 1696 more. From the second size on dst exists already, so the copy also
  // has to replace a file of another length.
  for (const std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{32768}, std::size_t{100000}}) {
    std::string content(size, '\0');
    // The first bytes are 3, 10, 17. As 7 is odd, the pattern repeats only after 256 bytes, so
    // content shifted by fewer bytes than that does not compare equal.
    for (std::size_t i = 0; i < size; ++i) content[i] = static_cast<char>(i * 7 + 3);
    WriteFileOrFail(dir / "src", content);
    ASSERT_EQ(CopyPath(dir / "src", dir / "dst", KeepTime::kNo).code, 0) << size;
    EXPECT_EQ(ReadFileOrFail(dir / "dst"), content) << size;
  }
}

TEST(DuplicateFile, KeepsTheTimeRoundedDownToAnEvenSecond) {
  TempDir dir;
  WriteFileOrFail(dir / "src", "text");
  const time_t odd = 1600000001;  // an odd second
  utimbuf times{odd, odd};
  ASSERT_EQ(::utime((dir / "src").c_str(), &times), 0);
  // Taken before both copies, so that a time stamp set while copying cannot be earlier.
  const time_t before = ::time(nullptr);
  ASSERT_EQ(CopyPath(dir / "src", dir / "kept", KeepTime::kYes).code, 0);
  ASSERT_EQ(CopyPath(dir / "src", dir / "fresh", KeepTime::kNo).code, 0);
  struct stat kept {
  }, fresh{};
  ASSERT_EQ(::stat((dir / "kept").c_str(), &kept), 0);
  ASSERT_EQ(::stat((dir / "fresh").c_str(), &fresh), 0);
  // 1600000001 is rounded down to 1600000000, never up.
  EXPECT_EQ(kept.st_mtime, odd - 1);
  // Just the modification time is carried over. The access time of the copy is that of the
  // copying, although the source was given the old time for both.
  EXPECT_GE(kept.st_atime, before);
  EXPECT_GE(fresh.st_mtime, before);
}

TEST(DuplicateFile, ReportsAMissingSourceAndCreatesNothing) {
  TempDir dir;
  EXPECT_EQ(CopyPath(dir / "absent", dir / "dst", KeepTime::kYes).code, ENOENT);
  EXPECT_FALSE(FileExists(dir / "dst"));
  WriteFileOrFail(dir / "src", "x");
  // A missing parent directory of the destination gives ENOENT as well; the copy does not create
  // directories.
  EXPECT_EQ(CopyPath(dir / "src", dir / "nodir/dst", KeepTime::kNo).code, ENOENT);
}

TEST(DuplicateFile, CopiesASourceThatIsOnlyReadable) {
  TempDir dir;
  WriteFileOrFail(dir / "src", "read only");
  // With mode 0444 an ordinary user is refused any open for writing, so the copy may ask for no
  // more than reading the source.
  ASSERT_EQ(::chmod((dir / "src").c_str(), 0444), 0);
  EXPECT_EQ(CopyPath(dir / "src", dir / "dst", KeepTime::kNo).code, 0);
  EXPECT_EQ(ReadFileOrFail(dir / "dst"), "read only");
}

TEST(DuplicateFile, ShortWriteOnADeviceFails) {
  // On Linux every write to /dev/full fails with ENOSPC, which gives a full disk without filling
  // one. Without the device, or the right to write to it, there is nothing to test.
  if (::access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
  TempDir dir;
  WriteFileOrFail(dir / "src", std::string(100000, 'x'));
  // /dev/full is a device, not a directory entry that can be replaced: the write itself fails.
  EXPECT_EQ(CopyPath(dir / "src", "/dev/full", KeepTime::kNo).code, ENOSPC);
}

TEST(DuplicateFile, SameFileUnderTwoNamesIsLeftUntouched) {
  TempDir dir;
  WriteFileOrFail(dir / "f", "precious");
  // The file now has a symbolic link and a second hard link. Copying it onto any of these names
  // must be noticed as the same file, or the copy could destroy its own source.
  ASSERT_EQ(::symlink((dir / "f").c_str(), (dir / "alias").c_str()), 0);
  ASSERT_EQ(::link((dir / "f").c_str(), (dir / "hard").c_str()), 0);
  EXPECT_EQ(CopyPath(dir / "f", dir / "f", KeepTime::kYes).code, 0);
  EXPECT_EQ(CopyPath(dir / "f", dir / "alias", KeepTime::kYes).code, 0);
  // The text of this path differs from that of the source but leads to the same file, so comparing
  // the strings would not be enough.
  EXPECT_EQ(CopyPath(dir / "f", dir.Path() + "//./f", KeepTime::kNo).code, 0);
  EXPECT_EQ(CopyPath(dir / "hard", dir / "f", KeepTime::kNo).code, 0);
  EXPECT_EQ(ReadFileOrFail(dir / "f"), "precious");
  // A plain rename would put f in the place of the link, and the name f would be gone. Here the
  // move succeeds without doing anything.
  EXPECT_EQ(MovePath(dir / "f", dir / "alias").code, 0);
  EXPECT_EQ(ReadFileOrFail(dir / "f"), "precious");
}

TEST(DuplicateFile, ReplacingKeepsModeBitsAndDoesNotWriteThroughLinks) {
  TempDir dir;
  WriteFileOrFail(dir / "src", "new");
  WriteFileOrFail(dir / "dst", "old");
  // The replaced file's mode must differ from what a new file would commonly get, or the check for
  // 0640 would prove little.
  ASSERT_EQ(::chmod((dir / "dst").c_str(), 0640), 0);
  ASSERT_EQ(CopyPath(dir / "src", dir / "dst", KeepTime::kNo).code, 0);
  EXPECT_EQ(ReadFileOrFail(dir / "dst"), "new");
  EXPECT_EQ(ModeOf(dir / "dst"), 0640u);

  WriteFileOrFail(dir / "target", "must stay");
  ASSERT_EQ(::symlink((dir / "target").c_str(), (dir / "link").c_str()), 0);
  // The name "link" itself is replaced by a regular file; the file it pointed to is not written.
  ASSERT_EQ(CopyPath(dir / "src", dir / "link", KeepTime::kNo).code, 0);
  EXPECT_EQ(ReadFileOrFail(dir / "target"), "must stay");
  struct stat st {};
  // lstat looks at the name itself. stat would follow a link that was still there and report its
  // regular target, and the check would pass wrongly.
  ASSERT_EQ(::lstat((dir / "link").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(ReadFileOrFail(dir / "link"), "new");
  // Nothing but the named files is left in the directory.
  EXPECT_EQ(ListTree(dir.Path()), "dst\nlink\nsrc\ntarget\n");
}

TEST(MoveFile, RenamesWithinAFileSystem) {
  TempDir dir;
  WriteFileOrFail(dir / "a", "content");
  WriteFileOrFail(dir / "b", "old");
  EXPECT_EQ(MovePath(dir / "a", dir / "b").code, 0);
  EXPECT_FALSE(FileExists(dir / "a"));
  EXPECT_EQ(ReadFileOrFail(dir / "b"), "content");
}

TEST(MoveFile, AMissingSourceLeavesTheDestinationInPlace) {
  TempDir dir;
  WriteFileOrFail(dir / "b", "keep me");
  // The error has to be found before anything happens to b; a move that cleared the destination
  // first would lose the old file.
  EXPECT_EQ(MovePath(dir / "absent", dir / "b").code, ENOENT);
  EXPECT_EQ(ReadFileOrFail(dir / "b"), "keep me");
}

TEST(MoveFile, CopiesAcrossFileSystems) {
  struct statfs shm {};
  struct stat tmpStat {
  }, shmStat{};
  TempDir dir;
  // The device numbers are compared last but one because they mean something only after both stat
  // calls succeeded. Equal numbers would mean one file system, where a rename does the work and
  // the copying is not reached.
  if (::statfs("/dev/shm", &shm) != 0 || ::stat("/dev/shm", &shmStat) != 0 ||
      ::stat(dir.Path().c_str(), &tmpStat) != 0 || shmStat.st_dev == tmpStat.st_dev ||
      ::access("/dev/shm", W_OK) != 0) {
    GTEST_SKIP() << "no second writable file system at /dev/shm";
  }
  // This file is outside the TempDir and has to be unlinked at the end. The process id keeps test
  // runs going on at the same time from using the same name.
  const std::string other = "/dev/shm/installer-move-test-" + std::to_string(::getpid());
  WriteFileOrFail(dir / "a", "across");
  // An even second, so that rounding down leaves it as it is and the time can be compared exactly.
  const time_t even = 1600000000;
  utimbuf times{even, even};
  ASSERT_EQ(::utime((dir / "a").c_str(), &times), 0);
  // rename() cannot cross file systems, so the move has to copy the content, keep the time and
  // then remove the source.
  EXPECT_EQ(MovePath(dir / "a", other).code, 0);
  EXPECT_FALSE(FileExists(dir / "a"));
  EXPECT_EQ(ReadFileOrFail(other), "across");
  struct stat st {};
  ASSERT_EQ(::stat(other.c_str(), &st), 0);
  EXPECT_EQ(st.st_mtime, even);
  ::unlink(other.c_str());
}

TEST(ReplacementFile, AbandonedFileLeavesNothingBehind) {
  FileWrites writes;
  TempDir dir;
  WriteFileOrFail(dir / "f", "old");
  {
    Directory at;  // outlives the file
    // Destroyed at the closing brace before the directory, as locals go in reverse order of
    // declaration. Its end without Commit() must remove whatever held the partial data.
    ReplacementFile file(writes);
    ASSERT_EQ(CreateAtPath(file, at, dir / "f").code, 0);
    ASSERT_EQ(::write(file.Fd(), "partial", 7), 7);
  }  // not committed
  EXPECT_EQ(ReadFileOrFail(dir / "f"), "old");
  EXPECT_EQ(ListTree(dir.Path()), "f\n");
}

TEST(ReplacementFile, APipeAtTheFinalNameIsReplacedNotOpened) {
  FileWrites writes;
  TempDir dir;
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0644), 0);
  Directory at;  // outlives the file
  ReplacementFile file(writes);
  ASSERT_EQ(CreateAtPath(file, at, dir / "pipe").code, 0);  // would wait for a reader if it opened the pipe
  ASSERT_EQ(::write(file.Fd(), "data", 4), 4);
  // The pipe keeps its name up to here; the commit puts the finished regular file there instead.
  ASSERT_EQ(file.Commit().code, 0);
  EXPECT_EQ(ReadFileOrFail(dir / "pipe"), "data");
}

// Commit() trusts what Create() saw at the final name; a name taken or freed in between must still
// end with the new file whole at the final name and nothing else in the directory.
TEST(ReplacementFile, FinalNameChangingBeforeCommitStillEndsWithTheNewFile) {
  FileWrites writes;
  // Exactly one of the two flags is set in each case, so in the loop "not existsAtCommit" means
  // that the file seen by Create() has to be removed again.
  struct Case {
    const char* what;
    bool existsAtCreate;
    bool existsAtCommit;
  };
  for (const Case& c : {Case{"taken meanwhile", false, true}, Case{"freed meanwhile", true, false}}) {
    TempDir dir;
    if (c.existsAtCreate) WriteFileOrFail(dir / "f", "old");
    Directory at;  // outlives the file
    ReplacementFile file(writes);
    ASSERT_EQ(CreateAtPath(file, at, dir / "f").code, 0) << c.what;
    ASSERT_EQ(::write(file.Fd(), "new", 3), 3) << c.what;
    if (c.existsAtCommit) {
      // Written under the final name after Create() found it free. The commit must replace this
      // file too instead of failing because the name exists.
      WriteFileOrFail(dir / "f", "other");
    } else {
      ASSERT_EQ(::unlink((dir / "f").c_str()), 0) << c.what;
    }
    ASSERT_EQ(file.Commit().code, 0) << c.what;
    EXPECT_EQ(ReadFileOrFail(dir / "f"), "new") << c.what;
    EXPECT_EQ(ListTree(dir.Path()), "f\n") << c.what;
  }
}

// Where the caller's plan found nothing at the name, Create() does not look; what came there
// meanwhile is looked at when the new file takes the name: a file is replaced and keeps its mode
// bits, a directory or a protected file (the archive being read) refuses the new file and stays.
TEST(ReplacementFile, WhatCameAtANameExpectedFreeIsLookedAtWhenItIsTaken) {
  struct Case {
    const char* what;
    // Called between Create() and Commit() to put something at the name. It also gets the
    // FileWrites of the case, so that the file it makes can be protected there.
    std::function<void(const std::string& path, FileWrites& writes)> arrive;
    int code;             // of Commit()
    std::string content;  // of the name afterwards ("" for a directory)
  };
  const Case cases[] = {
      {"nothing", [](const std::string&, FileWrites&) {}, 0, "new"},
      {"a file",
       [](const std::string& path, FileWrites&) {
         WriteFileOrFail(path, "came meanwhile");
         ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
       },
       0, "new"},
      {"a directory", [](const std::string& path, FileWrites&) { ASSERT_EQ(::mkdir(path.c_str(), 0755), 0); }, EISDIR,
       ""},
      {"a protected file",
       [](const std::string& path, FileWrites& writes) {
         WriteFileOrFail(path, "the archive");
         struct stat st {};
         ASSERT_EQ(::stat(path.c_str(), &st), 0);
         // Protection goes by the file's stat data, so it can be given just after the file exists.
         // The code passed here is the one Commit() later answers with.
         writes.Protect(st, kIsTheArchive);
       },
       kIsTheArchive, "the archive"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // New for each case, so that a file protected in one case cannot make another one fail.
    FileWrites writes;
    TempDir dir;
    Directory at;
    ASSERT_EQ(OpenNamedDir(dir.Path(), at).code, 0);
    ReplacementFile file(writes);
    // Create() is called directly to pass kNoneExpected. It succeeds in all cases, as nothing has
    // arrived yet; a refusal can come from Commit() alone.
    ASSERT_EQ(file.Create(at, "f", ReplacementFile::Devices::kWrittenTo, ReplacementFile::Standing::kNoneExpected).code,
              0);
    ASSERT_EQ(::write(file.Fd(), "new", 3), 3);
    // An ASSERT that fails inside the lambda leaves just the lambda. This wrapper ends the test as
    // well, instead of letting it commit onto a half-prepared name.
    ASSERT_NO_FATAL_FAILURE(c.arrive(dir / "f", writes));
    EXPECT_EQ(file.Commit().code, c.code);
    if (c.content.empty()) {
      EXPECT_TRUE(IsDirectory(dir / "f"));
    } else {
      EXPECT_EQ(ReadFileOrFail(dir / "f"), c.content);
    }
    struct stat st {};
    if (std::string(c.what) == "a file") {
      ASSERT_EQ(::stat((dir / "f").c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, 0640u) << "a replaced file keeps its mode bits";
    }
    // Also holds after a refused commit, while the ReplacementFile still exists: the new data must
    // already be gone from the directory by then.
    EXPECT_EQ(ListTree(dir.Path()), c.content.empty() ? "f/\n" : "f\n") << "nothing else left";
  }
}

// A device at the final name is written to (a copy to /dev/null), unless the caller wants only
// regular files there: then it is replaced like a pipe. Making a device node needs root.
TEST(ReplacementFile, DevicesAreReplacedWhenAsked) {
  FileWrites writes;
  if (::geteuid() != 0) return SkipRootOnly("making a device node needs root");
  TempDir dir;
  const std::string device = dir / "null";
  // The node is made in the temporary directory, so replacing it does not touch the system's own
  // devices.
  ASSERT_EQ(::mknod(device.c_str(), S_IFCHR | 0666, ::makedev(1, 3)), 0);
  Directory at;  // outlives the file
  ReplacementFile file(writes);
  ASSERT_EQ(CreateAtPath(file, at, device, ReplacementFile::Devices::kReplaced).code, 0);
  ASSERT_EQ(::write(file.Fd(), "data", 4), 4);
  ASSERT_EQ(file.Commit().code, 0);
  struct stat st {};
  // Had the data gone to the device, the commit could still report success. The type at the name
  // tells the two apart.
  ASSERT_EQ(::lstat(device.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(ReadFileOrFail(device), "data");
}

TEST(ReplacementFile, NewFilesGetTheUmaskAndExplicitModesWin) {
  FileWrites writes;
  TempDir dir;
  // The expected modes are worked out from the process's own umask. With 022, a plain file gets
  // 0666 less 022, which is 0644, and the explicit mode stays 0755.
  const mode_t mask = FileWrites().Umask();
  {
    Directory at;  // outlives the file
    ReplacementFile file(writes);
    ASSERT_EQ(CreateAtPath(file, at, dir / "plain").code, 0);
    ASSERT_EQ(file.Commit().code, 0);
  }
  EXPECT_EQ(ModeOf(dir / "plain"), 0666u & ~mask);
  {
    Directory at;  // outlives the file
    ReplacementFile file(writes);
    ASSERT_EQ(CreateAtPath(file, at, dir / "plain").code, 0);
    // "plain" exists by now, and a replaced file would otherwise hand its mode on. The mode set
    // between Create() and Commit() has to win over that.
    file.SetMode(0755 & ~mask);
    ASSERT_EQ(file.Commit().code, 0);
  }
  EXPECT_EQ(ModeOf(dir / "plain"), 0755u & ~mask);
  ASSERT_EQ(::mkdir((dir / "sub").c_str(), 0755), 0);
  Directory at;  // outlives the file
  ReplacementFile onDirectory(writes);
  // Without kNoneExpected, Create() looks at the name and refuses a directory at once, before any
  // data is written.
  EXPECT_EQ(CreateAtPath(onDirectory, at, dir / "sub").code, EISDIR);
  Directory gone;
  // Opened before the rmdir, so that the handle refers to a directory that no longer has a name.
  ASSERT_FALSE(OpenNamedDir(dir / "sub", gone));
  ASSERT_EQ(::rmdir((dir / "sub").c_str()), 0);
  ReplacementFile inRemovedDirectory(writes);
  const Failure removed = inRemovedDirectory.Create(gone, "f");
  EXPECT_TRUE(removed) << "a directory removed after it was opened takes no new file";
  // Create() was given just "f". The failure still names the full path, put together from the
  // directory's path and the name.
  EXPECT_EQ(removed.path, dir / "sub/f");
}

}  // namespace

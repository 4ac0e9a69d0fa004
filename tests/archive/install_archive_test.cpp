// The archive reader: header checks, section selection, damaged archives, skipping by seeking.
#include "archive/install_archive.h"
#include "support/file_writes.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>

#include "tests/archive/archive_test_support.h"

namespace {

using Names = std::vector<std::string>;

TEST_F(ArchiveDirTest, OpenChecksTheArchiveHeader) {
  struct Case {
    const char* what;
    std::string bytes;
    int error;  // of Open(); 0 when the archive opens
  };
  const std::string good = EncodeArchiveHeader();
  const Case cases[] = {
      {"header only", good, 0},
      {"any reserved bytes", EncodeArchiveHeader(3, MagicBytes(), 0xdeadbeef), 0},
      {"empty file", "", kNotAnArchive},
      {"10 bytes", good.substr(0, 10), kNotAnArchive},
      {"version 2", EncodeArchiveHeader(2), kNotAnArchive},
      {"version 4", EncodeArchiveHeader(4), kNotAnArchive},
      {"version 3 in the high byte", EncodeArchiveHeader(0x0300), kNotAnArchive},
      {"lower-case letters", EncodeArchiveHeader(3, std::string("\x04tav\x1a", 5)), kNotAnArchive},
      {"length byte 3", EncodeArchiveHeader(3, std::string("\x03TAV\x1a", 5)), kNotAnArchive},
      {"no end-of-file byte", EncodeArchiveHeader(3, std::string("\x04TAV\x00", 5)), kNotAnArchive},
  };
  for (const Case& c : cases) {
    WriteBytes(c.bytes);
    const Failure opened = reader_.Open(ArchivePath());
    EXPECT_EQ(opened.code, c.error) << c.what;
    EXPECT_EQ(reader_.IsOpen(), c.error == 0) << c.what;
    if (c.error == 0) {
      ArchiveWalk walk(reader_, "ALL");
      EXPECT_FALSE(walk.Next()) << c.what;
      EXPECT_FALSE(walk.Finish()) << c.what;
    } else {
      EXPECT_EQ(opened.path, ArchivePath()) << c.what;
    }
    reader_.Close();
    EXPECT_FALSE(reader_.IsOpen());
  }
}

TEST_F(ArchiveDirTest, OpenRefusesWhatIsNotAnArchiveFile) {
  FileWrites writes;
  EXPECT_EQ(reader_.Open(ArchivePath()).code, ENOENT) << "no such file";
  ASSERT_EQ(::mkdir(ArchivePath().c_str(), 0755), 0);
  EXPECT_EQ(reader_.Open(ArchivePath()).code, EISDIR) << "a directory";
  ASSERT_EQ(::rmdir(ArchivePath().c_str()), 0);
  // A pipe would block a plain open until someone writes; it is refused at once.
  ASSERT_EQ(::mkfifo(ArchivePath().c_str(), 0644), 0);
  EXPECT_EQ(reader_.Open(ArchivePath()).code, kNotRegularFile) << "a pipe";
  EXPECT_FALSE(reader_.IsOpen());
}

TEST_F(ArchiveDirTest, ReadOnlyArchiveOpens) {
  Write({{"a", "1", "ROOT"}});
  ASSERT_EQ(::chmod(ArchivePath().c_str(), 0444), 0);
  EXPECT_EQ(Walk("ALL"), Names{"a"});
}

TEST_F(ArchiveDirTest, SelectionDeliversOneSectionInFileOrder) {
  Write({{"r1", "x", "ROOT"},
         {"d1", "yy", "DATA"},
         {"t1", "", "TEXT"},
         {"d2", "zzz", "DATA"},
         {"s1", PatternData(70000), "SCRIPT"},
         {"d3", "", "DATA"}});
  EXPECT_EQ(Walk("DATA"), (Names{"d1", "d2", "d3"}));
  EXPECT_EQ(Walk("ALL"), (Names{"r1", "d1", "t1", "d2", "s1", "d3"}));
  EXPECT_EQ(Walk("SCRIPT"), Names{"s1"});
  EXPECT_EQ(Walk("data"), Names{});
  EXPECT_EQ(Walk("DAT"), Names{});
  EXPECT_EQ(Walk("MENUS"), Names{});
  EXPECT_EQ(lastEnd_, 0);
}

TEST_F(ArchiveDirTest, CurrentEntryCarriesTheHeaderFields) {
  Write({{"prog", "abc", "ROOT", true}, {"text.ans", "defg", "TEXT", false}});
  ASSERT_FALSE(reader_.Open(ArchivePath()));
  ArchiveWalk walk(reader_, "ALL");
  ASSERT_TRUE(walk.Next());
  EXPECT_EQ(walk.Entry().FileName, "prog");
  EXPECT_EQ(walk.Entry().Size, 3);
  EXPECT_NE(walk.Entry().Executable, 0);
  EXPECT_EQ(walk.Entry().Section, "ROOT");
  EXPECT_TRUE(walk.Entry().NameIsSafe);
  // Next() without consuming the entry still finds the following header behind its data.
  ASSERT_TRUE(walk.Next());
  EXPECT_EQ(walk.Entry().FileName, "text.ans");
  EXPECT_EQ(walk.Entry().Size, 4);
  EXPECT_EQ(walk.Entry().Executable, 0);
  EXPECT_EQ(walk.Entry().Section, "TEXT");
  EXPECT_FALSE(walk.Next());
}

// Each damaged archive: what a walk of "ALL" delivers before it stops, and that the walk does not
// count as complete.
TEST_F(ArchiveDirTest, DamagedArchivesEndTheWalkWithoutCrashing) {
  const std::string one = RawEntry({.name = "one", .size = 3, .section = "ROOT"}, "111");
  const std::string two = RawEntry({.name = "two", .size = 2, .section = "DATA"}, "22");
  const std::string head = EncodeArchiveHeader() + one;
  struct Case {
    const char* what;
    std::string bytes;
    Names names;
  };
  const Case cases[] = {
      {"truncated entry header", head + two.substr(0, 50), {"one"}},
      {"entry header cut after its magic", head + two.substr(0, 5), {"one"}},
      {"one byte after the last entry", head + "x", {"one"}},
      {"damaged entry magic mid-file",
       head + RawEntry({.name = "bad", .size = 1, .section = "ROOT", .magic = "\x04TAV!"}, "b") + two,
       {"one"}},
      // The data of the last entry is cut short: the entry is still delivered (its extraction fails).
      {"truncated data", head + two.substr(0, two.size() - 1), {"one", "two"}},
      {"size far past the end",
       head + RawEntry({.name = "huge", .size = 0x7fffffff, .section = "DATA"}, "") + two,
       {"one", "huge"}},
      // A negative size is not followed; the next header is looked for right behind this one. The
      // walk goes on, but what it finds rests on a guess: it is not a complete one.
      {"negative size",
       head + RawEntry({.name = "neg", .size = -5, .section = "DATA"}, "") + two,
       {"one", "neg", "two"}},
      {"most negative size",
       head + RawEntry({.name = "neg", .size = INT32_MIN, .section = "DATA"}, "") + "junk",
       {"one", "neg"}},
  };
  for (const Case& c : cases) {
    WriteBytes(c.bytes);
    ASSERT_FALSE(reader_.Open(ArchivePath())) << c.what;
    ArchiveWalk walk(reader_, "ALL");
    Names names;
    while (walk.Next()) names.push_back(walk.Entry().FileName);
    EXPECT_EQ(names, c.names) << c.what;
    EXPECT_EQ(walk.Finish().code, kArchiveDamaged) << c.what;
    EXPECT_EQ(walk.Finish().path, ArchivePath()) << c.what;
    EXPECT_FALSE(walk.Next()) << c.what << ": an ended walk stays ended";
    EXPECT_EQ(walk.Finish().code, kArchiveDamaged) << c.what;
  }
}

TEST_F(ArchiveDirTest, NegativeSizeOfAPassedOverEntryEndsTheWalk) {
  WriteBytes(EncodeArchiveHeader() + RawEntry({.name = "neg", .size = -1, .section = "ROOT"}, "") +
             RawEntry({.name = "d", .size = 1, .section = "DATA"}, "d"));
  EXPECT_EQ(Walk("DATA"), Names{});
  EXPECT_EQ(lastEnd_, kArchiveDamaged);
}

TEST_F(ArchiveDirTest, DamagedSectionLengthSelectsNothingButAll) {
  WriteBytes(EncodeArchiveHeader() + RawEntry({.name = "odd", .size = 1, .section = "DATA", .sectionLength = 7}, "o") +
             RawEntry({.name = "d", .size = 1, .section = "DATA"}, "d"));
  EXPECT_EQ(Walk("DATA"), Names{"d"});
  EXPECT_EQ(Walk("ALL"), (Names{"odd", "d"}));
}

// The bytes this process has read so far, all files together.
long long BytesReadByProcess() {
  std::ifstream io("/proc/self/io");
  std::string key;
  long long value = 0;
  while (io >> key >> value) {
    if (key == "rchar:") return value;
  }
  ADD_FAILURE() << "no rchar in /proc/self/io";
  return 0;
}

TEST_F(ArchiveDirTest, PassingOverEntriesReadsNoneOfTheirData) {
  FileWrites writes;
  std::vector<FixtureEntry> entries;
  for (int i = 0; i < 8; ++i) entries.push_back({"big" + std::to_string(i), PatternData(1 << 20, i), "ROOT"});
  entries.push_back({"last", "tail", "DATA"});
  Write(entries);
  const long long headers = kArchiveHeaderSize + 9 * kEntryHeaderSize;

  const Directory out = Dir(Out());
  for (const std::string_view selection : {"DATA", "ALL"}) {
    const long long before = BytesReadByProcess();
    ASSERT_FALSE(reader_.Open(ArchivePath()));
    ArchiveWalk walk(reader_, selection);
    while (walk.Next()) {
      if (walk.Entry().FileName != "last") {
        walk.Skip();
        continue;
      }
      reader_.SetCopyMethod(InstallArchive::CopyMethod::kBuffered);  // so that the data read shows in the count
      EXPECT_FALSE(walk.Extract(out, writes));
    }
    reader_.Close();
    // Reading /proc/self/io itself adds a hundred bytes or so; the skipped data is 8 MiB.
    const long long read = BytesReadByProcess() - before;
    EXPECT_GE(read, headers + 4) << selection;
    EXPECT_LT(read, headers + 4 + 4096) << selection;
  }
  EXPECT_EQ(ReadFileOrFail(Out() + "last"), "tail");
}

TEST(RunsArchive, EveryWalkReadsTheArchiveOpenedFirst) {
  FileWrites writes;
  TempDir dir;
  WriteTestArchive(dir / "install_data.tav", {{"a", "1", "ROOT"}});
  InstallArchive archive;
  ASSERT_FALSE(archive.Open(dir / "install_data.tav"));
  EXPECT_EQ(archive.Path(), dir / "install_data.tav");
  // Another archive put at its name during the run is never read: every walk reads the one opened.
  WriteTestArchive(dir / "other.tav", {{"b", "2", "ROOT"}});
  ASSERT_EQ(::rename((dir / "other.tav").c_str(), (dir / "install_data.tav").c_str()), 0);
  Directory out;
  ASSERT_FALSE(OpenNamedDir(dir.Path(), out));
  for (int pass = 1; pass <= 2; ++pass) {
    ArchiveWalk walk(archive, "ROOT");
    ASSERT_TRUE(walk.Next()) << pass;
    EXPECT_EQ(walk.Entry().FileName, "a") << pass;
    EXPECT_FALSE(walk.Extract(out, writes)) << pass;
    EXPECT_FALSE(walk.Next()) << pass;
    EXPECT_FALSE(walk.Finish()) << pass;
  }
  EXPECT_EQ(ReadFileOrFail(dir / "a"), "1");
  archive.Close();
  EXPECT_FALSE(archive.IsOpen());
  ArchiveWalk closed(archive, "ALL");
  EXPECT_FALSE(closed.Next());
  EXPECT_EQ(closed.Finish().code, EBADF);
  EXPECT_EQ(archive.Open(dir / "missing.tav").code, ENOENT);
  EXPECT_FALSE(archive.IsOpen());
}

}  // namespace

// install replace, end to end: which entries go where, the list lines, the messages and statuses.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "tests/harness/archive_fixture.h"
#include "tests/harness/kept_line.h"
#include "tests/harness/list_line.h"
#include "tests/harness/run_program.h"
#include "tests/harness/temp_dir.h"

namespace {

// The head of a tavrin.dat that records `dataDir` at offset 98, `size` bytes long.
std::string ConfigHead(const std::string& dataDir, std::size_t size) {
  std::string head(size, '\0');
  head[98] = static_cast<char>(dataDir.size());
  head.replace(99, dataDir.size(), dataDir);
  return head;
}

std::string Heading(const std::string& dir) { return "\nSearching \"" + dir + "\" for files to replace...\n\n"; }

std::string ListLine(const std::string& path, const std::string& result) {
  return ExpectedListLine("Replacing: ", path, result);
}

const char* const kComplete = "\nOperations complete\n\n";

// The one entry of a directory (the run's backup directory, named by its time).
std::string OnlyEntry(const std::string& dir) {
  const std::string listing = ListTree(dir);
  const std::size_t slash = listing.find('/');
  EXPECT_EQ(listing.find('\n'), slash + 1) << listing;
  return listing.substr(0, slash);
}

class ReplaceCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root = work / "bbs/";
    ASSERT_EQ(::mkdir(root.c_str(), 0777), 0);
    ASSERT_EQ(::mkdir((root + "data").c_str(), 0777), 0);
    WriteTestArchive(work / "install_data.tav", {
                                                    {"tavsrv", "server v2", "ROOT", true},
                                                    {"readme.txt", "not a program", "ROOT"},
                                                    {"Tavrin", "wrong case", "ROOT", true},
                                                    {"prompts.dat", "prompts v2", "DATA"},
                                                    {"theme.ini", "not replaced", "TEXT"},
                                                    {"tavrin.dat", "never replaced", "ROOT"},
                                                    {"taved", "editor v2", "DOCS", true},
                                                });
  }

  ProgramResult Replace(const std::string& dir) { return RunProgram(InstallBinary(), {"replace", dir}, work.Path()); }

  TempDir work;
  std::string root;
};

TEST_F(ReplaceCommandTest, WritesProgramsToTheRootAndPromptsToTheDataDirectory) {
  WriteFileOrFail(root + "tavrin.dat", ConfigHead(root + "data/", 8192));
  WriteFileOrFail(root + "tavsrv", "server v1");
  ASSERT_EQ(::chmod((root + "tavsrv").c_str(), 0700), 0);

  const ProgramResult r = Replace(work / "bbs");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(WithoutKeptLine(r.out), Heading(root) + ListLine(root + "tavsrv", "OK") +
                                        ListLine(root + "data/prompts.dat", "OK") + ListLine(root + "taved", "OK") +
                                        kComplete);
  // The program it replaced is kept in the run's backup directory.
  const std::string backup = "backup/" + OnlyEntry(root + "backup") + "/";
  EXPECT_EQ(ListTree(root), "backup/\n" + backup + "\n" + backup + "journal\n" + backup +
                                "tavsrv\ndata/\ndata/prompts.dat\ntaved\ntavrin.dat\ntavsrv\n");
  EXPECT_EQ(ReadFileOrFail(root + backup + "tavsrv"), "server v1");
  EXPECT_EQ(ReadFileOrFail(root + "tavsrv"), "server v2");
  EXPECT_EQ(ReadFileOrFail(root + "data/prompts.dat"), "prompts v2");
  struct stat st {};
  ASSERT_EQ(::stat((root + "taved").c_str(), &st), 0);
  EXPECT_NE(st.st_mode & 0100, 0u);
  EXPECT_EQ(st.st_mode & 0022, 0u);  // never group- or world-writable
}

// Without the installation's own data directory, the directory is no installation replace can
// refresh (a mistyped directory, perhaps): nothing is written at all, one line says so, the cause
// goes to standard error and the status is 1. A pipe named tavrin.dat is not waited on.
TEST_F(ReplaceCommandTest, WithoutAUsableDataDirectoryPromptsAreNotWritten) {
  const std::string config = root + "tavrin.dat";
  struct Case {
    const char* what;
    std::string head;  // of tavrin.dat; empty: none, or a pipe
    bool pipe;
    std::string cause;
  } cases[] = {
      {"no tavrin.dat", "", false, config + ": No such file or directory"},
      {"a pipe", "", true, config + ": not a regular file"},
      {"a 502-byte head", ConfigHead(root + "data/", 502), false, config + ": too short to record a data directory"},
      {"no directory recorded", ConfigHead("", 503), false, config + ": records no data directory"},
      {"a directory that does not exist", ConfigHead(work / "gone/", 503), false,
       work / "gone: No such file or directory"},
      {"a file recorded as the directory", ConfigHead(config, 503), false, config + ": not a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ::unlink(config.c_str());
    if (c.pipe) {
      ASSERT_EQ(::mkfifo(config.c_str(), 0644), 0);
    }
    if (!c.head.empty()) WriteFileOrFail(config, c.head);
    const ProgramResult r = RunProgramWith({.timeoutMs = 20000}, InstallBinary(), {"replace", root}, work.Path());
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, Heading(root) + "Unable to find the installation's data directory\n");
    EXPECT_EQ(r.err, "install: " + c.cause + "\n");
    EXPECT_FALSE(FileExists(work / "prompts.dat"));
    EXPECT_FALSE(FileExists(root + "tavsrv"));
  }
}

// Only a walk that ends exactly at the end of the archive has seen every entry: an archive cut
// inside an entry header, or with a damaged header after good entries, is found before anything is
// written (status 1, nothing replaced), so that no installation is left with some programs new and
// some old.
TEST_F(ReplaceCommandTest, DamagedArchiveEndsWithStatusOne) {
  WriteFileOrFail(root + "tavrin.dat", ConfigHead(root + "data/", 503));
  const std::string good = TestArchiveBytes({{"tavsrv", "server v2", "ROOT", true}});
  struct Case {
    const char* what;
    std::string archive;
  } cases[] = {
      {"cut inside the second header", good + RawEntry({"taved", 2, 1, "DOCS"}, "v2").substr(0, 50)},
      {"a second header without the magic", good + RawEntry({"taved", 2, 1, "DOCS", -1, -1, "XXXXX"}, "v2")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFileOrFail(work / "install_data.tav", c.archive);
    const ProgramResult r = Replace(root);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, Heading(root) + "Unable to open install_data.tav\n");
    EXPECT_EQ(r.err, "install: install_data.tav: damaged archive\n");
    EXPECT_FALSE(FileExists(root + "tavsrv"));
  }
}

TEST_F(ReplaceCommandTest, AFailedEntryIsReportedAndTheWalkGoesOn) {
  WriteFileOrFail(root + "tavrin.dat", ConfigHead(root + "data", 503));  // recorded without its separator
  ASSERT_EQ(::mkdir((root + "tavsrv").c_str(), 0777), 0);                // a directory where the program belongs
  const ProgramResult r = Replace(root);
  EXPECT_EQ(r.status, 1);
  // Every entry is tried and listed; then the run is undone, so that no program is left new beside
  // an old one: what it placed goes again.
  EXPECT_EQ(r.out, Heading(root) + ListLine(root + "tavsrv", "ERROR") + kExpectedEntryError +
                       ListLine(root + "data/prompts.dat", "OK") + ListLine(root + "taved", "OK") + kComplete +
                       "Run undone: the tree is as it was before the run\n");
  EXPECT_FALSE(FileExists(root + "data/prompts.dat"));
  EXPECT_FALSE(FileExists(root + "taved"));
}

TEST_F(ReplaceCommandTest, MissingDirectoryOrArchiveStopsWithStatusOne) {
  WriteFileOrFail(work / "plain", "a file, not a directory");
  struct Case {
    std::string arg, shown, cause;
  } cases[] = {
      {work / "absent", work / "absent/", work / "absent: No such file or directory"},
      // A name in UTF-8 is shown whole in the cause, as it is in the heading.
      {work / "r\xc3\xa9\xe2\x80\x94\xe4\xbd\xa0", work / "r\xc3\xa9\xe2\x80\x94\xe4\xbd\xa0/",
       work / "r\xc3\xa9\xe2\x80\x94\xe4\xbd\xa0: No such file or directory"},
      {"c:\\tavrin", "c:/tavrin/", "c:/tavrin: No such file or directory"},
      {"", "", "empty directory ''"},
      {work / "plain", work / "plain/", work / "plain: not a directory"},
  };
  for (const Case& c : cases) {
    const ProgramResult r = Replace(c.arg);
    EXPECT_EQ(r.status, 1) << c.arg;
    EXPECT_EQ(r.out, Heading(c.shown) + "Directory does not exist\n");
    EXPECT_EQ(r.err, "install: " + c.cause + "\n");
  }
  const struct {
    const char* what;
    std::string archive;  // empty: none
    std::string cause;
  } archives[] = {
      {"no archive", "", "No such file or directory"},
      {"not an archive", "plain text, no archive header", "not an install archive"},
  };
  WriteFileOrFail(root + "tavrin.dat", ConfigHead(root + "data/", 503));
  for (const auto& a : archives) {
    ::unlink((work / "install_data.tav").c_str());
    if (!a.archive.empty()) WriteFileOrFail(work / "install_data.tav", a.archive);
    const ProgramResult r = Replace(root);
    EXPECT_EQ(r.status, 1) << a.what;
    EXPECT_EQ(r.out, Heading(root) + "Unable to open install_data.tav\n") << a.what;
    EXPECT_EQ(r.err, "install: install_data.tav: " + a.cause + "\n") << a.what;
  }
}

TEST_F(ReplaceCommandTest, LongListLinesKeepTheirEnd) {
  const std::string deep = work / (std::string(40, 'd') + "/" + std::string(30, 'e') + "/");
  ASSERT_EQ(::mkdir(deep.substr(0, deep.size() - 32).c_str(), 0777), 0);
  ASSERT_EQ(::mkdir(deep.c_str(), 0777), 0);
  WriteFileOrFail(deep + "tavrin.dat", ConfigHead(root + "data/", 503));
  const ProgramResult r = Replace(deep);
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find(ListLine(deep + "tavsrv", "OK")), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Replacing: .." + (deep + "tavsrv").substr((deep + "tavsrv").size() - 60) + "OK\n"),
            std::string::npos);
}

}  // namespace

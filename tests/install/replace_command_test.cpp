// install replace, end to end: which entries go where, the list lines, the messages and statuses.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "tests/harness/archive_fixture.h"
#include "tests/harness/list_line.h"
#include "tests/harness/run_program.h"
#include "tests/harness/temp_dir.h"

namespace {

// The head of a tavrin.dat that records `dataDir` at offset 98, `size` bytes long.
std::string ConfigHead(const std::string& dataDir, std::size_t size) {
  // Byte 98 holds the length and the text starts at 99. The text replaces as many zero bytes as it
  // has characters, so the head stays `size` bytes long as long as the path fits before the end; a
  // longer path would make the string grow.
  std::string head(size, '\0');
  head[98] = static_cast<char>(dataDir.size());
  head.replace(99, dataDir.size(), dataDir);
  return head;
}

// `dir` is given as the program shows it, with forward slashes and a closing separator, which need
// not be how it was passed on the command line.
std::string Heading(const std::string& dir) { return "\nSearching \"" + dir + "\" for files to replace...\n\n"; }

std::string ListLine(const std::string& path, const std::string& result) {
  return ExpectedListLine("Replacing: ", path, result);
}

const char* const kComplete = "\nOperations complete\n\n";

class ReplaceCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The closing separator lets the tests append file names directly and matches the form the
    // heading prints.
    root = work / "bbs/";
    ASSERT_EQ(::mkdir(root.c_str(), 0777), 0);
    ASSERT_EQ(::mkdir((root + "data").c_str(), 0777), 0);
    // The entries tell the selection rules apart: tavsrv and taved are replaced, taved even though
    // its section is DOCS, while a plain file in ROOT, a name in another case, a theme and
    // tavrin.dat must be passed over.
    WriteTestArchive(work / "install_data.tav",
                     {
                         {"tavsrv", "server v2", "ROOT", true},
                         {"readme.txt", "not a program", "ROOT"},
                         {"Tavrin", "wrong case", "ROOT", true},
                         {"prompts.dat", "prompts v2", "DATA"},
                         {"theme.ini", "not replaced", "TEXT"},
                         {"tavrin.dat", "never replaced", "ROOT"},
                         {"taved", "editor v2", "DOCS", true},
                     });
  }

  // The working directory is where SetUp put the archive, and also where prompts.dat lands when no
  // data directory can be used.
  ProgramResult Replace(const std::string& dir) { return RunProgram(InstallBinary(), {"replace", dir}, work.Path()); }

  TempDir work;
  std::string root;
};

TEST_F(ReplaceCommandTest, WritesProgramsToTheRootAndPromptsToTheDataDirectory) {
  WriteFileOrFail(root + "tavrin.dat", ConfigHead(root + "data/", 8192));
  // Only tavsrv exists beforehand, with other contents, so one run shows both an old file being
  // replaced and missing ones being created.
  WriteFileOrFail(root + "tavsrv", "server v1");
  ASSERT_EQ(::chmod((root + "tavsrv").c_str(), 0700), 0);

  // Passed without the closing separator; the expected heading has it, so the program must add it.
  const ProgramResult r = Replace(work / "bbs");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, Heading(root) + ListLine(root + "tavsrv", "OK") + ListLine(root + "data/prompts.dat", "OK") +
                       ListLine(root + "taved", "OK") + kComplete);
  // The full listing proves that the passed-over entries left no file behind.
  EXPECT_EQ(ListTree(root), "data/\ndata/prompts.dat\ntaved\ntavrin.dat\ntavsrv\n");
  EXPECT_EQ(ReadFileOrFail(root + "tavsrv"), "server v2");
  EXPECT_EQ(ReadFileOrFail(root + "data/prompts.dat"), "prompts v2");
  struct stat st {};
  ASSERT_EQ(::stat((root + "taved").c_str(), &st), 0);
  EXPECT_NE(st.st_mode & 0100, 0u);
  EXPECT_EQ(st.st_mode & 0022, 0u);  // never group- or world-writable
}

TEST_F(ReplaceCommandTest, WithoutAUsableDataDirectoryPromptsGoToTheWorkingDirectory) {
  // A 502-byte head, a recorded directory that does not exist, and no tavrin.dat at all.
  const std::string heads[] = {ConfigHead(root + "data/", 502), ConfigHead(work / "gone/", 503), ""};
  // Together with the 503-byte head accepted in the next test, the 502-byte one pins the shortest
  // usable length. Both old files are removed each round, since a prompts.dat from the round
  // before would satisfy the contents check.
  for (const std::string& head : heads) {
    ::unlink((root + "tavrin.dat").c_str());
    ::unlink((work / "prompts.dat").c_str());
    if (!head.empty()) WriteFileOrFail(root + "tavrin.dat", head);
    const ProgramResult r = Replace(root);
    EXPECT_EQ(r.status, 0);
    // The list line names prompts.dat without a directory, because the path is relative to the
    // working directory.
    EXPECT_EQ(r.out, Heading(root) + ListLine(root + "tavsrv", "OK") + ListLine("prompts.dat", "OK") +
                         ListLine(root + "taved", "OK") + kComplete);
    EXPECT_EQ(ReadFileOrFail(work / "prompts.dat"), "prompts v2");
  }
}

TEST_F(ReplaceCommandTest, AFailedEntryIsReportedAndTheWalkGoesOn) {
  WriteFileOrFail(root + "tavrin.dat", ConfigHead(root + "data", 503));  // recorded without its separator
  ASSERT_EQ(::mkdir((root + "tavsrv").c_str(), 0777), 0);  // a directory where the program belongs
  const ProgramResult r = Replace(root);
  EXPECT_EQ(r.status, 1);
  // The lines follow the order of the archive, so the two OK lines after the error show that later
  // entries were still handled.
  EXPECT_EQ(r.out, Heading(root) + ListLine(root + "tavsrv", "ERROR") + kExpectedEntryError +
                       ListLine(root + "data/prompts.dat", "OK") + ListLine(root + "taved", "OK") + kComplete);
  EXPECT_EQ(ReadFileOrFail(root + "data/prompts.dat"), "prompts v2");
}

TEST_F(ReplaceCommandTest, MissingDirectoryOrArchiveStopsWithStatusOne) {
  // `arg` is what the command line gets and `shown` is what the heading must print: backslashes
  // become slashes and a separator is added, except that an empty argument stays empty.
  struct Case {
    std::string arg, shown, message;
  } cases[] = {
      {work / "absent", work / "absent/", "Directory does not exist\n"},
      {"c:\\tavrin", "c:/tavrin/", "Directory does not exist\n"},
      {"", "", "Directory does not exist\n"},
  };
  for (const Case& c : cases) {
    const ProgramResult r = Replace(c.arg);
    EXPECT_EQ(r.status, 1) << c.arg;
    EXPECT_EQ(r.out, Heading(c.shown) + c.message);
  }
  // The directory exists this time, so the missing archive is the only reason left to stop.
  ASSERT_EQ(::unlink((work / "install_data.tav").c_str()), 0);
  const ProgramResult r = Replace(root);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, Heading(root) + "Unable to open install_data.tav\n");
}

TEST_F(ReplaceCommandTest, LongListLinesKeepTheirEnd) {
  const std::string deep = work / (std::string(40, 'd') + "/" + std::string(30, 'e') + "/");
  // The last 32 characters are a separator, thirty e's and the closing separator. Cutting them
  // leaves the path ending in the d's, the parent that has to exist first.
  ASSERT_EQ(::mkdir(deep.substr(0, deep.size() - 32).c_str(), 0777), 0);
  ASSERT_EQ(::mkdir(deep.c_str(), 0777), 0);
  const ProgramResult r = Replace(deep);
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find(ListLine(deep + "tavsrv", "OK")), std::string::npos) << r.out;
  // Spelled out by hand rather than through ListLine: two dots, then the last 60 characters. Here
  // those are 22 d's, a separator, thirty e's, a separator and "tavsrv".
  EXPECT_NE(r.out.find("Replacing: .." + (deep + "tavsrv").substr((deep + "tavsrv").size() - 60) + "OK\n"),
            std::string::npos);
}

}  // namespace

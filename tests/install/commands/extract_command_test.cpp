// install extract, end to end: the built program in a temporary directory, its output byte for byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <sys/stat.h>

#include "tests/harness/archive_fixture.h"
#include "tests/harness/list_line.h"
#include "tests/harness/run_program.h"
#include "tests/harness/temp_dir.h"
#include "tests/harness/unshowable.h"

namespace {

const std::string kEnd = "\nOperations complete\n";

std::string Heading(const std::string& mask, const std::string& dir) {
  return "\nExtracting Mask: \"" + mask + "\" to \"" + dir + "\"\n";
}

// One list line, then on failure the lines that follow it.
std::string Line(const std::string& path, bool ok) {
  if (ok) return ExpectedListLine("Extracting: ", path, "OK");
  return ExpectedListLine("Extracting: ", path, "ERROR") + kExpectedEntryError;
}

class ExtractCommandTest : public ::testing::Test {
 protected:
  ProgramResult Run(const std::vector<std::string>& args) {
    std::vector<std::string> all = {"extract"};
    all.insert(all.end(), args.begin(), args.end());
    return RunProgram(InstallBinary(), all, dir_.Path());
  }
  void Archive(const std::vector<FixtureEntry>& entries) { WriteTestArchive(dir_ / "install_data.tav", entries); }
  void MakeDir(const std::string& relative) { ASSERT_EQ(::mkdir((dir_ / relative).c_str(), 0755), 0); }

  TempDir dir_;
  const std::vector<FixtureEntry> package_ = {
      {"tavrin", "#!/bin/sh\n", "ROOT", true}, {"userchat.ans", "chat screen", "TEXT"},
      {"USERLIST.ANS", "list screen", "TEXT"}, {"prompts.dat", "prompts", "DATA"},
      {"userchat.txt", "notes", "DOCS"},
  };
};

TEST_F(ExtractCommandTest, ExtractsTheMatchingEntriesInArchiveOrder) {
  Archive(package_);
  MakeDir("out");
  const ProgramResult r = Run({"user*.ans", "out"});
  EXPECT_EQ(r.out,
            "\n"
            "Extracting Mask: \"user*.ans\" to \"out/\"\n"
            "\n"
            "Extracting: out/userchat.ans                                              OK\n"
            "Extracting: out/USERLIST.ANS                                              OK\n"
            "\n"
            "Operations complete\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(ListTree(dir_ / "out"), "USERLIST.ANS\nuserchat.ans\n");
  EXPECT_EQ(ReadFileOrFail(dir_ / "out/userchat.ans"), "chat screen");
}

TEST_F(ExtractCommandTest, DirectoryArgumentForms) {
  Archive(package_);
  MakeDir("out");
  struct Case {
    std::vector<std::string> args;
    std::string shownDir;
    std::string written;  // where prompts.dat lands, below the working directory
  };
  const Case cases[] = {
      {{"PROMPTS.DAT"}, "", "prompts.dat"},
      {{"prompts.dat", "out"}, "out/", "out/prompts.dat"},
      {{"prompts.dat", "out/"}, "out/", "out/prompts.dat"},
  };
  for (const Case& c : cases) {
    const ProgramResult r = Run(c.args);
    EXPECT_EQ(r.out, Heading(c.args[0], c.shownDir) + "\n" + Line(c.shownDir + "prompts.dat", true) + kEnd);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(ReadFileOrFail(dir_ / c.written), "prompts");
    ASSERT_EQ(::unlink((dir_ / c.written).c_str()), 0);
  }
}

// A mask that matches nothing did nothing the operator asked for: status 1, and the mask named on
// standard error (a typo in a script shows).
TEST_F(ExtractCommandTest, NothingMatching) {
  Archive(package_);
  const ProgramResult r = Run({"*.exe", "out"});
  EXPECT_EQ(r.out, "\nExtracting Mask: \"*.exe\" to \"out/\"\n\nOperations complete\n");
  EXPECT_EQ(r.err, "install: no entry matches '*.exe'\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(ListTree(dir_.Path()), "install_data.tav\n");
}

TEST_F(ExtractCommandTest, ArchiveThatCannotBeOpened) {
  const struct {
    std::string bytes;  // none: no archive at all
    const char* cause;
  } cases[] = {
      {"", "No such file or directory"},
      {"not an archive", "not an install archive"},
      {std::string("\x04TAV\x1a\x02\x00\x00\x00\x00\x00", 11), "not an install archive"},
  };
  for (const auto& c : cases) {
    if (!c.bytes.empty()) WriteFileOrFail(dir_ / "install_data.tav", c.bytes);
    const ProgramResult r = Run({"*", "out"});
    EXPECT_EQ(r.out, "Unable to open install_data.tav\n");
    EXPECT_EQ(r.err, "install: install_data.tav: " + std::string(c.cause) + "\n");
    EXPECT_EQ(r.status, 1);
  }
}

// Each failed entry prints its fixed lines on standard output and its cause on standard error.
TEST_F(ExtractCommandTest, FailedEntriesReportErrorAndTheWalkGoesOn) {
  Archive(package_);
  const ProgramResult r = Run({"userchat.*", "missing"});
  EXPECT_EQ(r.out, Heading("userchat.*", "missing/") + "\n" + Line("missing/userchat.ans", false) +
                       Line("missing/userchat.txt", false) + kEnd);
  EXPECT_EQ(r.err,
            "install: missing/userchat.ans: No such file or directory\n"
            "install: missing/userchat.txt: No such file or directory\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(ListTree(dir_.Path()), "install_data.tav\n");
}

// A walk that stops short of the archive's exact end has not seen every entry: what it did is
// printed as usual, the cause goes to standard error and the status is 1.
TEST_F(ExtractCommandTest, DamagedArchiveEndsWithStatusOne) {
  const std::string head = TestArchiveBytes({{"first", "1", "ROOT"}, {"fresh", "22", "DATA"}});
  const std::string after = RawEntry({.name = "fine", .size = 4, .section = "TEXT"}, "fine");
  const struct {
    const char* what;
    std::string bytes;
    std::vector<std::string> written;
  } cases[] = {
      {"cut inside an entry header", head + after.substr(0, 60), {"first", "fresh"}},
      {"cut right after the magic", head + after.substr(0, 5), {"first", "fresh"}},
      {"an entry header with a bad magic",
       head + RawEntry({.name = "bad", .size = 1, .section = "ROOT", .magic = "\x04TAV\x1b"}, "b") + after,
       {"first", "fresh"}},
      {"bytes after the last entry", head + after + "junk", {"first", "fresh", "fine"}},
      // Not extracted (the mask does not match it), but the walk behind it rests on a guess.
      {"a negative size",
       head + RawEntry({.name = "neg", .size = -7, .section = "ROOT"}, "") + after,
       {"first", "fresh", "fine"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFileOrFail(dir_ / "install_data.tav", c.bytes);
    TempDir out;
    const ProgramResult r = Run({"f*", out.Path()});
    std::string lines, tree;
    for (const std::string& name : c.written) lines += Line(out / name, true);
    std::vector<std::string> sorted = c.written;
    std::sort(sorted.begin(), sorted.end());
    for (const std::string& name : sorted) tree += name + "\n";
    EXPECT_EQ(r.out, Heading("f*", out.Path() + "/") + "\n" + lines + kEnd);
    EXPECT_EQ(r.err, "install: install_data.tav: damaged archive\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(ListTree(out.Path()), tree);
  }
}

// Names that hold control characters are never written; every name is shown with visible escapes,
// and the list line is fitted by what is shown.
TEST_F(ExtractCommandTest, ControlCharactersInNamesAreNeverWrittenNorSent) {
  const std::string longName = std::string(45, 'x') + "\x1b[1m";  // 49 bytes, 52 shown
  WriteFileOrFail(dir_ / "install_data.tav",
                  TestArchiveBytes({{"before", "1", "ROOT"}}) +
                      RawEntry({.name = "erase\x1b[2K\rline", .size = 1, .section = "ROOT"}, "e") +
                      RawEntry({.name = "\x1b]0;owned\x07", .size = 1, .section = "TEXT"}, "t") +
                      RawEntry({.name = "del\x7f", .size = 1, .section = "TEXT"}, "d") +
                      RawEntry({.name = longName, .size = 1, .section = "TEXT"}, "l") +
                      TestArchiveBytes({{"c1\x9b"
                                         "2J",
                                         "8-bit", "DOCS"},
                                        {"after", "2", "DOCS"}})
                          .substr(11));
  MakeDir("a-directory-of-some-length");
  const ProgramResult r = Run({"*", "a-directory-of-some-length"});
  const std::string dir = "a-directory-of-some-length/";  // 27 characters
  // 79 characters shown, 76 stored: fitted by what is shown, it shows its end.
  const std::string longShown = dir + std::string(45, 'x') + "\\033[1m";
  EXPECT_EQ(r.out, Heading("*", dir) + "\n" + Line(dir + "before", true) + Line(dir + "erase\\033[2K\\015line", false) +
                       Line(dir + "\\033]0;owned\\007", false) + Line(dir + "del\\177", false) + "Extracting: .." +
                       longShown.substr(longShown.size() - 60) + "ERROR\n" + kExpectedEntryError +
                       Line(dir + "c1\\2332J", true) + Line(dir + "after", true) + kEnd);
  EXPECT_EQ(FirstUnshowable(r.out, "\n"), std::string::npos);
  EXPECT_EQ(r.err,
            "install: " + dir +
                "erase\\033[2K\\015line: unsafe name, not written (the name contains a control "
                "character)\n" +
                "install: " + dir +
                "\\033]0;owned\\007: unsafe name, not written (the name contains a control "
                "character)\n" +
                "install: " + dir + "del\\177: unsafe name, not written (the name contains a control character)\n" +
                "install: " + longShown + ": unsafe name, not written (the name contains a control character)\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(ListTree(dir_ / dir),
            "after\nbefore\nc1\x9b"
            "2J\n");
  EXPECT_EQ(ReadFileOrFail(dir_ / dir + "c1\x9b"
                                        "2J"),
            "8-bit");
}

// Names in UTF-8 are shown whole, and their list lines padded or cut by the columns they take, not
// by their bytes: the result starts in column 75 all the same.
TEST_F(ExtractCommandTest, Utf8NamesAreShownWholeAndFittedByTheirColumns) {
  const std::string ni = "\xe4\xbd\xa0";  // U+4F60, three bytes, two columns
  // 13 bytes, 0x80 and 0x94 among them (continuation bytes of U+2014), 9 columns.
  const std::string mixed = "r\xc3\xa9\xe2\x80\x94" + ni + ".txt";
  const auto repeated = [&ni](int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += ni;
    return out;
  };
  const std::string twenty = repeated(20);
  const std::string twentyFive = repeated(25);
  const std::string dir = repeated(6);  // 18 bytes, 12 columns
  Archive({{mixed, "short", "ROOT"},
           {twenty, "wide", "ROOT"},              // 60 bytes, 40 columns
           {"xy" + twentyFive, "cut", "ROOT"}});  // 77 bytes, 52 columns
  MakeDir(dir);
  const ProgramResult r = Run({"*", dir});
  EXPECT_EQ(r.out, Heading("*", dir + "/") + "\n" + "Extracting: " + dir + "/" + mixed + std::string(62 - 22, ' ') +
                       "OK\n" + "Extracting: " + dir + "/" + twenty + std::string(62 - 53, ' ') + "OK\n" +
                       // 65 columns: ".." and 59 of them, as the next character would take the 60th and
                       // a 61st, then a blank.
                       "Extracting: .." + repeated(3) + "/xy" + twentyFive + " OK\n" + kEnd);
  EXPECT_EQ(r.out, Heading("*", dir + "/") + "\n" + Line(dir + "/" + mixed, true) + Line(dir + "/" + twenty, true) +
                       Line(dir + "/xy" + twentyFive, true) + kEnd)
      << "the harness's list lines count columns as the program does";
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(ReadFileOrFail(dir_ / dir + "/xy" + twentyFive), "cut");
}

TEST_F(ExtractCommandTest, DamagedEntriesFailWithoutHarm) {
  WriteFileOrFail(dir_ / "keep.txt", "old contents");
  WriteFileOrFail(dir_ / "install_data.tav",
                  TestArchiveBytes({{"first", "1", "ROOT"}}) +
                      RawEntry({.name = "../outside", .size = 1, .section = "ROOT"}, "x") +
                      RawEntry({.name = "keep.txt", .size = 100, .section = "ROOT"}, "cut short"));
  MakeDir("out");
  const ProgramResult r = Run({"*"});
  EXPECT_EQ(r.out,
            Heading("*", "") + "\n" + Line("first", true) + Line("../outside", false) + Line("keep.txt", false) + kEnd);
  EXPECT_EQ(r.err,
            "install: ../outside: unsafe name, not written (the name contains '/')\n"
            "install: keep.txt: damaged archive entry\n"
            "install: install_data.tav: damaged archive\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(ReadFileOrFail(dir_ / "keep.txt"), "old contents");
  EXPECT_EQ(ListTree(dir_.Path()), "first\ninstall_data.tav\nkeep.txt\nout/\n");
}

TEST_F(ExtractCommandTest, LongPathsShowTheirEnd) {
  const std::string name(50, 'n');
  Archive({{name, "long", "TEXT"}});
  const std::string dir = "a-directory-name-of-some-length";
  MakeDir(dir);
  const ProgramResult r = Run({"n*", dir});
  const std::string path = dir + "/" + name;  // 82 characters
  EXPECT_EQ(r.out, Heading("n*", dir + "/") + "\nExtracting: .." + path.substr(path.size() - 60) + "OK\n" + kEnd);
  EXPECT_EQ(ReadFileOrFail(dir_ / path), "long");
}

TEST_F(ExtractCommandTest, SameNameInTwoSectionsLeavesTheLaterOne) {
  Archive({{"theme.ini", "root version", "ROOT"}, {"theme.ini", "data version", "DATA"}});
  const ProgramResult r = Run({"theme.ini"});
  EXPECT_EQ(r.out, Heading("theme.ini", "") + "\n" + Line("theme.ini", true) + Line("theme.ini", true) + kEnd);
  EXPECT_EQ(ReadFileOrFail(dir_ / "theme.ini"), "data version");
}

TEST_F(ExtractCommandTest, ModeBitsFollowTheUmask) {
  Archive(package_);
  // A fresh process with a strict umask: programs get 0755 less it, other files 0666 less it.
  const ProgramResult r =
      RunProgram("/bin/sh", {"-c", "umask 077 && exec \"$0\" extract '*'", InstallBinary()}, dir_.Path());
  ASSERT_EQ(r.status, 0) << r.out;
  struct stat st {};
  ASSERT_EQ(::stat((dir_ / "tavrin").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  ASSERT_EQ(::stat((dir_ / "prompts.dat").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

}  // namespace

// tavpack end to end: create, list, verify, and the installer extracting what it packed.
#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/harness/archive_fixture.h"
#include "tests/harness/run_program.h"
#include "tests/harness/temp_dir.h"
#include "tools/tavpack/pack_failure.h"

namespace {

// Gives an empty string when times is 0 or less.
std::string Repeated(const std::string& text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

// Relative paths in args resolve against workdir, so the messages tavpack prints hold short names
// such as "long/..." and can be compared whole, without the temporary directory's path.
ProgramResult Tavpack(const std::vector<std::string>& args, const std::string& workdir) {
  return RunProgram(TAVPACK_BINARY, args, workdir);
}

// Gives each test its own directory, since the framework builds a new fixture object per test, and
// helpers that fill it by relative path. The helpers return void because the ASSERT macros need
// that.
class TavpackTest : public ::testing::Test {
 protected:
  void MakeDir(const std::string& relative) { ASSERT_EQ(::mkdir((dir_ / relative).c_str(), 0755), 0); }
  // The mode is set with chmod after writing, so the process's umask cannot alter it. The
  // listing's x or - column depends on it: the default 0644 gives an entry that is not executable.
  void MakeFile(const std::string& relative, const std::string& data, mode_t mode = 0644) {
    WriteFileOrFail(dir_ / relative, data);
    ASSERT_EQ(::chmod((dir_ / relative).c_str(), mode), 0);
  }
  // A small package: two sections, an executable, names whose byte order differs from their case order.
  void MakePackage() {
    MakeDir("root");
    MakeDir("text");
    MakeFile("root/tavrin", "#!/bin/sh\necho tavrin\n", 0750);
    MakeFile("root/theme.ini", "[theme]\n");
    MakeFile("text/b.ans", PatternData(70000, 2));
    MakeFile("text/a.ans", "");
    MakeFile("text/Z.ANS", "zz", 0744);
  }

  TempDir dir_;
};

// Takes one package through the whole chain, so tavpack's own reading and the installer's reading
// are both held to the same archive. One directory is given with a trailing slash and one without;
// both must work.
TEST_F(TavpackTest, CreateListVerifyAndExtract) {
  MakePackage();
  const ProgramResult create = Tavpack({"create", "install_data.tav", "ROOT=root", "TEXT=text/"}, dir_.Path());
  ASSERT_EQ(create.status, 0) << create.err;
  EXPECT_EQ(create.out, "");
  EXPECT_EQ(create.err, "");

  const ProgramResult list = Tavpack({"list", "install_data.tav"}, dir_.Path());
  // Sections stand in command line order and names in byte order within each: 'Z' (0x5A) comes
  // before 'a' (0x61), though the files were made as b.ans, a.ans, Z.ANS. The empty a.ans still
  // gets its own line.
  EXPECT_EQ(list.out,
            "ROOT   x         22 tavrin\n"
            "ROOT   -          8 theme.ini\n"
            "TEXT   x          2 Z.ANS\n"
            "TEXT   -          0 a.ans\n"
            "TEXT   -      70000 b.ans\n");
  EXPECT_EQ(list.status, 0);

  const ProgramResult verify = Tavpack({"verify", "install_data.tav"}, dir_.Path());
  // The data bytes are the entry sizes alone, without headers: 22 + 8 + 2 + 0 + 70000 = 70032.
  EXPECT_EQ(verify.out, "install_data.tav: 5 entries, 70032 data bytes, no faults\n");
  EXPECT_EQ(verify.status, 0);

  MakeDir("out");
  // Both sections land in the one directory "out", so the package's file names must stay distinct
  // across sections for the comparison below to hold.
  const ProgramResult extract = RunProgram(InstallBinary(), {"extract", "*", "out"}, dir_.Path());
  EXPECT_EQ(extract.status, 0) << extract.out;
  EXPECT_EQ(ListTree(dir_ / "out"), "Z.ANS\na.ans\nb.ans\ntavrin\ntheme.ini\n");
  for (const char* name : {"root/tavrin", "root/theme.ini", "text/Z.ANS", "text/a.ans", "text/b.ans"}) {
    // Drops the source directory, as the extracted files carry none: "root/tavrin" is compared
    // with "out/tavrin".
    const std::string base = std::string(name).substr(std::string(name).find('/') + 1);
    EXPECT_EQ(ReadFileOrFail(dir_ / ("out/" + base)), ReadFileOrFail(dir_ / name)) << name;
  }
  struct stat st {};
  ASSERT_EQ(::stat((dir_ / "out/tavrin").c_str(), &st), 0);
  // Tests the owner's execute bit alone; the other mode bits are left open, as an entry only
  // records whether it is executable in the listing.
  EXPECT_NE(st.st_mode & 0100, 0u);
}

// The output name differs between the two runs, so the bytes may depend neither on it nor on when
// the archive was made.
TEST_F(TavpackTest, SameInputGivesTheSameArchive) {
  MakePackage();
  ASSERT_EQ(Tavpack({"create", "one.tav", "ROOT=root", "TEXT=text"}, dir_.Path()).status, 0);
  ASSERT_EQ(Tavpack({"create", "two.tav", "ROOT=root", "TEXT=text"}, dir_.Path()).status, 0);
  EXPECT_EQ(ReadFileOrFail(dir_ / "one.tav"), ReadFileOrFail(dir_ / "two.tav"));
  // The writer the tests use makes the same bytes.
  WriteTestArchive(dir_ / "three.tav", {{"tavrin", "#!/bin/sh\necho tavrin\n", "ROOT", true},
                                        {"theme.ini", "[theme]\n", "ROOT"},
                                        {"Z.ANS", "zz", "TEXT", true},
                                        {"a.ans", "", "TEXT"},
                                        {"b.ans", PatternData(70000, 2), "TEXT"}});
  EXPECT_EQ(ReadFileOrFail(dir_ / "one.tav"), ReadFileOrFail(dir_ / "three.tav"));
}

// Each refusal must leave standard output empty and no out.tav behind. Status 2 means a faulty
// command line and ends with the usage hint; status 1 means the files themselves were refused and
// has no hint.
TEST_F(TavpackTest, CreateRefusesWhatTheInstallerCannotUse) {
  MakePackage();
  MakeDir("long");
  // One byte over the 80 a name may have.
  MakeFile("long/" + std::string(81, 'x'), "x");
  MakeDir("nested");
  MakeDir("nested/sub");
  MakeDir("control");
  MakeFile("control/title\x1b]0;owned\x07", "x");
  MakeDir("huge");
  {
    const int fd = ::open((dir_ / "huge/big").c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    // 0x80000000 is 2147483648, one byte more than the largest size an entry holds.
    ASSERT_EQ(::ftruncate(fd, 0x80000000LL), 0);  // sparse: costs no disk space
    ::close(fd);
  }
  const std::string usage = "\nTry 'tavpack --help'.\n";
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err;
  };
  // In the TEXT=long case the ROOT section before it is good, so the failure comes after a usable
  // section and still must leave no archive. The output path case names the absent directory,
  // "nowhere", and not the file.
  const Case cases[] = {
      {{"create", "out.tav", "SCRIPTS=root"},
       2,
       "tavpack: 'SCRIPTS=root': the section name is longer than 6 bytes" + usage},
      {{"create", "out.tav", "=root"}, 2, "tavpack: '=root': the section name is empty" + usage},
      {{"create", "out.tav", "ALL=root"},
       2,
       "tavpack: 'ALL=root': ALL stands for every section and cannot name one" + usage},
      {{"create", "out.tav", "ROOT"}, 2, "tavpack: expected SECTION=DIR, got 'ROOT'" + usage},
      {{"create", "out.tav", "ROOT="}, 2, "tavpack: 'ROOT=': no directory" + usage},
      {{"create", "out.tav"}, 2, "tavpack: create needs an output file and at least one SECTION=DIR" + usage},
      {{"create", "out.tav", "ROOT=root", "TEXT=long"},
       1,
       "tavpack: long/" + std::string(81, 'x') +
           ": name the installer cannot use (the name is longer than 80 bytes)\n"},
      // The name is refused, and shown with its control bytes escaped.
      {{"create", "out.tav", "ROOT=control"},
       1,
       "tavpack: control/title\\033]0;owned\\007: name the installer cannot use (the name contains a control "
       "character)\n"},
      {{"create", "out.tav", "ROOT=nested"}, 1, "tavpack: nested/sub: not a regular file\n"},
      {{"create", "out.tav", "ROOT=absent"}, 1, "tavpack: absent: No such file or directory\n"},
      {{"create", "out.tav", "ROOT=huge"}, 1, "tavpack: huge/big: larger than the 2 GiB - 1 bytes an entry holds\n"},
      {{"create", "nowhere/out.tav", "ROOT=root"}, 1, "tavpack: nowhere: No such file or directory\n"},
  };
  for (const Case& c : cases) {
    const ProgramResult r = Tavpack(c.args, dir_.Path());
    EXPECT_EQ(r.status, c.status) << c.args.back();
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
    // All cases share one directory, so an archive left by one case would make the later ones fail
    // here too: look at the first failure.
    EXPECT_FALSE(FileExists(dir_ / "out.tav")) << c.args.back();
  }
}

TEST_F(TavpackTest, CommandLineManners) {
  const ProgramResult help = Tavpack({"--help"}, dir_.Path());
  EXPECT_EQ(help.status, 0);
  // A result of 0 from rfind with start 0 means the text begins with the usage line; what follows
  // is not pinned down.
  EXPECT_EQ(help.out.rfind("Usage: tavpack create", 0), 0u);
  EXPECT_EQ(help.err, "");
  // No command, an unknown command, too few operands and too many: each must point to the help on
  // standard error.
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{}, {"pack"}, {"list"}, {"verify", "a", "b"}}) {
    const ProgramResult r = Tavpack(args, dir_.Path());
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("tavpack --help"), std::string::npos);
  }
  const ProgramResult missing = Tavpack({"list", "absent.tav"}, dir_.Path());
  // A well-formed command on an absent file is status 1, unlike the usage errors above.
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, "tavpack: absent.tav: No such file or directory\n");
}

// Damages an archive in one way per case and holds verify to the exact message, then list to the
// same one. The good archive is 112 bytes: 11 of header, 98 of entry header and 3 of data.
// Whatever is appended to it therefore starts at offset 112.
TEST_F(TavpackTest, VerifyReportsEveryKindOfDamage) {
  const std::string good = TestArchiveBytes({{"one", "111", "ROOT"}});
  struct Case {
    const char* what;
    std::string bytes;
    std::string message;  // after "tavpack: damaged.tav: "
  };
  // The first three cases spoil the archive header, the others append to the good archive so that
  // a whole entry precedes the damage. With its magic spoiled, the second entry is 98 header bytes
  // and 1 data byte, hence the 99. The overlong name shows 3 letters and 80 - 3 = 77 escaped
  // zeros.
  const Case cases[] = {
      {"short header", good.substr(0, 7), "not an install archive (shorter than the 11-byte archive header)"},
      {"wrong magic", "\x04tav\x1a" + good.substr(5), "not an install archive (wrong magic)"},
      {"wrong version", EncodeArchiveHeader(4), "not an install archive (version 4, not 3)"},
      {"trailing bytes", good + "xyz",
       "damaged archive (3 bytes after the last whole entry, at offset 112: a truncated entry header)"},
      {"damaged entry magic", good + RawEntry({.name = "two", .size = 1, .section = "ROOT", .magic = "XXXXX"}, "2"),
       "damaged archive (damaged entry header at offset 112: the 99 bytes from there on are never read)"},
      {"truncated data", good + RawEntry({.name = "two", .size = 10, .section = "ROOT"}, "22"),
       "damaged archive entry \"two\" at offset 112 (data truncated: 10 bytes declared, 2 present)"},
      {"negative size", good + RawEntry({.name = "two", .size = -2, .section = "ROOT"}, ""),
       "damaged archive entry \"two\" at offset 112 (negative size -2)"},
      {"unsafe name", good + RawEntry({.name = "../two", .size = 1, .section = "ROOT"}, "2"),
       "name the installer cannot use \"../two\" at offset 112 (the name contains '/')"},
      // The length byte says 90: the name is read as its 80 bytes, the zero bytes after "two" escaped.
      {"name length", good + RawEntry({.name = "two", .size = 1, .section = "ROOT", .nameLength = 90}, "2"),
       "damaged archive entry \"two" + Repeated("\\000", 77) + "\" at offset 112 (name length byte 90 exceeds 80)"},
      {"section length", good + RawEntry({.name = "two", .size = 1, .section = "ROOT", .sectionLength = 9}, "2"),
       "damaged archive entry \"two\" at offset 112 (section length byte 9 exceeds 6)"},
  };
  for (const Case& c : cases) {
    WriteFileOrFail(dir_ / "damaged.tav", c.bytes);
    const ProgramResult verify = Tavpack({"verify", "damaged.tav"}, dir_.Path());
    EXPECT_EQ(verify.status, 1) << c.what;
    EXPECT_EQ(verify.out, "") << c.what;
    EXPECT_EQ(verify.err, "tavpack: damaged.tav: " + c.message + "\n") << c.what;
    // list shows what is readable and fails the same way.
    const ProgramResult list = Tavpack({"list", "damaged.tav"}, dir_.Path());
    EXPECT_EQ(list.status, 1) << c.what;
    // Only the errors are compared: list may already have printed the entries before the damage,
    // while verify prints nothing.
    EXPECT_EQ(list.err, verify.err) << c.what;
  }
}

// A name with a control byte is unsafe: list shows it escaped and fails like verify. A byte of
// 128-159 is a legal name byte, but a terminal may take it for a control too: shown escaped as well.
TEST_F(TavpackTest, ListShowsControlBytesEscaped) {
  // The second literal is split after \x9b because a hex escape takes every hex digit that follows
  // and would swallow the 2. The byte 0x9b is 155, octal 233, as the listing shows it.
  WriteFileOrFail(dir_ / "odd.tav", TestArchiveBytes({{"a\x1b[2Jb", "x", "ROOT"},
                                                      {"c\x9b"
                                                       "2Jd",
                                                       "y", "TEXT"}}));
  const ProgramResult list = Tavpack({"list", "odd.tav"}, dir_.Path());
  EXPECT_EQ(list.out,
            "ROOT   -          1 a\\033[2Jb\n"
            "TEXT   -          1 c\\2332Jd\n");
  // Only the first name is faulted, at offset 11, straight after the archive header. Listing still
  // goes on to the TEXT entry before the command ends with status 1.
  EXPECT_EQ(list.err,
            "tavpack: odd.tav: name the installer cannot use \"a\\033[2Jb\" at offset 11 (the name contains a "
            "control character)\n");
  EXPECT_EQ(list.status, 1);
}

// The packer's own codes have words of their own, and none is a code the program has words for, so
// that a failure's code says which condition it was.
TEST(PackConditions, HaveWordsOfTheirOwn) {
  for (const int code : {kUnusableName, kUnusableSection, kEntryTooLarge, kShrankWhilePacked}) {
    // strerror's text for an unknown code lasts until its next call: each is copied at once.
    const std::string system = ::strerror(code);
    const std::string program(ErrorReason(code));
    const std::string packer(PackReason(code));
    // ErrorReason giving just the system's text shows that the program has no words for the code;
    // a code that clashed with one of the program's would fail here.
    EXPECT_EQ(program, system) << code;
    EXPECT_NE(packer, system) << code;
  }
  // Codes that are not the packer's own pass through to the program's words.
  EXPECT_EQ(PackReason(ENOENT), ErrorReason(ENOENT));
  EXPECT_EQ(PackReason(kNotRegularFile), "not a regular file");
}

}  // namespace

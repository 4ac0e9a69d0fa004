// install auto, end to end: the console output, the tree, the files and the data files it writes.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <utime.h>

#include "support/version.h"
#include "tests/harness/archive_fixture.h"
#include "tests/harness/run_program.h"
#include "tests/harness/temp_dir.h"

namespace {

// The release-like package with one more root file, which an overwrite must restore.
std::vector<FixtureEntry> Package() {
  // Inserting at the third place needs at least two entries in the release package, and leaves its
  // last entry last.
  std::vector<FixtureEntry> entries = ReleasePackage();
  entries.insert(entries.begin() + 2, {"readme.txt", "read me\n", "ROOT"});
  return entries;
}

// The root must be passed with its final separator, as the program prints it. Tests compare the
// whole output, so an extra or missing line fails them.
std::string SuccessOutput(const std::string& root) {
  return "\nTavrin automated installation\n\nBase directory: " + root +
         "\n\nExtracting: Root files\nExtracting: Data files\nExtracting: Display files\n"
         "Extracting: Menu files\nExtracting: Script files\nExtracting: Documentation\n\n"
         "Updating data files...\n\nInstallation complete\n";
}

const char* const kHeading = "\nTavrin automated installation\n\n";

// The String[80] at `at` of a data file.
std::string Field(const std::string& data, std::size_t at) {
  // The byte at `at` is the length and the text starts one byte later. The cast matters where char
  // is signed: a length above 127 would otherwise turn negative and become a huge count.
  return data.substr(at + 1, static_cast<unsigned char>(data[at]));
}

// Every test gets its own temporary directory with a fresh archive in it. Auto runs the installer
// with that directory as its working directory, which is where the archive and the loose documents
// are put.
class AutoInstallTest : public ::testing::Test {
 protected:
  void SetUp() override { WriteTestArchive(work / "install_data.tav", Package()); }

  ProgramResult Auto(const std::vector<std::string>& options) {
    std::vector<std::string> args = {"auto"};
    args.insert(args.end(), options.begin(), options.end());
    return RunProgram(InstallBinary(), args, work.Path());
  }

  TempDir work;
};

TEST_F(AutoInstallTest, InstallsTheWholePackage) {
  WriteFileOrFail(work / "whatsnew.txt", "news\n");
  WriteFileOrFail(work / "upgrade.txt", "upgrade\n");  // unix.install.txt is missing: skipped
  // An odd number of seconds shows that the copy's time is rounded down to an even one: 1500000001
  // is expected back as 1500000000.
  const time_t odd = 1500000001;
  utimbuf times{odd, odd};
  ASSERT_EQ(::utime((work / "whatsnew.txt").c_str(), &times), 0);

  const std::string root = work / "bbs";
  const ProgramResult r = Auto({root});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, SuccessOutput(root + "/"));
  EXPECT_EQ(r.err, "");

  EXPECT_EQ(ListTree(root),
            "data/\ndata/fbases.dat\ndata/mbases.dat\ndata/prompts.dat\ndocs/\ndocs/guide.txt\n"
            "docs/upgrade.txt\ndocs/whatsnew.txt\nechomail/\nechomail/in/\nechomail/in/unsecure/\n"
            "echomail/out/\nechomail/out/primary/\nfiles/\nfiles/uploads/\nlocalqwk/\nlogs/\nmsgs/\n"
            "readme.txt\nsemaphore/\ntavrin.dat\ntavsrv\nthemes/\nthemes/default/\nthemes/default/menus/\n"
            "themes/default/menus/main.mnu\nthemes/default/scripts/\nthemes/default/scripts/newuser.tps\n"
            "themes/default/text/\nthemes/default/text/logon.ans\nthemes/default/theme.ini\n");
  EXPECT_EQ(ReadFileOrFail(root + "/themes/default/theme.ini"), "[General]\n");
  EXPECT_EQ(ReadFileOrFail(root + "/themes/default/text/logon.ans"), "\x1b[1mhello");
  EXPECT_EQ(ReadFileOrFail(root + "/docs/whatsnew.txt"), "news\n");

  struct stat st {};
  ASSERT_EQ(::stat((root + "/docs/whatsnew.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtime, odd - 1);
  ASSERT_EQ(::stat((root + "/tavsrv").c_str(), &st), 0);
  // The mask can only be read by setting it, so it is put back at once. The installer inherits it:
  // with 022 the expected mode stays 0755, with 077 it is 0700.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  EXPECT_EQ(st.st_mode & 07777, 0755u & ~mask);

  const std::string config = ReadFileOrFail(root + "/tavrin.dat");
  EXPECT_EQ(Field(config, 0), kInstallerVersion);
  // A String[80] takes 81 bytes, one for the length and 80 for text, so the directory fields lie
  // 81 apart: 17, 98 and, ten fields after the first, 827.
  EXPECT_EQ(Field(config, 17), root + "/");
  EXPECT_EQ(Field(config, 98), root + "/data/");
  EXPECT_EQ(Field(config, 827), root + "/echomail/out/primary/");
  EXPECT_EQ(Field(config, 5055), root + "/localqwk/");
  EXPECT_EQ(config[1247], 1);
  // Records here are 768 bytes long, so this reads the field at 179 of the second record, at byte
  // 947 of the file.
  EXPECT_EQ(Field(ReadFileOrFail(root + "/data/mbases.dat"), 768 + 179), root + "/msgs/");
  EXPECT_EQ(Field(ReadFileOrFail(root + "/data/fbases.dat"), 424), root + "/files/general/");
}

TEST_F(AutoInstallTest, ExistingRootNeedsOverwrite) {
  const std::string root = work / "bbs";
  ASSERT_EQ(Auto({root}).status, 0);
  WriteFileOrFail(root + "/readme.txt", "changed by the operator");
  WriteFileOrFail(root + "/own.txt", "the operator's own file");

  // This refusal also ends with status 0, so the message and the unchanged readme.txt are what set
  // it apart from an install.
  ProgramResult r = Auto({root});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, kHeading + std::string("Install directory already exists: ") + root + "\n");
  EXPECT_EQ(ReadFileOrFail(root + "/readme.txt"), "changed by the operator");

  r = Auto({root, "overwrite"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, SuccessOutput(root + "/"));
  EXPECT_EQ(ReadFileOrFail(root + "/readme.txt"), "read me\n");
  // Overwriting replaces the files the package brings; a file it does not know stays as it was.
  EXPECT_EQ(ReadFileOrFail(root + "/own.txt"), "the operator's own file");
}

TEST_F(AutoInstallTest, OptionsPlaceTheirDirectories) {
  const std::string root = work / "bbs";
  // Option names match in either case, blanks around a value are dropped and a final separator is
  // optional. The unknown foo and bar=1 are passed over without a message.
  const ProgramResult r =
      Auto({root, "data=" + work / "d", "MSGS= " + work / "m ", "Theme=" + work / "t/", "foo", "bar=1"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, SuccessOutput(root + "/"));
  EXPECT_EQ(ReadFileOrFail(work / "d/prompts.dat"), "prompts");
  EXPECT_TRUE(FileExists(work / "m"));
  EXPECT_EQ(ReadFileOrFail(work / "t/default/theme.ini"), "[General]\n");
  const std::string config = ReadFileOrFail(root + "/tavrin.dat");
  EXPECT_EQ(Field(config, 98), work / "d/");
  EXPECT_EQ(Field(config, 260), work / "m/");
  EXPECT_EQ(Field(config, 341), work / "t/");
  EXPECT_EQ(Field(ReadFileOrFail(work / "d/mbases.dat"), 179), work / "m/");
}

TEST_F(AutoInstallTest, OverwriteOnlyCoversTheOptionsAfterIt) {
  ASSERT_EQ(::mkdir((work / "existing").c_str(), 0777), 0);
  const std::string root = work / "bbs";
  struct Case {
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {{root, "msgs=" + work / "existing", "overwrite"}, "Msgs directory already exists: " + work / "existing/\n"},
      {{root, "data=" + work / "existing"}, "Data directory already exists: " + work / "existing/\n"},
      {{root, "theme="}, "Theme directory already exists: /\n"},
  };
  // Options take effect in order, so in the first case the overwrite comes too late for msgs. An
  // empty theme value becomes "/", which exists. No case may create the root, or the next one
  // would be refused for that instead.
  for (const Case& c : cases) {
    const ProgramResult r = Auto(c.args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, kHeading + c.out);
    EXPECT_FALSE(FileExists(root));
  }
  const ProgramResult r = Auto({root, "overwrite", "msgs=" + work / "existing"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, SuccessOutput(root + "/"));
}

TEST_F(AutoInstallTest, FailuresEndWithStatusOne) {
  const std::string root = work / "bbs";
  // The std::string conversion is needed because kHeading is a plain pointer, and two character
  // pointers cannot be added.
  const std::string start = kHeading + std::string("Base directory: ") + root + "/\n\n";

  // A file where the logs directory belongs.
  ASSERT_EQ(::mkdir(root.c_str(), 0777), 0);
  WriteFileOrFail(root + "/logs", "x");
  ProgramResult r = Auto({root, "overwrite"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, start + "Unable to create: " + root + "/logs/\n");
  EXPECT_EQ(ReadFileOrFail(root + "/logs"), "x");
  // The blocking file has to go, or the runs below would stop at the logs directory and not reach
  // the archive.
  ASSERT_EQ(::unlink((root + "/logs").c_str()), 0);

  // An entry whose data is cut short.
  std::vector<FixtureEntry> entries = Package();
  WriteTestArchive(work / "install_data.tav", entries);
  std::string archive = ReadFileOrFail(work / "install_data.tav");
  // Dropping three bytes from the end shortens only the last entry's data. The sections before it
  // extract normally, so the error comes after the Documentation line and the data file update is
  // not announced.
  WriteFileOrFail(work / "install_data.tav", archive.substr(0, archive.size() - 3));
  r = Auto({root, "overwrite"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, start + "Extracting: Root files\nExtracting: Data files\nExtracting: Display files\n"
                           "Extracting: Menu files\nExtracting: Script files\nExtracting: Documentation\n"
                           "Unable to extract file (disk full or access denied?)\n");

  // No archive at all.
  ASSERT_EQ(::unlink((work / "install_data.tav").c_str()), 0);
  // The missing archive is reported only once the first section has been announced, so that line
  // is part of the expected output.
  r = Auto({root, "overwrite"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, start + "Extracting: Root files\nUnable to find install_data.tav\n");
}

TEST_F(AutoInstallTest, LongRootIsCutTo80) {
  // Every directory is stored cut to the 80 characters its data file field holds; the package's
  // programs look for their files under those same cut paths.
  const std::string root = work / std::string(90, 'r');
  const ProgramResult r = Auto({root});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, SuccessOutput(root + "/"));
  // The cut falls inside the run of r's, so the path has no final separator. File names are joined
  // straight onto it: tavsrv ends up beside the directory, as a file whose name begins with the
  // r's.
  const std::string cut = root.substr(0, 80);
  EXPECT_TRUE(FileExists(cut + "/"));
  EXPECT_EQ(ReadFileOrFail(cut + "tavsrv"), "#!/bin/sh\necho server\n");
  EXPECT_EQ(Field(ReadFileOrFail(cut + "tavrin.dat"), 17), cut);
  // The data directory is the root plus "/data/" cut to 80 characters, which drops the whole
  // addition and leaves the same string as the root field.
  EXPECT_EQ(Field(ReadFileOrFail(cut + "tavrin.dat"), 98), cut);
}

}  // namespace

// install auto, end to end and in-process: the console output, the tree, the files and the data files it writes.
#include "install/commands/auto_install.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <algorithm>
#include <set>
#include <vector>

#include "support/version.h"
#include "tests/harness/archive_fixture.h"
#include "tests/harness/captured_output.h"
#include "tests/harness/fault_shim.h"
#include "tests/harness/install_tree.h"
#include "tests/harness/kept_line.h"
#include "tests/harness/run_folders.h"
#include "tests/harness/run_program.h"
#include "tests/harness/temp_dir.h"

namespace {

// The release-like package with one more root file, which an overwrite must restore.
std::vector<FixtureEntry> Package() {
  std::vector<FixtureEntry> entries = ReleasePackage();
  entries.insert(entries.begin() + 2, {"readme.txt", "read me\n", "ROOT"});
  return entries;
}

std::string SuccessOutput(const std::string& root) {
  return "\nTavrin automated installation\n\nBase directory: " + root +
         "\n\nExtracting: Root files\nExtracting: Data files\nExtracting: Display files\n"
         "Extracting: Menu files\nExtracting: Script files\nExtracting: Documentation\n\n"
         "Updating data files...\n\nInstallation complete\n";
}

const char* const kHeading = "\nTavrin automated installation\n\n";

// The String[80] at `at` of a data file.
std::string Field(const std::string& data, std::size_t at) {
  return data.substr(at + 1, static_cast<unsigned char>(data[at]));
}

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
  const time_t odd = 1500000001;
  utimbuf times{odd, odd};
  ASSERT_EQ(::utime((work / "whatsnew.txt").c_str(), &times), 0);

  const std::string root = work / "bbs";
  const ProgramResult r = Auto({root});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, SuccessOutput(root + "/"));
  EXPECT_EQ(r.err, "");

  // The run's folder keeps its journal: the record of what it placed.
  const std::vector<std::string> runs = RunFolderNames(root);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(ListTree(root + "/backup"), runs[0] + "/\n" + runs[0] + "/journal\n");
  EXPECT_EQ(JournalEnd(root, runs[0]), "done");
  EXPECT_EQ(ListTree(root, "backup"),
            InstalledTreeListing({"data/fbases.dat", "data/mbases.dat", "data/prompts.dat", "docs/guide.txt",
                                  "docs/upgrade.txt", "docs/whatsnew.txt", "readme.txt", "tavrin.dat", "tavsrv",
                                  "themes/default/menus/main.mnu", "themes/default/scripts/newuser.tps",
                                  "themes/default/text/logon.ans", "themes/default/theme.ini"}));
  EXPECT_EQ(ReadFileOrFail(root + "/themes/default/theme.ini"), "[General]\n");
  EXPECT_EQ(ReadFileOrFail(root + "/themes/default/text/logon.ans"), "\x1b[1mhello");
  EXPECT_EQ(ReadFileOrFail(root + "/docs/whatsnew.txt"), "news\n");

  struct stat st {};
  ASSERT_EQ(::stat((root + "/docs/whatsnew.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtime, odd - 1);
  ASSERT_EQ(::stat((root + "/tavsrv").c_str(), &st), 0);
  const mode_t mask = ::umask(0);
  ::umask(mask);
  EXPECT_EQ(st.st_mode & 07777, 0755u & ~mask);

  const std::string config = ReadFileOrFail(root + "/tavrin.dat");
  EXPECT_EQ(Field(config, 0), kInstallerVersion);
  EXPECT_EQ(Field(config, 17), root + "/");
  EXPECT_EQ(Field(config, 98), root + "/data/");
  EXPECT_EQ(Field(config, 827), root + "/echomail/out/primary/");
  EXPECT_EQ(Field(config, 5055), root + "/localqwk/");
  EXPECT_EQ(config[1247], 1);
  EXPECT_EQ(Field(ReadFileOrFail(root + "/data/mbases.dat"), 768 + 179), root + "/msgs/");
  EXPECT_EQ(Field(ReadFileOrFail(root + "/data/fbases.dat"), 424), root + "/files/general/");
}

TEST_F(AutoInstallTest, ExistingRootNeedsOverwrite) {
  const std::string root = work / "bbs";
  ASSERT_EQ(Auto({root}).status, 0);
  WriteFileOrFail(root + "/readme.txt", "changed by the operator");
  WriteFileOrFail(root + "/own.txt", "the operator's own file");

  // Refused: a status of its own, so that a script can tell it from an install.
  ProgramResult r = Auto({root});
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.out, kHeading + std::string("Install directory already exists: ") + root + "\n");
  EXPECT_EQ(r.err, "install: " + root + ": already exists; add overwrite to install over it\n");
  EXPECT_EQ(ReadFileOrFail(root + "/readme.txt"), "changed by the operator");

  r = Auto({root, "overwrite"});
  EXPECT_EQ(r.status, 0);
  // The install's own lines, then where the operator's changed readme.txt was kept.
  EXPECT_EQ(WithoutKeptLine(r.out), SuccessOutput(root + "/"));
  const std::string kept = r.out.substr(WithoutKeptLine(r.out).size());
  EXPECT_TRUE(kept.starts_with("Kept 1 replaced file in " + root + "/backup/2")) << kept;
  EXPECT_TRUE(kept.ends_with("/\n")) << kept;
  EXPECT_EQ(ReadFileOrFail(root + "/readme.txt"), "read me\n");
  EXPECT_EQ(ReadFileOrFail(root + "/own.txt"), "the operator's own file");
}

TEST_F(AutoInstallTest, OptionsPlaceTheirDirectories) {
  const std::string root = work / "bbs";
  const ProgramResult r = Auto({root, "data=" + work / "d", "MSGS= " + work / "m ", "Theme=" + work / "t/"});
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

// An option directory that exists is refused without overwrite, with status 3 and nothing made;
// overwrite counts wherever it stands among the options.
TEST_F(AutoInstallTest, OverwriteCountsWhereverItStands) {
  ASSERT_EQ(::mkdir((work / "existing").c_str(), 0777), 0);
  const std::string root = work / "bbs";
  struct Case {
    std::vector<std::string> args;
    std::string out, refused;
  } cases[] = {
      {{root, "data=" + work / "existing"}, "Data directory already exists: ", work / "existing/"},
      {{root, "theme=/"}, "Theme directory already exists: ", "/"},
      {{root, "msgs=" + work / "existing"}, "Msgs directory already exists: ", work / "existing/"},
  };
  for (const Case& c : cases) {
    const ProgramResult r = Auto(c.args);
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.out, kHeading + c.out + c.refused + "\n");
    EXPECT_EQ(r.err, "install: " + c.refused + ": already exists; add overwrite to install over it\n");
    EXPECT_FALSE(FileExists(root));
  }
  for (const auto& args : {std::vector<std::string>{root, "msgs=" + work / "existing", "overwrite"},
                           std::vector<std::string>{root, "overwrite", "msgs=" + work / "existing"}}) {
    const ProgramResult r = Auto(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, SuccessOutput(root + "/"));
    EXPECT_EQ(Field(ReadFileOrFail(root + "/tavrin.dat"), 260), work / "existing/");
  }
}

// Each failure prints its fixed line and its cause on standard error, and ends with status 1.
TEST_F(AutoInstallTest, FailuresEndWithStatusOne) {
  const std::string root = work / "bbs";
  const std::string start = kHeading + std::string("Base directory: ") + root + "/\n\n";

  // A file where the logs directory belongs.
  ASSERT_EQ(::mkdir(root.c_str(), 0777), 0);
  WriteFileOrFail(root + "/logs", "x");
  ProgramResult r = Auto({root, "overwrite"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, start + "Unable to create: " + root + "/logs/\n");
  EXPECT_EQ(r.err, "install: " + root + "/logs: not a directory\n");
  EXPECT_EQ(ReadFileOrFail(root + "/logs"), "x");
  ASSERT_EQ(::unlink((root + "/logs").c_str()), 0);

  // The last entry's data is cut short: the archive is found damaged before anything is made.
  std::string archive = ReadFileOrFail(work / "install_data.tav");
  WriteFileOrFail(work / "install_data.tav", archive.substr(0, archive.size() - 3));
  r = Auto({root, "overwrite"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, start + "Unable to find install_data.tav\n");
  EXPECT_EQ(r.err, "install: install_data.tav: damaged archive\n");
  EXPECT_EQ(ListTree(root), "") << "nothing made";

  // An entry of the first section that cannot be written: a directory stands at its name.
  WriteFileOrFail(work / "install_data.tav", archive);
  ASSERT_EQ(::mkdir((root + "/tavsrv").c_str(), 0755), 0);
  r = Auto({root, "overwrite"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, start + "Extracting: Root files\nUnable to extract file (disk full or access denied?)\n" +
                       "Run undone: the tree is as it was before the run\n");
  EXPECT_EQ(r.err, "install: " + root + "/tavsrv: Is a directory\n");
  EXPECT_EQ(ListTree(root), "tavsrv/\n") << "every directory the run made is gone again";
}

// Only an archive whose walk reads to its exact end is sound: a damaged one is refused like one that
// does not open, before anything is made, whatever the damage.
TEST_F(AutoInstallTest, DamagedArchiveFailsTheInstall) {
  const std::string good = TestArchiveBytes(Package());
  const std::string docs = RawEntry({.name = "more.txt", .size = 4, .section = "DOCS"}, "more");
  const struct {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"cut inside an entry header", good + docs.substr(0, 40)},
      {"cut right after an entry's magic", good + docs.substr(0, 5)},
      {"an entry header with a bad magic",
       good + RawEntry({.name = "x", .size = 1, .section = "DOCS", .magic = "\x04TAV!"}, "x") + docs},
      {"a size past the end", good + RawEntry({.name = "x", .size = 1000, .section = "DOCS"}, "short")},
      {"a negative size", good + RawEntry({.name = "x", .size = -1, .section = "DOCS"}, "") + docs},
      {"bytes after the last entry", good + "\n"},
  };
  int number = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFileOrFail(work / "install_data.tav", c.bytes);
    const std::string root = work / ("bbs" + std::to_string(++number));
    const ProgramResult r = Auto({root});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, kHeading + std::string("Base directory: ") + root + "/\n\nUnable to find install_data.tav\n");
    EXPECT_EQ(r.err, "install: install_data.tav: damaged archive\n");
    EXPECT_FALSE(FileExists(root)) << "nothing made";
  }
}

// An archive that does not open is found before anything is created, so that the corrected rerun
// is not taken for an existing installation.
TEST_F(AutoInstallTest, ArchiveIsCheckedBeforeAnythingIsCreated) {
  TempDir elsewhere;
  const std::string root = work / "bbs";
  const struct {
    const char* what;
    std::string archive;  // written into elsewhere/ when not empty
    std::string cause;
  } cases[] = {
      {"no archive", "", "No such file or directory"},
      {"not an install archive", "TAV but not really", "not an install archive"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (!c.archive.empty()) WriteFileOrFail(elsewhere / "install_data.tav", c.archive);
    const ProgramResult r = RunProgram(InstallBinary(), {"auto", root}, elsewhere.Path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, kHeading + std::string("Base directory: ") + root + "/\n\nUnable to find install_data.tav\n");
    EXPECT_EQ(r.err, "install: install_data.tav: " + c.cause + "\n");
    EXPECT_FALSE(FileExists(root));
    EXPECT_EQ(ListTree(elsewhere.Path()), c.archive.empty() ? "" : "install_data.tav\n");
  }
  const ProgramResult rerun = Auto({root});
  EXPECT_EQ(rerun.status, 0);
  EXPECT_EQ(rerun.out, SuccessOutput(root + "/"));
}

// An empty root or directory option would mean "/": the command line is refused with the auto
// syntax text and status 2, before anything is printed or created, and standard error names what
// is empty. (No case has overwrite before the empty value: a program with the fault would then
// install into "/".)
TEST_F(AutoInstallTest, EmptyDirectoriesAreACommandLineError) {
  const std::string root = work / "bbs";
  const struct {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{""}, "install: empty directory (the root)\n"},
      {{root, "data="}, "install: empty directory 'data='\n"},
      {{root, "theme=", "overwrite"}, "install: empty directory 'theme='\n"},
      {{root, "MSGS=  "}, "install: empty directory 'MSGS=  '\n"},
      // control characters are removed from a value, and shown escaped
      {{root, "msgs=\t\x01"}, "install: empty directory 'msgs=\\011\\001'\n"},
  };
  for (const auto& [args, err] : cases) {
    SCOPED_TRACE(testing::PrintToString(args));
    const ProgramResult r = Auto(args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out,
              "\n Syntax: install auto <root Tavrin dir> [options] [overwrite] [check] [porcelain]\nExample: install "
              "auto c:\\tavrin\n");
    EXPECT_EQ(r.err, err);
    EXPECT_EQ(ListTree(work.Path()), "install_data.tav\n");
  }
  // The value of overwrite is ignored, an empty one too.
  EXPECT_EQ(Auto({root, "overwrite="}).status, 0);
}

// Relative directories are taken against the working directory before anything is derived, so that
// the data files record where the installation really is.
TEST_F(AutoInstallTest, RelativeDirectoriesBecomeAbsolute) {
  const ProgramResult r = Auto({"relbbs", "data=reldata", "msgs=./m"});
  const std::string root = work / "relbbs/";
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, SuccessOutput(root));
  const std::string config = ReadFileOrFail(root + "tavrin.dat");
  EXPECT_EQ(Field(config, 17), root);
  EXPECT_EQ(Field(config, 98), work / "reldata/");
  EXPECT_EQ(Field(config, 260), work / "./m/");
  EXPECT_EQ(Field(config, 746), root + "echomail/in/unsecure/");
  EXPECT_EQ(ReadFileOrFail(work / "reldata/prompts.dat"), "prompts");
}

// A data file the archive did not bring ends the update without a failure (the package can be
// configured later): the files before it are updated, those after it are placed as the archive holds
// them, and check then finds every data file as the run would put it. One that is there but cannot
// be read (an injected read error) ends the install with its own message and status 1, and the cause
// on standard error.
TEST_F(AutoInstallTest, AFailedDataFileUpdateEndsWithStatusOne) {
  const std::string root = work / "bbs";
  const std::string failedTail = "\nUpdating data files...\nUnable to update data files\n";
  // Each data file, and the field of its first record the update writes.
  const struct {
    std::string path;
    std::size_t field;
    std::string value;
  } dataFiles[] = {
      {"tavrin.dat", 17, root + "/"},
      {"data/mbases.dat", 179, root + "/msgs/"},
      {"data/fbases.dat", 424, root + "/files/general/"},
  };
  const struct {
    std::string missing;
    std::set<std::string> updated;
  } cases[] = {
      {"tavrin.dat", {}},
      {"mbases.dat", {"tavrin.dat"}},
      {"fbases.dat", {"tavrin.dat", "data/mbases.dat"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("without " + c.missing);
    ASSERT_EQ(std::system(("rm -rf '" + root + "'").c_str()), 0);
    std::vector<FixtureEntry> entries = Package();
    std::erase_if(entries, [&](const FixtureEntry& e) { return e.name == c.missing; });
    WriteTestArchive(work / "install_data.tav", entries);
    const ProgramResult r = Auto({root});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, SuccessOutput(root + "/"));
    EXPECT_EQ(r.err, "");
    for (const auto& file : dataFiles) {
      if (file.path.ends_with(c.missing)) continue;
      const std::string name = file.path.substr(file.path.find('/') + 1);
      const auto archived =
          std::find_if(entries.begin(), entries.end(), [&](const FixtureEntry& e) { return e.name == name; });
      ASSERT_NE(archived, entries.end());
      const std::string placed = ReadFileOrFail(root + "/" + file.path);
      if (c.updated.count(file.path) != 0) {
        EXPECT_EQ(Field(placed, file.field), file.value) << file.path << " is updated";
      } else {
        EXPECT_EQ(placed, archived->data) << file.path << " is as the archive holds it";
      }
    }
    // Over that installation, check finds the data files as the run leaves them: the same.
    const ProgramResult checked = Auto({root, "overwrite", "check"});
    EXPECT_EQ(checked.status, 0) << checked.err;
    EXPECT_NE(checked.out.find("\nNew files: 0, replaced: 0, unchanged: "), std::string::npos) << checked.out;
  }

  if (::access("/usr/bin/strace", X_OK) != 0) GTEST_SKIP() << "strace is not installed";
  // Over the installation of the last case, which has no fbases.dat.
  WriteTestArchive(work / "install_data.tav", Package());
  const std::string config = root + "/tavrin.dat";
  // Gone, so that the archive's copy is placed without keeping an old one (which reads it too).
  ASSERT_EQ(::unlink(config.c_str()), 0);
  // Only the reads of that one file fail. (A sanitized program cannot look for leaks under a tracer.)
  const ProgramResult r = RunProgramWith({.env = {"ASAN_OPTIONS=detect_leaks=0"}}, "/usr/bin/strace",
                                         {"-f", "-o", "/dev/null", "-P", config, "-e", "trace=read,pread64", "-e",
                                          "inject=read,pread64:error=EIO", InstallBinary(), "auto", root, "overwrite"},
                                         work.Path());
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.out.ends_with(failedTail + "Run undone: the tree is as it was before the run\n")) << r.out;
  EXPECT_EQ(r.err, "install: " + config + ": Input/output error\n");
  EXPECT_FALSE(FileExists(config)) << "undone: the archive's copy placed by the run is gone, as before it";
  EXPECT_EQ(Field(ReadFileOrFail(root + "/data/mbases.dat"), 179), root + "/msgs/") << "as before the run";
}

// A read-only tavrin.dat in a writable directory is replaced by the archive's copy, which keeps its
// mode, and then configured all the same: the update replaces files instead of writing into them.
// Root may write whatever the mode bits say, so another user runs it.
TEST_F(AutoInstallTest, AReadOnlyTavrinDatIsStillConfigured) {
  ASSERT_EQ(::chmod(work.Path().c_str(), 0777), 0);
  const std::string root = work / "bbs";
  const auto run = [&](const std::vector<std::string>& args) {
    return ::geteuid() == 0 ? RunProgramAs(65534, 65534, InstallBinary(), args, work.Path())
                            : RunProgram(InstallBinary(), args, work.Path());
  };
  ASSERT_EQ(run({"auto", root}).status, 0);
  ASSERT_EQ(::chmod((root + "/tavrin.dat").c_str(), 0444), 0);
  const ProgramResult r = run({"auto", root, "overwrite", "msgs=" + work / "bbs/other"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(WithoutKeptLine(r.out), SuccessOutput(root + "/"));
  const std::string config = ReadFileOrFail(root + "/tavrin.dat");
  EXPECT_EQ(Field(config, 17), root + "/");
  EXPECT_EQ(Field(config, 260), root + "/other/");
  struct stat st {};
  ASSERT_EQ(::stat((root + "/tavrin.dat").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0444u);
}

// Release documents that are no regular file count as missing: a pipe is not waited on, a link to
// /dev/zero is not copied without end. The install completes.
TEST_F(AutoInstallTest, DocumentsThatAreNoRegularFilesAreSkipped) {
  ASSERT_EQ(::mkfifo((work / "whatsnew.txt").c_str(), 0644), 0);
  ASSERT_EQ(::symlink("/dev/zero", (work / "upgrade.txt").c_str()), 0);
  WriteFileOrFail(work / "unix.install.txt", "notes\n");
  const std::string root = work / "bbs";
  const ProgramResult r = RunProgramWith({.timeoutMs = 30000}, InstallBinary(), {"auto", root}, work.Path());
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, SuccessOutput(root + "/"));
  EXPECT_EQ(r.err, "install: whatsnew.txt: not a regular file\ninstall: upgrade.txt: not a regular file\n");
  EXPECT_FALSE(FileExists(root + "/docs/whatsnew.txt"));
  EXPECT_FALSE(FileExists(root + "/docs/upgrade.txt"));
  EXPECT_EQ(ReadFileOrFail(root + "/docs/unix.install.txt"), "notes\n");
}

// Two installs into one root at once: a directory the other one has just made is there, as it
// should be. The fault shim makes every mkdir(2) find its directory made a moment before.
TEST_F(AutoInstallTest, DirectoriesMadeMeanwhileByAnotherInstallAreAccepted) {
  const std::string root = work / "bbs";
  const ProgramResult r =
      RunProgramWith({.env = FaultShimEnv("mkdir_race")}, InstallBinary(), {"auto", root}, work.Path());
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, SuccessOutput(root + "/"));
  EXPECT_EQ(ReadFileOrFail(root + "/themes/default/theme.ini"), "[General]\n");
}

// The working directory, where the commands look for their archive, for the length of a test.
class WorkingDirectory {
 public:
  explicit WorkingDirectory(const std::string& dir) {
    char saved[4096];
    if (::getcwd(saved, sizeof saved) != nullptr) saved_ = saved;
    EXPECT_EQ(::chdir(dir.c_str()), 0) << dir;
  }
  ~WorkingDirectory() { EXPECT_EQ(::chdir(saved_.c_str()), 0) << saved_; }

 private:
  std::string saved_;
};

// The command returns its status instead of ending the process, so that it runs in the test's own.
TEST_F(AutoInstallTest, InProcessAFailedStepReturnsStatusOne) {
  const std::string root = work / "bbs";
  WorkingDirectory cwd(work.Path());
  CapturedStdout err(2);
  CapturedStdout out;
  WriteFileOrFail(work / "install_data.tav", TestArchiveBytes(Package()) + "x");
  EXPECT_EQ(AutoInstall({"auto", root}), 1);
  EXPECT_EQ(out.Bytes(), kHeading + std::string("Base directory: ") + root + "/\n\nUnable to find install_data.tav\n");
  EXPECT_EQ(err.Bytes(), "install: install_data.tav: damaged archive\n");

  WriteTestArchive(work / "install_data.tav", Package());
  EXPECT_EQ(AutoInstall({"auto", root, "overwrite"}), 0);
  EXPECT_EQ(out.Bytes(), SuccessOutput(root + "/"));
  EXPECT_EQ(ReadFileOrFail(root + "/tavsrv"), "#!/bin/sh\necho server\n");
}

// Every directory must fit its 80-character field with its final separator, the derived ones too
// (the longest go 21 characters below the root): one that does not is refused, by name, before
// anything is created. One that just fits is stored whole.
TEST_F(AutoInstallTest, DirectoriesThatDoNotFitTheirFieldsAreRefused) {
  const std::size_t base = work.Path().size() + 1;  // the root's name starts here
  const auto name = [&](std::size_t rootLength) { return std::string(rootLength - base - 1, 'r'); };
  const std::string fits = work / name(59);                         // with "/echomail/in/unsecure/": 80
  const std::string over = work / name(60);                         // 81
  const std::string longData = work / std::string(80 - base, 'd');  // with its separator: 81
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::string shownRoot;
    std::string refused;  // empty: the install runs
  } cases[] = {
      {"a root whose unsecure echomail directory does not fit", {over}, over + "/", over + "/echomail/in/unsecure/"},
      {"a long data option", {fits, "data=" + longData}, fits + "/", longData + "/"},
      {"a relative root that is long once made absolute", {name(60)}, over + "/", over + "/echomail/in/unsecure/"},
      {"a root of more than 80 characters",
       {over + std::string(30, 'x')},
       over + std::string(30, 'x') + "/",
       over + std::string(30, 'x') + "/"},
      {"a root that just fits", {fits}, fits + "/", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ProgramResult r = Auto(c.args);
    const std::string start = kHeading + std::string("Base directory: ") + c.shownRoot + "\n\n";
    if (!c.refused.empty()) {
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.out, start + "Directory name too long (80 characters at most): " + c.refused + "\n");
      EXPECT_EQ(r.err, "install: " + c.refused + ": longer than the 80 characters a directory field holds (" +
                           std::to_string(c.refused.size()) + ")\n");
      EXPECT_EQ(ListTree(work.Path()), "install_data.tav\n") << "nothing created";
      continue;
    }
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, SuccessOutput(c.shownRoot));
    const std::string config = ReadFileOrFail(c.shownRoot + "tavrin.dat");
    EXPECT_EQ(Field(config, 746), fits + "/echomail/in/unsecure/");
    EXPECT_EQ(Field(config, 746).size(), 80u);
  }
}

}  // namespace

namespace {

// A directory whose name ends in a backslash: the backslash is part of its name, and what the data
// files record is where the files went, for the root and for data= and theme= alike. replace
// refuses a recorded data directory ending in a backslash: whether the package looks for files in
// it or beside it cannot be told.
TEST_F(AutoInstallTest, ADirectoryEndingInABackslashIsRecordedWhereTheFilesWent) {
  const std::string root = work / "r\\";
  const std::string data = work / "d\\";
  const std::string theme = work / "t\\";
  const ProgramResult r = Auto({root, "data=" + data, "theme=" + theme});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const std::string config = ReadFileOrFail(root + "/tavrin.dat");
  const struct {
    std::size_t field;
    std::string recorded;
    const char* file;  // a file the install put there
  } cases[] = {
      {17, root + "/", "tavsrv"},
      {98, data + "/", "prompts.dat"},
      {341, theme + "/", "default/theme.ini"},
      {584, root + "/semaphore/", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.recorded);
    EXPECT_EQ(Field(config, c.field), c.recorded);
    struct stat st {};
    EXPECT_EQ(::stat((c.recorded + c.file).c_str(), &st), 0);
  }

  // A tavrin.dat that records such a data directory without the final '/' (replace's own argument
  // takes a backslash for a separator, so another installation records it).
  const std::string plain = work / "plain";
  ASSERT_EQ(Auto({plain}).status, 0);
  std::string unended = ReadFileOrFail(plain + "/tavrin.dat");
  unended[98] = static_cast<char>(data.size());
  unended.replace(99, data.size(), data);
  WriteFileOrFail(plain + "/tavrin.dat", unended);
  const ProgramResult replaced = RunProgram(InstallBinary(), {"replace", plain}, work.Path());
  EXPECT_EQ(replaced.status, 1);
  EXPECT_EQ(replaced.err,
            "install: " + plain + "/tavrin.dat: records a data directory ending in a backslash (" + data + ")\n");
  EXPECT_FALSE(FileExists(work / "d\\prompts.dat"));
}

}  // namespace

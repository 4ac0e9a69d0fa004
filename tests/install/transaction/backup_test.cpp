// Installing over an installation keeps what the operator changed: auto with overwrite and replace
// keep every file they replace with other content in ROOT/backup/<time of the run>/, at its path
// below the root (a directory given outside the root by its option's name), and nothing when the
// content is unchanged. A file that cannot be kept is not replaced.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/harness/archive_fixture.h"
#include "tests/harness/run_folders.h"
#include "tests/harness/run_program.h"
#include "tests/harness/temp_dir.h"

namespace {

// The String[80] at `at` of a data file.
std::string Field(const std::string& data, std::size_t at) {
  return data.substr(at + 1, static_cast<unsigned char>(data[at]));
}

class BackupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteTestArchive(work / "install_data.tav", ReleasePackage());
    ASSERT_EQ(Run({"auto", root}).status, 0);
    installed_ = RunFolderNames(root);
    ASSERT_EQ(installed_.size(), 1u) << "the fresh install's folder, with its journal";
  }

  ProgramResult Run(const std::vector<std::string>& args) { return RunProgram(InstallBinary(), args, work.Path()); }

  // The folder of the newest run after the fresh install, with its final '/'; empty when there is none.
  std::string BackupDir() const {
    std::vector<std::string> runs = RunFolderNames(root);
    std::erase(runs, installed_[0]);
    return runs.empty() ? std::string() : root + "/backup/" + runs.back() + "/";
  }

  std::vector<std::string> installed_;
  TempDir work;
  const std::string root = work / "bbs";
};

// The operator's changes, each put back from the backup byte for byte: the configuration and the
// base lists (which the update rewrote after the archive's copies replaced them), a display file, a
// customised prompts.dat; files the operator left alone are not kept, nor the operator's own files.
TEST_F(BackupTest, ChangedFilesAreKeptAndUnchangedOnesAreNot) {
  std::string config = ReadFileOrFail(root + "/tavrin.dat");
  config.replace(600, 12, "My Own BBS!!");
  const struct {
    const char* path;  // below the root
    std::string changed;
  } changes[] = {
      {"tavrin.dat", config},
      {"data/mbases.dat", std::string(768, 'M')},
      {"data/fbases.dat", std::string(640, 'F')},
      {"themes/default/text/logon.ans", "the operator's logon screen"},
      {"themes/default/theme.ini", "[General]\ncolour=blue\n"},
      {"data/prompts.dat", "customised prompts"},
  };
  for (const auto& c : changes) WriteFileOrFail(root + "/" + c.path, c.changed);
  WriteFileOrFail(root + "/own.txt", "the operator's own file");

  const ProgramResult r = Run({"auto", root, "overwrite"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string backup = BackupDir();
  ASSERT_FALSE(backup.empty());
  EXPECT_EQ(ListTree(backup),
            "data/\ndata/fbases.dat\ndata/mbases.dat\ndata/prompts.dat\njournal\ntavrin.dat\nthemes/\nthemes/default/\n"
            "themes/default/text/\nthemes/default/text/logon.ans\nthemes/default/theme.ini\n");
  for (const auto& c : changes) {
    EXPECT_EQ(ReadFileOrFail(backup + c.path), c.changed) << c.path << " comes back byte for byte";
  }
  EXPECT_EQ(ReadFileOrFail(root + "/themes/default/text/logon.ans"), "\x1b[1mhello") << "the release's file";
  EXPECT_EQ(Field(ReadFileOrFail(root + "/tavrin.dat"), 17), root + "/") << "and configured";
  EXPECT_EQ(ReadFileOrFail(root + "/own.txt"), "the operator's own file");

  // Run again: everything is as the release makes it, so nothing more is kept.
  ASSERT_EQ(Run({"auto", root, "overwrite"}).status, 0);
  EXPECT_EQ(BackupDir(), backup) << "no second backup directory";
}

TEST_F(BackupTest, RerunningTheSameReleaseKeepsNothing) {
  for (int run = 1; run <= 2; ++run) {
    const ProgramResult r = Run({"auto", root, "overwrite"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(RunFolderNames(root), installed_) << "run " << run << ": a run that changed nothing leaves no folder";
  }
  // Replace of the same release replaces nothing that differs either.
  EXPECT_EQ(Run({"replace", root}).status, 0);
  EXPECT_EQ(RunFolderNames(root), installed_);
}

// replace keeps the programs and prompts.dat it replaces; the data directory given outside the root
// gets a folder of its own, named by its option.
TEST_F(BackupTest, ReplaceKeepsWhatItReplaces) {
  const std::string data = work / "elsewhere";
  ASSERT_EQ(Run({"auto", work / "other", "data=" + data}).status, 0);
  WriteFileOrFail(data + "/prompts.dat", "customised prompts");
  WriteFileOrFail(work / "other/tavsrv", "a program the operator patched");
  const ProgramResult r = Run({"replace", work / "other"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string other = work / "other";
  const std::vector<std::string> runs = RunFolderNames(other);
  ASSERT_EQ(runs.size(), 2u) << "the install's and the replace's";
  const std::string stamp = runs[1] + "/";
  EXPECT_EQ(ListTree(other + "/backup/" + stamp), "data=/\ndata=/prompts.dat\njournal\ntavsrv\n");
  EXPECT_EQ(ReadFileOrFail(other + "/backup/" + stamp + "data=/prompts.dat"), "customised prompts");
  EXPECT_EQ(ReadFileOrFail(other + "/backup/" + stamp + "tavsrv"), "a program the operator patched");
  EXPECT_EQ(ReadFileOrFail(data + "/prompts.dat"), "prompts");
}

// However many files an install over a tree replaces, it keeps them all with a few descriptors: here
// 600 changed display files, with at most 64 descriptors open.
TEST_F(BackupTest, ManyReplacedFilesAreKeptWithinAFewDescriptors) {
  std::vector<FixtureEntry> package = ReleasePackage();
  for (int i = 0; i < 600; ++i) package.push_back({"screen" + std::to_string(i) + ".ans", "new", "TEXT"});
  WriteTestArchive(work / "install_data.tav", package);
  ASSERT_EQ(Run({"auto", root, "overwrite"}).status, 0);
  for (int i = 0; i < 600; ++i) {
    WriteFileOrFail(root + "/themes/default/text/screen" + std::to_string(i) + ".ans", "changed");
  }
  const ProgramResult r =
      RunProgramWith({.openFilesLimit = 64}, InstallBinary(), {"auto", root, "overwrite"}, work.Path());
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string backup = BackupDir();
  for (int i = 0; i < 600; ++i) {
    EXPECT_EQ(ReadFileOrFail(backup + "themes/default/text/screen" + std::to_string(i) + ".ans"), "changed") << i;
  }
}

// Where the backup cannot be made (a file stands where its directory belongs), a changed file is not
// replaced: its entry fails, and the run with it (status 1); the file is as the operator left it.
TEST_F(BackupTest, AFileThatCannotBeKeptIsNotReplaced) {
  ASSERT_EQ(std::system(("rm -r '" + root + "/backup'").c_str()), 0);
  WriteFileOrFail(root + "/backup", "a file where the backup directory belongs");
  WriteFileOrFail(root + "/tavsrv", "a program the operator patched");
  const std::string before = TreeSnapshot(root);
  // Found before anything changes: the tree stays exactly as it was.
  ProgramResult r = Run({"auto", root, "overwrite"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.out.ends_with("\n\nUnable to create: " + root + "/backup\n")) << r.out;
  EXPECT_EQ(r.out.find("Extracting:"), std::string::npos) << r.out;
  EXPECT_EQ(r.err, "install: " + root + "/backup: not a directory\n");
  EXPECT_EQ(TreeSnapshot(root), before);

  r = Run({"replace", root});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "\nSearching \"" + root + "/\" for files to replace...\n\nUnable to create: " + root + "/backup\n");
  EXPECT_EQ(r.err, "install: " + root + "/backup: not a directory\n");
  EXPECT_EQ(TreeSnapshot(root), before);
}

}  // namespace

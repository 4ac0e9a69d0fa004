// The release directory's own files while a run reads them: the archive and the release documents are
// never written over by an entry of the same name; the run reads the one archive it opened, whatever is
// renamed over it meanwhile; and a release document that grows or shrinks while it is copied is copied
// at the size it had when it was opened, or not at all. The moments are made exact with the fault shim.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "tests/harness/archive_fixture.h"
#include "tests/harness/fault_shim.h"
#include "tests/harness/list_line.h"
#include "tests/harness/run_program.h"
#include "tests/harness/sentinel_dir.h"
#include "tests/harness/temp_dir.h"

namespace {

constexpr int kRunLimitMs = 30000;
const std::string kExtractFailed = "\nExtracting: Root files\nUnable to extract file (disk full or access denied?)\n";

class ReleaseFilesTest : public ::testing::Test {
 protected:
  ProgramResult Run(const std::vector<std::string>& args, std::vector<std::string> env = {}) {
    const RunOptions options{.env = std::move(env), .timeoutMs = kRunLimitMs};
    const ProgramResult r = RunProgramWith(options, InstallBinary(), args, work.Path());
    EXPECT_FALSE(r.timedOut);
    return r;
  }

  TempDir work;
  const std::string archive = work / "install_data.tav";
};

// An entry named like the archive, or like a release document, installed into the release directory
// itself (auto with the release directory as its root): neither is written. The archive's namesake
// fails the run; a release document's is passed over, since the release's own document is the one
// the run places (copied onto itself), and the run completes.
TEST_F(ReleaseFilesTest, AutoIntoTheReleaseDirectoryWritesNeitherTheArchiveNorADocument) {
  struct Case {
    std::string entry;
    std::string reason;  // empty: the run completes
  };
  const Case cases[] = {
      {"install_data.tav", "is the archive being read, not written"},
      {"whatsnew.txt", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry);
    std::vector<FixtureEntry> package = ReleasePackage();
    package.insert(package.begin() + 1, {c.entry, "an entry that would replace the release's own " + c.entry, "ROOT"});
    WriteTestArchive(archive, package);
    const std::string archiveBytes = ReadFileOrFail(archive);
    WriteFileOrFail(work / "whatsnew.txt", "the release's news\n");
    const ProgramResult r = Run({"auto", work.Path(), "overwrite"});
    if (c.reason.empty()) {
      EXPECT_EQ(r.status, 0) << r.out << r.err;
      EXPECT_TRUE(r.out.ends_with("Installation complete\n")) << r.out;
      EXPECT_EQ(r.err, "");
    } else {
      EXPECT_EQ(r.status, 1);
      EXPECT_TRUE(r.out.ends_with(kExtractFailed + "Run undone: the tree is as it was before the run\n")) << r.out;
      EXPECT_EQ(r.err, "install: " + work.Path() + "/" + c.entry + ": " + c.reason + "\n");
    }
    EXPECT_EQ(ReadFileOrFail(archive), archiveBytes);
    EXPECT_EQ(ReadFileOrFail(work / "whatsnew.txt"), "the release's news\n");
  }
}

// A release unpacked into the tree's own docs/ and run from there: the documentation section's
// whatsnew.txt would land on the release's own document. The run completes, docs/ holds the
// release's document, and the archive is not written.
TEST_F(ReleaseFilesTest, AutoOverwriteRunFromTheTreesOwnDocsCompletes) {
  const std::string root = work / "bbs";
  std::vector<FixtureEntry> package = ReleasePackage();
  package.push_back({"whatsnew.txt", "the archive's copy of the news", "DOCS"});
  WriteTestArchive(archive, package);
  ASSERT_EQ(Run({"auto", root}).status, 0);
  const std::string docs = root + "/docs";
  ASSERT_EQ(::rename(archive.c_str(), (docs + "/install_data.tav").c_str()), 0);
  WriteFileOrFail(docs + "/whatsnew.txt", "the release's news\n");
  const std::string archiveBytes = ReadFileOrFail(docs + "/install_data.tav");
  const ProgramResult r = RunProgram(InstallBinary(), {"auto", root, "overwrite"}, docs);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(r.out.ends_with("Installation complete\n")) << r.out;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(ReadFileOrFail(docs + "/whatsnew.txt"), "the release's news\n");
  EXPECT_EQ(ReadFileOrFail(docs + "/install_data.tav"), archiveBytes);
}

// extract into the release directory: the archive's namesake fails, the other entries are written.
TEST_F(ReleaseFilesTest, ExtractIntoTheReleaseDirectoryDoesNotWriteTheArchive) {
  WriteTestArchive(archive, {{"before.txt", "before", "ROOT"},
                             {"install_data.tav", "not an archive", "ROOT"},
                             {"after.txt", "after", "DOCS"}});
  const std::string archiveBytes = ReadFileOrFail(archive);
  for (const std::string dir : {".", ""}) {
    SCOPED_TRACE("extract into '" + dir + "'");
    const std::string shown = dir.empty() ? "" : dir + "/";
    const ProgramResult r =
        Run(dir.empty() ? std::vector<std::string>{"extract", "*"} : std::vector<std::string>{"extract", "*", dir});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "\nExtracting Mask: \"*\" to \"" + shown + "\"\n\n" +
                         ExpectedListLine("Extracting: ", shown + "before.txt", "OK") +
                         ExpectedListLine("Extracting: ", shown + "install_data.tav", "ERROR") + kExpectedEntryError +
                         ExpectedListLine("Extracting: ", shown + "after.txt", "OK") + "\nOperations complete\n");
    EXPECT_EQ(r.err, "install: " + shown + "install_data.tav: is the archive being read, not written\n");
    EXPECT_EQ(ReadFileOrFail(archive), archiveBytes);
    EXPECT_EQ(ReadFileOrFail(work / "after.txt"), "after");
  }
}

// Another archive renamed over install_data.tav while the run goes on, at the first file of a section:
// the run installs the tree of the archive it opened, exactly, never a mixture of the two.
TEST_F(ReleaseFilesTest, AnArchiveRenamedOverDuringTheRunIsNotRead) {
  const std::vector<FixtureEntry> first = ReleasePackage();
  std::vector<FixtureEntry> second = first;
  for (FixtureEntry& entry : second) {
    if (entry.name != "tavrin.dat") entry.data = "from the other archive: " + entry.data;
  }
  second.push_back({"extra.txt", "only in the other archive", "TEXT"});
  const std::string root = work / "bbs";
  WriteTestArchive(archive, first);
  ASSERT_EQ(Run({"auto", root}).status, 0);
  const std::string reference = TreeSnapshot(root, "backup");

  // The first file of the root files, of the display files, of the documentation.
  for (const std::string at : {"/.", "/themes/default/text/.", "/docs/."}) {
    SCOPED_TRACE("renamed over at the open of " + root + at);
    ASSERT_EQ(std::system(("rm -rf '" + root + "'").c_str()), 0);
    WriteTestArchive(archive, first);
    WriteTestArchive(work / "other.tav", second);
    const ProgramResult r =
        Run({"auto", root}, FaultShimEnv("", {"FAULT_SHIM_RENAME_AT=" + root + at,
                                              "FAULT_SHIM_RENAME=" + (work / "other.tav") + ":" + archive}));
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(TreeSnapshot(root, "backup") == reference);
    // Not vacuous: the other archive did take the name during the run.
    EXPECT_FALSE(FileExists(work / "other.tav"));
    EXPECT_EQ(ReadFileOrFail(archive), TestArchiveBytes(second));
  }
}

// A release document that a writer grows or cuts while the run copies it into docs/ (right after the
// copy's first read): grown, the copy holds the size seen at the open; cut, the copy fails and the
// previous docs/ file stays.
TEST_F(ReleaseFilesTest, ADocumentChangingDuringItsCopy) {
  WriteTestArchive(archive, ReleasePackage());
  const std::string root = work / "bbs";
  const std::string document = work / "whatsnew.txt";
  const std::string copy = root + "/docs/whatsnew.txt";
  const std::string news = PatternData(100 * 1024, 5);
  WriteFileOrFail(document, news);
  ASSERT_EQ(Run({"auto", root}).status, 0);

  struct Case {
    const char* what;
    long long sizeAfterFirstRead;
    bool copied;
  };
  for (const Case c : {Case{"grows", 8 << 20, true}, Case{"shrinks", 40000, false}}) {
    SCOPED_TRACE(std::string("the document ") + c.what);
    WriteFileOrFail(document, news);
    WriteFileOrFail(copy, "the previous copy\n");
    const ProgramResult r =
        Run({"auto", root, "overwrite"},
            FaultShimEnv("", {"FAULT_SHIM_RESIZE=" + document + ":" + std::to_string(c.sizeAfterFirstRead)}));
    struct stat st {};
    ASSERT_EQ(::stat(document.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, c.sizeAfterFirstRead) << "the document was not changed during the copy";
    if (c.copied) {
      EXPECT_EQ(r.status, 0) << r.out << r.err;
      EXPECT_EQ(r.err, "");
      EXPECT_EQ(ReadFileOrFail(copy), news);
    } else {
      // The copies are a convenience: the install goes on and succeeds, and says what it could not copy.
      EXPECT_EQ(r.status, 0) << r.out << r.err;
      EXPECT_EQ(r.err, "install: whatsnew.txt: changed while it was copied\n");
      EXPECT_EQ(ReadFileOrFail(copy), "the previous copy\n");
    }
    EXPECT_EQ(HiddenTemporariesBelow(root), "");
  }
}

}  // namespace

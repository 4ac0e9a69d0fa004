// The data file update: fields at their offsets, every other byte kept, the first failure ending it.
#include "install/run/data_files.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

#include "support/files.h"

#include "install/plan/install_dirs.h"
#include "tests/harness/planted_file.h"
#include "tests/harness/temp_dir.h"
#include "tests/install/plan/dirs_fixture.h"

namespace {

// Bytes that differ from their neighbours, so that a byte written in the wrong place shows.
std::string Pattern(std::size_t size, unsigned seed) {
  std::string out(size, '\0');
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<char>((i * 31 + seed * 7 + 5) & 0xFF);
  return out;
}

// The String[80] field at `at` as the update writes it: length byte, text, old bytes after it.
void ExpectField(std::string& expected, std::size_t at, const std::string& text) {
  expected[at] = static_cast<char>(text.size());
  expected.replace(at + 1, text.size(), text);
}

// The name field of a file base record: a length byte and the name.
std::string FileBaseRecord(const std::string& name, unsigned seed) {
  std::string record = Pattern(kFileBaseRecordSize, seed);
  record[kFileBaseNameOffset] = static_cast<char>(name.size());
  record.replace(kFileBaseNameOffset + 1, name.size(), name);
  return record;
}

class UpdateDataFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root = dir / "bbs/";
    chosen = DefaultDirsUnder(root);
    ASSERT_EQ(::mkdir(root.c_str(), 0777), 0);
    ASSERT_EQ(::mkdir((root + "data").c_str(), 0777), 0);
  }

  std::string ExpectedConfig(std::string config, char utf8) const {
    config[0] = static_cast<char>(kInstallerVersion.size());
    config.replace(1, kInstallerVersion.size(), kInstallerVersion);
    config.replace(9, 4, std::string(4, '\0'));
    const ChosenDirs& d = chosen;
    ExpectField(config, 17, d.RootDir);
    ExpectField(config, 98, d.DataDir);
    ExpectField(config, 179, d.LogsDir);
    ExpectField(config, 260, d.MsgBaseDir);
    ExpectField(config, 341, d.ThemeDir);
    ExpectField(config, 584, d.RootDir + "semaphore/");
    ExpectField(config, 665, d.RootDir + "echomail/in/");
    ExpectField(config, 746, d.RootDir + "echomail/in/unsecure/");
    ExpectField(config, 827, d.RootDir + "echomail/out/primary/");
    config[1247] = utf8;
    ExpectField(config, 4974, d.RootDir + "localqwk/");
    ExpectField(config, 5055, d.RootDir + "localqwk/");
    return config;
  }

  // Runs the update on the root and its data/ directory; the failure, if any.
  Failure Update(Utf8Console utf8) const {
    Directory rootDir, dataDir;
    if (Failure f = OpenNamedDir(root, rootDir); f) return f;
    if (Failure f = OpenNamedDir(root + "data/", dataDir); f) return f;
    FileWrites writes;
    return UpdateDataFiles(rootDir, dataDir, InstallPlan(chosen), utf8, writes);
  }

  TempDir dir;
  std::string root;
  ChosenDirs chosen;
};

TEST_F(UpdateDataFilesTest, WritesEveryFieldAndKeepsEveryOtherByte) {
  // Longer than one record: only the first 8192 bytes are rewritten.
  const std::string config = Pattern(9000, 1);
  const std::string bases = Pattern(2000, 2);  // two whole message base records and 464 bytes
  const std::string files = FileBaseRecord("general", 3) + FileBaseRecord("uploads", 4) + "tail";
  WriteFileOrFail(root + "tavrin.dat", config);
  WriteFileOrFail(root + "data/mbases.dat", bases);
  WriteFileOrFail(root + "data/fbases.dat", files);

  for (const Utf8Console utf8 : {Utf8Console::kYes, Utf8Console::kNo}) {
    const Failure failure = Update(utf8);
    ASSERT_FALSE(failure) << failure.path;
    EXPECT_EQ(ReadFileOrFail(root + "tavrin.dat"), ExpectedConfig(config, utf8 == Utf8Console::kYes ? 1 : 0));
  }

  std::string expectedBases = bases;
  ExpectField(expectedBases, 179, root + "msgs/");
  ExpectField(expectedBases, 768 + 179, root + "msgs/");
  EXPECT_EQ(ReadFileOrFail(root + "data/mbases.dat"), expectedBases);

  std::string expectedFiles = files;
  ExpectField(expectedFiles, 424, root + "files/general/");
  ExpectField(expectedFiles, 640 + 424, root + "files/uploads/");
  EXPECT_EQ(ReadFileOrFail(root + "data/fbases.dat"), expectedFiles);
}

TEST_F(UpdateDataFilesTest, ShorterTextLeavesTheFieldsOldBytesBehindIt) {
  std::string config(8192, '\0');
  const std::string old = "/a/very/long/old/path";  // 21 characters
  config[179] = static_cast<char>(old.size());
  config.replace(180, old.size(), old);
  WriteFileOrFail(root + "tavrin.dat", config);
  WriteFileOrFail(root + "data/mbases.dat", "");
  WriteFileOrFail(root + "data/fbases.dat", "");
  chosen.LogsDir = "/a/";
  const Failure failure = Update(Utf8Console::kNo);
  ASSERT_FALSE(failure) << failure.path;
  const std::string after = ReadFileOrFail(root + "tavrin.dat");
  EXPECT_EQ(after[179], 3);
  EXPECT_EQ(after.substr(180, 21), "/a/" + old.substr(3));
}

TEST_F(UpdateDataFilesTest, LongPathsAreCutTo80) {
  WriteFileOrFail(root + "tavrin.dat", Pattern(8192, 5));
  const std::string longName(100, 'n');
  WriteFileOrFail(root + "data/fbases.dat", FileBaseRecord(longName, 6));
  WriteFileOrFail(root + "data/mbases.dat", "");
  const Failure failure = Update(Utf8Console::kYes);
  ASSERT_FALSE(failure) << failure.path;
  const std::string files = ReadFileOrFail(root + "data/fbases.dat");
  EXPECT_EQ(static_cast<unsigned char>(files[424]), 80);
  EXPECT_EQ(files.substr(425, 80), (root + "files/" + longName + "/").substr(0, 80));
}

TEST_F(UpdateDataFilesTest, FirstFailureEndsTheUpdate) {
  const std::string bases = Pattern(768, 7);
  const std::string files = FileBaseRecord("general", 8);
  struct Case {
    const char* what;
    std::string config;  // empty: no tavrin.dat at all
    bool withBases;
    int error;
    const char* failedFile;
    bool basesChanged, filesChanged;
  } cases[] = {
      // A missing file ends the update without a failure: the package can be configured later.
      {"no tavrin.dat", "", true, 0, "", false, false},
      {"tavrin.dat shorter than a record", Pattern(8191, 9), true, kShortConfigRecord, "tavrin.dat", false, false},
      {"no mbases.dat", Pattern(8192, 9), false, 0, "", false, false},
      {"all present", Pattern(8192, 9), true, 0, "", true, true},
  };
  for (const Case& c : cases) {
    ::unlink((root + "tavrin.dat").c_str());
    ::unlink((root + "data/mbases.dat").c_str());
    if (!c.config.empty()) WriteFileOrFail(root + "tavrin.dat", c.config);
    if (c.withBases) WriteFileOrFail(root + "data/mbases.dat", bases);
    WriteFileOrFail(root + "data/fbases.dat", files);
    const Failure failure = Update(Utf8Console::kYes);
    EXPECT_EQ(failure.code, c.error) << c.what;
    EXPECT_EQ(failure.path, c.error == 0 ? "" : root + c.failedFile) << c.what;
    if (c.config.size() == 8192) {
      EXPECT_EQ(ReadFileOrFail(root + "tavrin.dat"), ExpectedConfig(c.config, 1)) << c.what;
    } else if (!c.config.empty()) {
      EXPECT_EQ(ReadFileOrFail(root + "tavrin.dat"), c.config) << c.what;
    }
    if (c.withBases) {
      EXPECT_EQ(ReadFileOrFail(root + "data/mbases.dat") != bases, c.basesChanged) << c.what;
    }
    EXPECT_EQ(ReadFileOrFail(root + "data/fbases.dat") != files, c.filesChanged) << c.what;
  }
}

// The new files keep what the old ones had: mode bits (a read-only tavrin.dat stays read-only and
// is still updated), owner, and a single link; a file without a whole record is not even rewritten.
TEST_F(UpdateDataFilesTest, ReplacedFilesKeepModeAndOwner) {
  WriteFileOrFail(root + "tavrin.dat", Pattern(8192, 1));
  WriteFileOrFail(root + "data/mbases.dat", Pattern(100, 2));  // less than one record
  WriteFileOrFail(root + "data/fbases.dat", FileBaseRecord("general", 3));
  ASSERT_EQ(::chmod((root + "tavrin.dat").c_str(), 0444), 0);
  ASSERT_EQ(::chmod((root + "data/fbases.dat").c_str(), 0640), 0);
  const bool rootUser = ::geteuid() == 0;
  if (rootUser) {
    ASSERT_EQ(::chown((root + "data/fbases.dat").c_str(), 65534, 65534), 0);
  }
  struct stat before {};
  ASSERT_EQ(::stat((root + "data/mbases.dat").c_str(), &before), 0);

  const Failure failure = Update(Utf8Console::kYes);
  ASSERT_FALSE(failure) << failure.path;
  struct stat config {
  }, bases{}, files{};
  ASSERT_EQ(::stat((root + "tavrin.dat").c_str(), &config), 0);
  ASSERT_EQ(::stat((root + "data/mbases.dat").c_str(), &bases), 0);
  ASSERT_EQ(::stat((root + "data/fbases.dat").c_str(), &files), 0);
  EXPECT_EQ(config.st_mode & 07777, 0444u);
  EXPECT_EQ(ReadFileOrFail(root + "tavrin.dat"), ExpectedConfig(Pattern(8192, 1), 1));
  EXPECT_EQ(bases.st_ino, before.st_ino) << "nothing to change, nothing rewritten";
  EXPECT_EQ(ReadFileOrFail(root + "data/mbases.dat"), Pattern(100, 2));
  EXPECT_EQ(files.st_mode & 07777, 0640u);
  EXPECT_EQ(files.st_nlink, 1u);
  if (rootUser) {
    EXPECT_EQ(files.st_uid, 65534u);
    EXPECT_EQ(files.st_gid, 65534u);
  }
  EXPECT_EQ(ListTree(root), "data/\ndata/fbases.dat\ndata/mbases.dat\ntavrin.dat\n") << "no file left behind";
}

// Ends the test process should the update wait on something (a pipe) for longer than a test may.
class Watchdog {
 public:
  explicit Watchdog(unsigned seconds) { ::alarm(seconds); }
  ~Watchdog() { ::alarm(0); }
};

// Each data file in turn is something a local user planted in its place: a symbolic link or a hard
// link to a file outside the tree, a pipe, a directory. The update fails at that file, writes nothing
// outside, copies nothing from outside, and leaves the planted thing as it was; the files before it
// are updated and those after it are not.
TEST_F(UpdateDataFilesTest, PlantedLinksAndSpecialFilesFailTheUpdate) {
  const std::string names[] = {"tavrin.dat", "data/mbases.dat", "data/fbases.dat"};
  const std::string contents[] = {Pattern(8192, 1), Pattern(768 * 2, 2), FileBaseRecord("general", 3)};
  const std::string secret = "outside the tree: must be neither changed nor copied\n" + Pattern(9000, 4);
  const struct {
    const char* kind;
    int error;
  } kinds[] = {{"symlink", kSymbolicLink}, {"hardlink", kOtherHardLinks}, {"fifo", kNotRegularFile}, {"dir", EISDIR}};
  Watchdog watchdog(60);
  for (std::size_t planted = 0; planted < 3; ++planted) {
    for (const auto& kind : kinds) {
      SCOPED_TRACE(names[planted] + " as " + kind.kind);
      TempDir outside;
      const std::string sentinel = outside / "sentinel";
      WriteFileOrFail(sentinel, secret);
      for (std::size_t i = 0; i < 3; ++i) {
        if (i != planted) WriteFileOrFail(root + names[i], contents[i]);
      }
      ASSERT_TRUE(PlantAt(root + names[planted], kind.kind, sentinel));

      const Failure failure = Update(Utf8Console::kYes);
      EXPECT_EQ(failure.code, kind.error);
      EXPECT_EQ(failure.path, root + names[planted]);
      EXPECT_EQ(ReadFileOrFail(sentinel), secret);
      EXPECT_EQ(ListTree(outside.Path()), "sentinel\n");
      EXPECT_TRUE(IsPlanted(root + names[planted], kind.kind));
      for (std::size_t i = 0; i < 3; ++i) {
        if (i == planted) continue;
        const std::string now = ReadFileOrFail(root + names[i]);
        EXPECT_EQ(now != contents[i], i < planted) << names[i];
        EXPECT_EQ(now.find("outside the tree"), std::string::npos) << names[i];
      }
      ::rmdir((root + names[planted]).c_str());  // cleared for the next round
      ::unlink((root + names[planted]).c_str());
    }
  }
}

}  // namespace

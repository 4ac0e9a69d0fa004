// The data file update: fields at their offsets, every other byte kept, the first failure ending it.
#include "install/data_files.h"

#include <gtest/gtest.h>

#include "install/install_dirs.h"
#include "tests/harness/temp_dir.h"
#include "tests/install/dirs_fixture.h"

namespace {

// Bytes that differ from their neighbours, so that a byte written in the wrong place shows.
std::string Pattern(std::size_t size, unsigned seed) {
  std::string out(size, '\0');
  // Successive bytes differ by 31 modulo 256, so neighbours never match: seed 1 starts 12, 43, 74.
  // The sequence repeats every 256 bytes, and the seed shifts it so that two files in one test
  // hold different bytes.
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<char>((i * 31 + seed * 7 + 5) & 0xFF);
  return out;
}

// The String[80] field at `at` as the update writes it: length byte, text, old bytes after it.
void ExpectField(std::string& expected, std::size_t at, const std::string& text) {
  // The text is not cut here, so a caller whose path could pass 80 characters must shorten it
  // first. A field spans 81 bytes: at offset 98 the length sits in byte 98 and the text starts at
  // 99.
  expected[at] = static_cast<char>(text.size());
  expected.replace(at + 1, text.size(), text);
}

// The name field of a file base record: a length byte and the name.
std::string FileBaseRecord(const std::string& name, unsigned seed) {
  std::string record = Pattern(kFileBaseRecordSize, seed);
  record[kFileBaseNameOffset] = static_cast<char>(name.size());
  // Replacing as many bytes as are inserted keeps the record at its fixed size. The name has to
  // fit between its offset and the record's end, or the string would grow and shift every later
  // record.
  record.replace(kFileBaseNameOffset + 1, name.size(), name);
  return record;
}

// Gives each test its own directory and resets the global InstallDirs, so a path changed by one
// test does not reach the next.
class UpdateDataFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root = dir / "bbs/";
    DefaultDirsUnder(root);
    // The parent has to be made before data/. The other directories are not created, because the
    // update only writes their names into the files.
    ASSERT_EQ(::mkdir(root.c_str(), 0777), 0);
    ASSERT_EQ(::mkdir((root + "data").c_str(), 0777), 0);
  }

  // Builds the expected tavrin.dat from the bytes before the update. The config is taken by value,
  // so the caller's copy stays usable for another comparison; bytes not touched here must come
  // back unchanged.
  std::string ExpectedConfig(std::string config, char utf8) const {
    config[0] = static_cast<char>(kInstallerVersion.size());
    config.replace(1, kInstallerVersion.size(), kInstallerVersion);
    config.replace(9, 4, std::string(4, '\0'));
    const InstallDirSet& d = InstallDirs;
    ExpectField(config, 17, d.RootDir.Str());
    ExpectField(config, 98, d.DataDir.Str());
    ExpectField(config, 179, d.LogsDir.Str());
    ExpectField(config, 260, d.MsgBaseDir.Str());
    ExpectField(config, 341, d.ThemeDir.Str());
    ExpectField(config, 584, d.SemaphoreDir.Str());
    ExpectField(config, 665, d.EchoInDir.Str());
    ExpectField(config, 746, d.EchoUnsecureDir.Str());
    ExpectField(config, 827, d.EchoOutDir.Str());
    config[1247] = utf8;
    ExpectField(config, 4974, d.LocalQwkDir.Str());
    ExpectField(config, 5055, d.LocalQwkDir.Str());
    return config;
  }

  TempDir dir;
  std::string root;
};

TEST_F(UpdateDataFilesTest, WritesEveryFieldAndKeepsEveryOtherByte) {
  // Longer than one record: only the first 8192 bytes are rewritten.
  const std::string config = Pattern(9000, 1);
  const std::string bases = Pattern(2000, 2);  // two whole message base records and 464 bytes
  const std::string files = FileBaseRecord("general", 3) + FileBaseRecord("uploads", 4) + "tail";
  WriteFileOrFail(root + "tavrin.dat", config);
  WriteFileOrFail(root + "data/mbases.dat", bases);
  WriteFileOrFail(root + "data/fbases.dat", files);

  // The second pass runs on files already updated, yet is compared with the original bytes. It
  // shows that repeating the update changes nothing except byte 1247, which goes from 1 to 0.
  for (const bool utf8 : {true, false}) {
    UpdateDataFiles(utf8);
    EXPECT_EQ(ReadFileOrFail(root + "tavrin.dat"), ExpectedConfig(config, utf8 ? 1 : 0));
  }

  std::string expectedBases = bases;
  ExpectField(expectedBases, 179, root + "msgs/");
  // The second record's field is at 768 + 179 = 947. A third would fall at 1536 + 179 = 1715,
  // inside the file but in an incomplete record, so those bytes are expected to stay as they were.
  ExpectField(expectedBases, 768 + 179, root + "msgs/");
  EXPECT_EQ(ReadFileOrFail(root + "data/mbases.dat"), expectedBases);

  std::string expectedFiles = files;
  ExpectField(expectedFiles, 424, root + "files/general/");
  // Each record gets a path built from its own name, the second at 640 + 424 = 1064. The four
  // bytes of "tail" are too few for a record and must survive.
  ExpectField(expectedFiles, 640 + 424, root + "files/uploads/");
  EXPECT_EQ(ReadFileOrFail(root + "data/fbases.dat"), expectedFiles);
}

TEST_F(UpdateDataFilesTest, ShorterTextLeavesTheFieldsOldBytesBehindIt) {
  std::string config(8192, '\0');
  const std::string old = "/a/very/long/old/path";  // 21 characters
  config[98] = static_cast<char>(old.size());
  config.replace(99, old.size(), old);
  // With no mbases.dat written, the update ends after tavrin.dat, which is all this test reads.
  WriteFileOrFail(root + "tavrin.dat", config);
  InstallDirs.DataDir = "/a/";
  UpdateDataFiles(false);
  const std::string after = ReadFileOrFail(root + "tavrin.dat");
  EXPECT_EQ(after[98], 3);
  // The new text equals the old path's first three characters, so all 21 text bytes read as before
  // and only the length drops from 21 to 3. Clearing the rest of the field would fail here.
  EXPECT_EQ(after.substr(99, 21), "/a/" + old.substr(3));
}

TEST_F(UpdateDataFilesTest, LongPathsAreCutTo80) {
  WriteFileOrFail(root + "tavrin.dat", Pattern(8192, 5));
  const std::string longName(100, 'n');
  WriteFileOrFail(root + "data/fbases.dat", FileBaseRecord(longName, 6));
  // The file must exist even with no records, since a missing mbases.dat ends the update before
  // fbases.dat is reached.
  WriteFileOrFail(root + "data/mbases.dat", "");
  UpdateDataFiles(true);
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
    bool basesChanged, filesChanged;
  } cases[] = {
      {"no tavrin.dat", "", true, false, false},
      {"tavrin.dat shorter than a record", Pattern(8191, 9), true, false, false},
      {"no mbases.dat", Pattern(8192, 9), false, false, false},
      {"all present", Pattern(8192, 9), true, true, true},
  };
  // The files are handled in the order tavrin.dat, mbases.dat, fbases.dat. Each case starts from
  // fresh contents, so a change seen afterwards comes from that case's own update.
  for (const Case& c : cases) {
    ::unlink((root + "tavrin.dat").c_str());
    ::unlink((root + "data/mbases.dat").c_str());
    if (!c.config.empty()) WriteFileOrFail(root + "tavrin.dat", c.config);
    if (c.withBases) WriteFileOrFail(root + "data/mbases.dat", bases);
    WriteFileOrFail(root + "data/fbases.dat", files);
    UpdateDataFiles(true);
    if (c.config.size() == 8192) {
      EXPECT_EQ(ReadFileOrFail(root + "tavrin.dat"), ExpectedConfig(c.config, 1)) << c.what;
    } else if (!c.config.empty()) {
      // One byte short of 8192 is enough to leave the file exactly as it was.
      EXPECT_EQ(ReadFileOrFail(root + "tavrin.dat"), c.config) << c.what;
    }
    if (c.withBases) {
      // An update is sure to show: the pattern puts 227 in the length byte at 179, and a written
      // length is at most 80.
      EXPECT_EQ(ReadFileOrFail(root + "data/mbases.dat") != bases, c.basesChanged) << c.what;
    }
    // Without mbases.dat this file stays unchanged although tavrin.dat was already rewritten;
    // earlier work is not rolled back.
    EXPECT_EQ(ReadFileOrFail(root + "data/fbases.dat") != files, c.filesChanged) << c.what;
  }
}

}  // namespace

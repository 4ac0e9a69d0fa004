// datagen: binary records from a readable description.
#include <gtest/gtest.h>

#include "tests/harness/run_program.h"
#include "tests/harness/temp_dir.h"

namespace {

// Runs the tool twice on the same d.txt, first with a bad last line and then with it corrected, so
// the second run's bytes show what each directive writes.
TEST(Datagen, WritesTheDescribedRecords) {
  TempDir dir;
  WriteFileOrFail(dir / "d.txt",
                  "# two records\n"
                  "record 16\n"
                  "string 0 5 \"a\\\"b#\"   # the # inside the text is no comment\n"
                  "u16 7 0x1234\n"
                  "record 8\n"
                  "u32 0 4294967295\n"
                  "fill 4 3 65\n"
                  "byte 7 \\x\n");
  ProgramResult r = RunProgram(DATAGEN_BINARY, {"d.txt", "out.bin"}, dir.Path());
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("d.txt:8: byte needs an offset and a value"), std::string::npos) << r.err;

  WriteFileOrFail(
      dir / "d.txt",
      "record 16\nstring 0 5 \"a\\\"b#\"\nu16 7 0x1234\nrecord 8\nu32 0 4294967295\nfill 4 3 65\nbyte 7 9\n");
  r = RunProgram(DATAGEN_BINARY, {"d.txt", "out.bin"}, dir.Path());
  EXPECT_EQ(r.status, 0) << r.err;
  // The string field is a length byte plus 5 text bytes: 4, the characters a"b#, one zero. Offset
  // 6 is a gap, 0x1234 goes low byte first at 7, and zeros pad the record to 16. The second record
  // makes 24, passed explicitly because the text holds zero bytes.
  EXPECT_EQ(ReadFileOrFail(dir / "out.bin"), std::string("\x04"
                                                         "a\"b#"
                                                         "\0\0"
                                                         "\x34\x12"
                                                         "\0\0\0\0\0\0\0"
                                                         "\xff\xff\xff\xff"
                                                         "AAA\x09",
                                                         24));
}

TEST(Datagen, RefusesFieldsThatDoNotFit) {
  TempDir dir;
  const char* cases[] = {
      "record 8\nstring 4 4 \"abc\"\n",  // 5 bytes from offset 4 of 8
      "record 8\nstring 0 2 \"abc\"\n",  // longer than its field
      "record 8\nu16 0 65536\n",
      "string 0 4 \"a\"\n",  // no record yet
      "record 8\nunknown 1 2\n",
  };
  // Only the status and the presence of a message are checked, so the wording may change freely.
  for (const char* description : cases) {
    WriteFileOrFail(dir / "d.txt", description);
    const ProgramResult r = RunProgram(DATAGEN_BINARY, {"d.txt", "out.bin"}, dir.Path());
    EXPECT_EQ(r.status, 1) << description;
    EXPECT_NE(r.err, "") << description;
  }
}

}  // namespace

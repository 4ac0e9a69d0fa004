// Property test, end to end: a file written in place (its directory refuses new files, the file
// itself may be written) is afterwards either the old file or the new one, never a mixture, whatever
// goes wrong: the archive cut anywhere inside the entry, a write that fails at any point (injected
// with strace), a file-size limit anywhere below the new size. Its list line tells which: OK for the
// new file, ERROR for the old one.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "tests/harness/archive_fixture.h"
#include "tests/harness/fault_shim.h"
#include "tests/harness/run_program.h"
#include "tests/harness/temp_dir.h"

namespace {

constexpr unsigned kSeed = 20261215;

enum class Trouble { kNone, kCutArchive, kWriteError, kSizeLimit };

struct Case {
  std::string oldContent, newContent;
  Trouble trouble = Trouble::kNone;
  std::size_t cut = 0;   // kCutArchive: bytes of the entry's data left in the archive
  int failingWrite = 0;  // kWriteError: which write to the file fails
  long long limit = 0;   // kSizeLimit: the file-size limit
  std::string What() const {
    static const char* const names[] = {"nothing", "archive cut", "write error", "size limit"};
    return std::string(names[static_cast<int>(trouble)]) + ", old " + std::to_string(oldContent.size()) +
           " bytes, new " + std::to_string(newContent.size()) + ", cut " + std::to_string(cut) + ", write " +
           std::to_string(failingWrite) + ", limit " + std::to_string(limit);
  }
};

// Sizes around the copy's pieces: tiny, a buffer's worth, several pipe rounds.
std::size_t RandomSize(std::mt19937& rng) {
  static const std::size_t sizes[] = {0, 1, 4000, 65536, 65537, 300000, 1200000};
  return sizes[rng() % (sizeof sizes / sizeof sizes[0])] + rng() % 3;
}

Case RandomCase(std::mt19937& rng) {
  Case c;
  c.oldContent = PatternData(RandomSize(rng), rng());
  c.newContent = PatternData(RandomSize(rng), rng());
  c.trouble = static_cast<Trouble>(rng() % 4);
  if (c.newContent.empty() && c.trouble != Trouble::kWriteError) c.trouble = Trouble::kNone;
  if (c.trouble == Trouble::kCutArchive) c.cut = rng() % c.newContent.size();
  if (c.trouble == Trouble::kWriteError) {
    // Large enough to take several writes (the copy moves up to about 1 MiB a call), so that one
    // fails after others have written: the old file must come back.
    c.newContent = PatternData(3000000 + rng() % 500000, rng());
    c.failingWrite = 2 + static_cast<int>(rng() % 2);
  }
  if (c.trouble == Trouble::kSizeLimit) c.limit = static_cast<long long>(rng() % c.newContent.size());
  return c;
}

bool StraceRuns() { return RunProgram("/usr/bin/strace", {"-o", "/dev/null", "/bin/true"}, "/").status == 0; }

// Extracts the entry over the file in place: the shim refuses every new file in the directory.
ProgramResult ExtractInPlace(const Case& c, const std::string& work) {
  const std::vector<std::string> args = {"extract", "target.dat", "out"};
  std::vector<std::string> shim = FaultShimEnv("no_create");
  if (c.trouble != Trouble::kWriteError) {
    return RunProgramWith({.fileSizeLimit = c.trouble == Trouble::kSizeLimit ? c.limit : -1, .env = shim},
                          InstallBinary(), args, work);
  }
  // The shim goes to the traced program only; only calls on the target file count.
  std::vector<std::string> all = {"-f", "-o", "/dev/null", "-P", work + "/out/target.dat"};
  for (std::string& entry : shim)
    all.insert(all.end(), {"-E", entry + (entry.starts_with("ASAN_OPTIONS=") ? ":detect_leaks=0" : "")});
  all.insert(all.end(),
             {"-e", "trace=write,pwrite64,splice,copy_file_range", "-e",
              "inject=write,pwrite64,splice,copy_file_range:error=EIO:when=" + std::to_string(c.failingWrite),
              InstallBinary()});
  all.insert(all.end(), args.begin(), args.end());
  return RunProgram("/usr/bin/strace", all, work);
}

TEST(InPlaceProperty, AFileWrittenInPlaceIsTheOldOrTheNewOne) {
  const bool strace = StraceRuns();
  std::printf("seed %u\n", kSeed);
  std::mt19937 rng(kSeed);
  int troubled = 0;
  int midWrite = 0;
  for (int i = 0; i < 40; ++i) {
    Case c = RandomCase(rng);
    if (c.trouble == Trouble::kWriteError && !strace) c.trouble = Trouble::kNone;
    SCOPED_TRACE("case " + std::to_string(i) + ": " + c.What());
    TempDir work;
    std::string archive = TestArchiveBytes({{"target.dat", c.newContent, "DATA"}});
    if (c.trouble == Trouble::kCutArchive) archive.resize(archive.size() - c.newContent.size() + c.cut);
    WriteFileOrFail(work / "install_data.tav", archive);
    ASSERT_EQ(::mkdir((work / "out").c_str(), 0755), 0);
    WriteFileOrFail(work / "out/target.dat", c.oldContent);

    const ProgramResult r = ExtractInPlace(c, work.Path());
    const std::string now = ReadFileOrFail(work / "out/target.dat");
    const bool isNew = now == c.newContent;
    EXPECT_TRUE(isNew || now == c.oldContent) << "a mixture of " << now.size() << " bytes";
    const bool ok = r.out.find("OK\n") != std::string::npos;
    EXPECT_EQ(ok, isNew) << r.out << r.err;
    EXPECT_EQ(r.status, ok ? 0 : 1) << r.err;
    if (c.trouble == Trouble::kNone) {
      EXPECT_TRUE(isNew) << r.err;
    }
    if (c.trouble == Trouble::kCutArchive || c.trouble == Trouble::kSizeLimit) {
      EXPECT_FALSE(isNew) << r.err;
    }
    if (!isNew) ++troubled;
    if (!isNew && c.trouble == Trouble::kWriteError) ++midWrite;
    EXPECT_EQ(ListTree(work / "out"), "target.dat\n") << "nothing else in the closed directory";
  }
  EXPECT_GT(troubled, 5) << "the cases must reach the failures they are about";
  EXPECT_GT(midWrite, 2) << "some writes must fail after others went through";
}

}  // namespace

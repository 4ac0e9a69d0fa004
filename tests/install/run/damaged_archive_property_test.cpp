// Property test, end to end: random archives, whole and damaged (cut anywhere, a bad magic, a bad
// size, bytes after the end, control characters and other unsafe names, injected read errors),
// through install extract and install auto of the real program. A model of the format written from
// its description (tests/harness/archive_model.h) predicts each run; the checks: the file set is
// exact (contents and the executable bit too), nothing beside the target changes, the output is what
// the model says, the status is non-zero exactly when the walk did not end cleanly or an entry
// failed, and standard output holds no control character but line ends and no byte that is part of
// no UTF-8 character.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "tests/harness/archive_model.h"
#include "tests/harness/random_archives.h"
#include "tests/harness/run_program.h"
#include "tests/harness/temp_dir.h"
#include "tests/harness/unshowable.h"

namespace {

constexpr std::uint32_t kSeed = 20260611;  // fixed, so that a failure can be run again as it was

// Everything in a directory tree but what lies under `skip`: paths, contents, modes.
std::map<std::string, std::string> Snapshot(const std::string& root, const std::string& skip) {
  std::map<std::string, std::string> out;
  std::string listing = ListTree(root);
  for (std::size_t start = 0, end; (end = listing.find('\n', start)) != std::string::npos; start = end + 1) {
    const std::string path = listing.substr(start, end - start);
    if (path.starts_with(skip)) continue;
    struct stat st {};
    ::lstat((root + "/" + path).c_str(), &st);
    out[path] = std::to_string(st.st_mode) + ":" + (path.ends_with('/') ? "" : ReadFileOrFail(root + "/" + path));
  }
  return out;
}

// The tree under `root` as ListTree shows it, and each file's contents and executable bit.
void ExpectTree(const std::string& root, const std::set<std::string>& dirs,
                const std::map<std::string, ExpectedFile>& files, const std::string& trace) {
  std::set<std::string> paths = dirs;
  for (const auto& [path, file] : files) paths.insert(path);
  std::string listing;
  for (const std::string& p : paths) listing += p + "\n";
  EXPECT_EQ(ListTree(root, "backup"), listing) << trace;
  for (const auto& [path, file] : files) {
    if (file.checkContent) {
      EXPECT_TRUE(ReadFileOrFail(root + "/" + path) == file.content) << trace << ": contents of " << Shown(path);
    }
    struct stat st {};
    ASSERT_EQ(::stat((root + "/" + path).c_str(), &st), 0) << trace;
    EXPECT_EQ((st.st_mode & 0100) != 0, file.executable) << trace << ": mode of " << Shown(path);
  }
}

void ExpectVisibleOnly(const std::string& text, const std::string& trace) {
  const std::size_t at = FirstUnshowable(text, "\n");
  if (at != std::string::npos) {
    ADD_FAILURE() << trace << ": the output holds byte " << int{static_cast<unsigned char>(text[at])} << " at " << at;
  }
}

// The program, directly or under strace with the injection (only calls on the archive count).
ProgramResult RunInstall(const std::string& work, const std::vector<std::string>& args, const Injection& injection) {
  if (!injection.Any()) return RunProgram(InstallBinary(), args, work);
  // A leak checker cannot work in a traced process: a sanitized build's would end it with a fatal error.
  const char* asan = std::getenv("ASAN_OPTIONS");
  const std::string options =
      asan != nullptr && *asan != '\0' ? std::string(asan) + ":detect_leaks=0" : std::string("detect_leaks=0");
  std::vector<std::string> all = {
      "-f", "-o", "/dev/null", "-P", work + "/install_data.tav", "-E", "ASAN_OPTIONS=" + options};
  if (injection.preadNumber != 0) {
    all.insert(all.end(),
               {"-e", "trace=pread64", "-e", "inject=pread64:error=EIO:when=" + std::to_string(injection.preadNumber)});
  } else {
    all.insert(all.end(), {"-e", "trace=copy_file_range", "-e", "inject=copy_file_range:error=EIO:when=1"});
  }
  all.push_back(InstallBinary());
  all.insert(all.end(), args.begin(), args.end());
  return RunProgram("/usr/bin/strace", all, work);
}

// A scratch working directory: the archive and a sentinel tree beside the target.
struct Workplace {
  TempDir dir;
  explicit Workplace(const std::string& archive) {
    WriteFileOrFail(dir / "install_data.tav", archive);
    EXPECT_EQ(::mkdir((dir / "sentinel").c_str(), 0755), 0);
    WriteFileOrFail(dir / "sentinel/keep.txt", "the operator's file");
    WriteFileOrFail(dir / "x", "beside the target");
  }
};

// Runs install with `args` in the workplace and checks the run against the model's prediction: the
// output, the status, one visible cause a failure, the target's tree, and nothing changed beside it.
void CheckRun(const Injection& injection, const std::string& target, const std::vector<std::string>& args,
              const PredictedRun& predicted, Workplace& place, const std::string& trace) {
  const auto before = Snapshot(place.dir.Path(), target + "/");
  const ProgramResult r = RunInstall(place.dir.Path(), args, injection);

  EXPECT_EQ(r.out, predicted.out) << trace << "\n" << r.err;
  EXPECT_EQ(r.status, predicted.causes > 0 ? 1 : 0) << trace;
  // One cause for each failure, on standard error, visible too.
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), predicted.causes) << trace << "\n" << r.err;
  if (predicted.injectedHit) {
    EXPECT_NE(r.err.find("Input/output error"), std::string::npos) << trace << "\n" << r.err;
  }
  ExpectVisibleOnly(r.out, trace);
  ExpectVisibleOnly(r.err, trace);
  if (predicted.targetExists) {
    ExpectTree(place.dir / target, predicted.dirs, predicted.files, trace);
  } else {
    EXPECT_FALSE(FileExists(place.dir / target)) << trace << ": a refused start leaves nothing";
  }
  EXPECT_EQ(Snapshot(place.dir.Path(), target + "/"), before) << trace << ": something beside the target changed";
}

void CheckExtract(const std::string& archive, const Injection& injection, const std::string& trace) {
  Workplace place(archive);
  ASSERT_EQ(::mkdir((place.dir / "out").c_str(), 0755), 0);
  CheckRun(injection, "out", {"extract", "*", "out"}, PredictExtract(archive, injection), place, trace);
}

void CheckAuto(const std::string& archive, const Injection& injection, const std::string& trace) {
  Workplace place(archive);
  CheckRun(injection, "bbs", {"auto", place.dir / "bbs"}, PredictAuto(archive, injection, place.dir / "bbs/"), place,
           trace);
}

TEST(DamagedArchiveProperty, ExtractWritesExactlyWhatTheArchiveHolds) {
  std::printf("seed %u\n", kSeed);
  Random rng(kSeed);
  for (int i = 0; i < 60; ++i) {
    std::string what;
    const std::string archive = RandomArchive(rng, false, what);
    ASSERT_NO_FATAL_FAILURE(CheckExtract(archive, {}, "extract case " + std::to_string(i) + " (" + what + ")"));
  }
}

TEST(DamagedArchiveProperty, AutoInstallsOnlyAWholeArchive) {
  std::printf("seed %u\n", kSeed + 1);
  Random rng(kSeed + 1);
  for (int i = 0; i < 24; ++i) {
    std::string what;
    const std::string archive = RandomArchive(rng, true, what);
    ASSERT_NO_FATAL_FAILURE(CheckAuto(archive, {}, "auto case " + std::to_string(i) + " (" + what + ")"));
  }
}

// A read error anywhere: a header read of any open or walk, or the first data copy.
TEST(DamagedArchiveProperty, ReadErrorsNeverPassForTheEnd) {
  if (RunProgram("/usr/bin/strace", {"-o", "/dev/null", "/bin/true"}, "/").status != 0) {
    GTEST_SKIP() << "strace cannot run here, so no read error can be injected";
  }
  std::printf("seed %u\n", kSeed + 2);
  Random rng(kSeed + 2);
  for (int i = 0; i < 12; ++i) {
    const std::vector<PlannedEntry> entries = RandomEntries(rng, true, true);
    const std::string archive = Encode(entries);
    Injection injection;
    if (rng.Percent(75)) {
      injection.preadNumber = 1 + static_cast<int>(rng.Below(static_cast<std::uint32_t>(entries.size()) + 3));
    } else {
      injection.firstCopy = true;
    }
    const std::string what = std::to_string(entries.size()) + " entries, " +
                             (injection.firstCopy ? std::string("the first data copy fails")
                                                  : "read " + std::to_string(injection.preadNumber) + " fails");
    ASSERT_NO_FATAL_FAILURE(
        CheckExtract(archive, injection, "extract read-error case " + std::to_string(i) + " (" + what + ")"));
    ASSERT_NO_FATAL_FAILURE(
        CheckAuto(archive, injection, "auto read-error case " + std::to_string(i) + " (" + what + ")"));
  }
}

}  // namespace

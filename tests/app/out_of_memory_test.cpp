// Out of memory, end to end: install auto under address-space limits from 1 MiB to 16 MiB (ulimit -v),
// in 32 KiB steps until 2 MiB of limits in a row have let it succeed, then every MiB. Each run either
// cannot start at all (the loader gives up: 127), succeeds as without a limit, or ends with exactly
// one line, "install: out of memory", and status 1; never by a signal (an abort is 134).
#include <gtest/gtest.h>

#include <csignal>

#include <iostream>

#include "tests/harness/archive_fixture.h"
#include "tests/harness/run_program.h"
#include "tests/harness/temp_dir.h"

namespace {

TEST(OutOfMemory, EveryAddressSpaceLimitEndsInOneOfThreeWays) {
#ifdef INSTALLER_SANITIZED
  GTEST_SKIP() << "a sanitizer's runtime reserves far more address space than any limit here";
#endif
  TempDir work;
  WriteTestArchive(work / "install_data.tav", ReleasePackage());
  WriteFileOrFail(work / "whatsnew.txt", "news\n");
  const std::string root = work / "bbs";
  const std::vector<std::string> args = {"auto", root, "overwrite"};
  const ProgramResult reference = RunProgram(InstallBinary(), args, work.Path());
  ASSERT_EQ(reference.status, 0) << reference.out << reference.err;

  int notStarted = 0, outOfMemory = 0, succeeded = 0, successesInARow = 0;
  for (long long limit = 1 << 20; limit <= 16 << 20; limit += successesInARow >= 64 ? 1 << 20 : 32 << 10) {
    SCOPED_TRACE("address space limit " + std::to_string(limit / 1024) + " KiB");
    const RunOptions options{.addressSpaceLimit = limit, .timeoutMs = 30000};
    const ProgramResult r = RunProgramWith(options, InstallBinary(), args, work.Path());
    successesInARow = r.status == 0 ? successesInARow + 1 : 0;
    // 127: the loader could not map a library. Killed by SIGSEGV before a single byte of output:
    // the kernel could not finish mapping the program itself (past the point where execve could
    // still fail), so it never ran.
    const bool neverRan = r.status == 128 + SIGSEGV && r.out.empty() && r.err.empty();
    if (r.status == 127 || neverRan) {
      ++notStarted;
    } else if (r.status == 0) {
      ++succeeded;
      EXPECT_EQ(r.out, reference.out);
      EXPECT_EQ(r.err, "");
    } else {
      ++outOfMemory;
      ASSERT_EQ(r.status, 1) << "ended by a signal or otherwise: " << r.err;
      ASSERT_EQ(r.err, "install: out of memory\n");
    }
  }
  std::cout << "[ limits   ] " << notStarted << " could not start, " << outOfMemory << " ran out of memory, "
            << succeeded << " succeeded\n";
  EXPECT_GT(outOfMemory, 0) << "no limit made the program run out of memory";
  EXPECT_GT(succeeded, 0);
}

}  // namespace

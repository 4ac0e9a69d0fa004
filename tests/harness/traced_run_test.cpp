// The calls read from a run's trace, and the points another run is stopped at: what differs from run
// to run (a run folder's name and the names tried before it, unnamed files, process numbers) never
// moves a point.
#include "tests/harness/traced_run.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include "tests/harness/temp_dir.h"

namespace {

// A rollback's trace: its run folder's first name was taken, so it took the next; then a folder in
// it, a file named and given its mode, and a line of output.
constexpr std::string_view kTrace =
    "100  mkdirat(5</w/bbs>, \"backup\", 0700) = -1 EEXIST (File exists)\n"
    "100  mkdirat(9</w/bbs/backup>, \"20261218-055751\", 0700) = -1 EEXIST (File exists)\n"
    "100  mkdirat(9</w/bbs/backup>, \"20261218-055751-02\", 0700) = 0\n"
    "100  mkdirat(14</w/bbs/backup/20261218-055751-02>, \"docs\", 0700) = 0\n"
    "100  linkat(40</w/bbs/#10953025>(deleted), \"\", 6</w/bbs>, \"tavsrv\", AT_EMPTY_PATH) = -1 EEXIST (File exists)\n"
    "100  linkat(40</w/bbs/#10953025>(deleted), \"\", 6</w/bbs>, \".tavsrv.100.1.0.part\", AT_EMPTY_PATH) = 0\n"
    "100  fchmod(40</w/bbs/#10953025>(deleted), 0755) = 0\n"
    "100  write(1<pipe:[57801]>, \"docs\\n\", 5) = 5\n"
    "100  +++ exited with 0 +++\n";

const std::vector<std::string> kKinds = {"mkdirat", "linkat", "fchmod", "write"};

TEST(TracedRun, EachCallIsPickedOutByWhatEveryRunShowsOfIt) {
  TempDir work;
  const TracedCalls calls = ReadTracedCalls(std::string(kTrace), kKinds, work.Path());
  const struct {
    std::string call;
    std::size_t index;
    std::string shown;
    std::string path;
    int occurrence;
  } expected[] = {
      {"mkdirat", 0, "mkdirat(</w/bbs>, \"backup\")", "/w/bbs", 1},
      // The name found taken is left out; whatever names a run tries, the first is the point.
      {"mkdirat", 1, "mkdirat(</w/bbs/backup>, \"<run>\")", "/w/bbs/backup", 1},
      // In the run folder: by its name.
      {"mkdirat", 2, "mkdirat(</w/bbs/backup/<run>>, \"docs\")", "docs", 1},
      {"linkat", 0, "linkat(</w/bbs/#>(deleted), \"\", </w/bbs>, \"tavsrv\")", "/w/bbs", 1},
      {"linkat", 1, "linkat(</w/bbs/#>(deleted), \"\", </w/bbs>, \".tavsrv.<pid>.1.0.part\")", "/w/bbs", 2},
      // Nothing steady to pick them by (a write's bytes are no name): counted among all of the kind.
      {"fchmod", 0, "fchmod(</w/bbs/#>(deleted))", "", 1},
      {"write", 0, "write(<pipe:[]>)", "", 1},
  };
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls.at("mkdirat").size(), 3u);
  EXPECT_EQ(calls.at("linkat").size(), 2u);
  for (const auto& e : expected) {
    SCOPED_TRACE(e.shown);
    ASSERT_LT(e.index, calls.at(e.call).size());
    const TracedCall& call = calls.at(e.call)[e.index];
    EXPECT_EQ(call.call, e.call);
    EXPECT_EQ(call.shown, e.shown);
    EXPECT_EQ(call.path, e.path);
    EXPECT_EQ(call.occurrence, e.occurrence);
  }
  EXPECT_EQ(StopAt(calls.at("mkdirat")[2], "signal=KILL", "/t"),
            (std::vector<std::string>{"-y", "-o", "/t", "-P", "docs", "-e", "trace=mkdirat", "-e",
                                      "inject=mkdirat:signal=KILL:when=1"}));
}

// A name that is also in the working directory would have strace pick the calls on that too: such
// a call is not picked by it, and a mkdirat with nothing else to pick it by fails the test.
TEST(TracedRun, ANameInTheWorkingDirectoryPicksNothing) {
  TempDir work;
  WriteFileOrFail(work / "docs", "");
  EXPECT_NONFATAL_FAILURE(ReadTracedCalls(std::string(kTrace), kKinds, work.Path()), "has no path to be picked out by");
}

TEST(TracedRun, AMissedPointSaysWhatHappenedInstead) {
  TempDir work;
  const TracedCalls calls = ReadTracedCalls(std::string(kTrace), kKinds, work.Path());
  const TracedCall& runFolder = calls.at("mkdirat")[1];
  const TracedCall& docs = calls.at("mkdirat")[2];
  const std::string killedAtFolder =
      "200  mkdirat(9</w/bbs/backup>, \"20261218-060000\", 0700) = ?\n200  +++ killed by SIGKILL +++\n";
  const struct {
    const TracedCall* point;
    std::string trace;
    std::string missed;  // how MissedPoint's answer begins
  } cases[] = {
      // Another run, in another second, took its run folder's first name.
      {&runFolder, killedAtFolder, ""},
      {&docs, "200  +++ exited with 0 +++\n",
       "the run never came to mkdirat(</w/bbs/backup/<run>>, \"docs\") (mkdirat 1 of those naming docs)"},
      {&docs, killedAtFolder, "stopped at mkdirat(</w/bbs/backup>, \"<run>\") instead of"},
      {&calls.at("fchmod")[0],
       "200  fchmod(40</w/bbs/#10954000>(deleted), 0755) = -1 EIO (Input/output error) (INJECTED)\n", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.trace);
    const std::string missed = MissedPoint(*c.point, c.trace);
    EXPECT_TRUE(c.missed.empty() ? missed.empty() : missed.starts_with(c.missed)) << missed;
  }
}

}  // namespace

// What an undo trusts. The BBS account owns the tree (its programs are root's) and exchanges the
// set-uid server with another program (renameat2(RENAME_EXCHANGE), without a pause) while root takes
// a run back, recovers one that was killed, or replaces the server: no file but the operator's
// server ever ends with set-id bits. And journals the running user may not act on (another user's, a pipe, a link, one
// others may read, one with a second name) are named and left; a journal naming paths outside the
// tree never removes a file there, nor makes a set-id file there.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <iostream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "tests/harness/archive_fixture.h"
#include "tests/harness/other_user.h"
#include "tests/harness/root_only.h"
#include "tests/harness/run_folders.h"
#include "tests/harness/run_program.h"
#include "tests/harness/temp_dir.h"
#include "tests/harness/traced_run.h"

namespace {

constexpr int kRunLimitMs = 20000;
constexpr int kRacerLimitMs = 120000;  // the racing process ends by itself at the latest then
constexpr int kRounds = 20;
constexpr std::string_view kServer = "#!/bin/sh\necho the operator's own server\n";
constexpr std::string_view kEditor = "#!/bin/sh\necho the editor\n";
constexpr std::string_view kChangedNotUndone = ": changed since the run, not undone\n";
constexpr std::string_view kNotPrivate = ": not a private journal of this user's, not acted on\n";
constexpr std::string_view kOutside = ": outside the tree and the run's directories, not acted on";
// The run folder planted journals go in: named after every real run's.
constexpr std::string_view kPlantedRun = "20990101-000000";

// The regular files below `dir` (links not followed) with set-uid or set-gid bits, but those whose
// bytes are `allowed` (when it is not empty): one a line, its path and its bytes (line feeds shown as
// "\n").
std::string SetIdFiles(const std::string& dir, std::string_view allowed = {}) {
  std::string found;
  const std::string listing = ListTree(dir);
  for (std::size_t start = 0, end; (end = listing.find('\n', start)) != std::string::npos; start = end + 1) {
    const std::string path = dir + "/" + listing.substr(start, end - start);
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & (S_ISUID | S_ISGID)) == 0) continue;
    const std::string bytes = ReadFileOrFail(path);
    if (!allowed.empty() && bytes == allowed) continue;
    found += path + ": ";
    for (const char c : bytes) found += c == '\n' ? std::string("\\n") : std::string(1, c);
    found += "\n";
  }
  return found;
}

// A file's identity as a journal writes it: "inode:size:seconds.nanoseconds:-" (no hash).
std::string IdentityLineOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  char text[96];
  std::snprintf(text, sizeof text, "%" PRIu64 ":%lld:%lld.%09ld:-", static_cast<std::uint64_t>(st.st_ino),
                static_cast<long long>(st.st_size), static_cast<long long>(st.st_mtim.tv_sec), st.st_mtim.tv_nsec);
  return text;
}

// Whether a line of `err` is a cause about a path beginning with `path`, with the words `reason`.
bool HasCause(const std::string& err, const std::string& path, std::string_view reason) {
  for (std::size_t start = 0, end; (end = err.find('\n', start)) != std::string::npos; start = end + 1) {
    const std::string_view line = std::string_view(err).substr(start, end - start);
    if (line.starts_with("install: " + path) && line.ends_with(reason)) return true;
  }
  return false;
}

mode_t ModeOf(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// The number (1 for the first) of the call `call` that a traced run made with `mark` in its line,
// among all its calls `call`; 0 when it made none.
int CallNumber(const std::string& trace, const std::string& call, const std::string& mark) {
  int n = 0;
  for (std::size_t start = 0, end; (end = trace.find('\n', start)) != std::string::npos; start = end + 1) {
    const std::string line = trace.substr(start, end - start);
    const std::size_t name = line.find_first_not_of("0123456789 ");
    if (name == std::string::npos || line.compare(name, call.size() + 1, call + "(") != 0) continue;
    ++n;
    if (line.find(mark) != std::string::npos) return n;
  }
  return 0;
}

// The last whole line of a journal, without its line feed.
std::string LastLine(std::string text) {
  if (text.find('\n') == std::string::npos) return {};
  while (!text.empty() && text.back() != '\n') text.pop_back();  // a line a kill cut short
  text.pop_back();
  return text.substr(text.rfind('\n') + 1);
}

class HostileJournalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(::chmod(work.Path().c_str(), 0755), 0);
    std::vector<FixtureEntry> entries = ReleasePackage();
    entries.push_back({"taved", std::string(kEditor), "ROOT", true});
    WriteTestArchive(work / "install_data.tav", entries);
  }

  ProgramResult Run(const std::vector<std::string>& args) {
    const ProgramResult r = RunProgramWith({.timeoutMs = kRunLimitMs}, InstallBinary(), args, work.Path());
    EXPECT_FALSE(r.timedOut) << "the program blocked";
    return r;
  }

  // A fresh install at root, given to the BBS account but for its programs and backup/ (root's), and
  // the operator's own server in tavsrv: root's, set-uid.
  void PrepareTree() {
    ASSERT_EQ(std::system(("rm -rf '" + root + "'").c_str()), 0);
    const ProgramResult r = Run({"auto", root});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const std::string listing = ListTree(root, "backup");
    for (std::size_t start = 0, end; (end = listing.find('\n', start)) != std::string::npos; start = end + 1) {
      const std::string path = listing.substr(start, end - start);
      if (path == "tavsrv" || path == "taved") continue;
      ASSERT_EQ(::lchown((root + "/" + path).c_str(), kOtherUser, kOtherUser), 0) << path;
    }
    ASSERT_EQ(::lchown(root.c_str(), kOtherUser, kOtherUser), 0);
    ASSERT_EQ(::unlink(server.c_str()), 0);
    WriteFileOrFail(server, kServer);
    ASSERT_EQ(::chmod(server.c_str(), 04755), 0);
  }

  // How often the account's exchanges hit the runs: the run named a changed file or failed, or it
  // left the two names holding other files than it would have without the account.
  struct Hits {
    int reported = 0;
    int swapped = 0;
    int Any() const { return reported + swapped; }
  };

  // The account exchanges tavsrv and taved in the root while `command` runs; `expected` is what the
  // run leaves in tavsrv when nothing meets it.
  void RaceDuring(const std::vector<std::string>& command, std::string_view expected, Hits& hits) {
    NameSwapper racer(kOtherUser, root, "tavsrv", "taved", kRacerLimitMs, NameSwapper::Missing::kWaitedFor);
    ASSERT_TRUE(racer.Started()) << "the account's process does not exchange the names";
    const std::uint64_t before = racer.Swaps();
    const ProgramResult r = Run(command);
    const std::uint64_t during = racer.Swaps() - before;
    EXPECT_EQ(racer.Stop(), 0) << "an exchange failed";
    EXPECT_GT(during, 0u) << "no exchange while the run went";
    EXPECT_TRUE(r.status == 0 || r.status == 1 || r.status == 3) << r.out << r.err;
    // Whatever the run met, no file but the operator's server is set-id, anywhere in the tree.
    EXPECT_EQ(SetIdFiles(root, kServer), "") << "set-id files that are not the operator's server\n" << r.out << r.err;
    if (r.status != 0 || r.err.find(kChangedNotUndone) != std::string::npos) {
      ++hits.reported;
    } else if (ReadFileOrFail(server) != expected || ReadFileOrFail(editor) != kEditor) {
      ++hits.swapped;
    }
  }

  static void PrintHits(const Hits& hits, int rounds, const std::string& runs) {
    std::cout << "[ swaps    ] " << hits.Any() << " of " << rounds << " " << runs << " hit by the exchange ("
              << hits.reported << " named a changed file or failed, " << hits.swapped
              << " left other files at the two names)\n";
  }

  // The call numbers of an overwrite of a prepared tree: the link that keeps tavsrv, and the rename
  // that puts its replacement in its place.
  void CountOverwriteCalls(int& keepLink, int& replace) {
    ASSERT_NO_FATAL_FAILURE(PrepareTree());
    const std::string trace = work / "calls.trace";
    const ProgramResult whole =
        InstallUnderStrace({"-o", trace, "-e", "trace=linkat,renameat"}, {"auto", root, "overwrite"}, work.Path());
    ASSERT_EQ(whole.status, 0) << whole.out << whole.err;
    const std::string calls = ReadFileOrFail(trace);
    keepLink = CallNumber(calls, "linkat", "\"tavsrv\", AT_EMPTY_PATH");
    replace = CallNumber(calls, "renameat", ", \"tavsrv\")");
    ASSERT_GT(keepLink, 0) << calls;
    ASSERT_GT(replace, 0) << calls;
  }

  // A prepared tree whose overwrite was killed (SIGKILL) at the `n`-th call `call`.
  void KillOverwriteAt(const std::string& call, int n) {
    ASSERT_NO_FATAL_FAILURE(PrepareTree());
    const ProgramResult killed =
        InstallUnderStrace({"-o", "/dev/null", "-e", "inject=" + call + ":signal=KILL:when=" + std::to_string(n)},
                           {"auto", root, "overwrite"}, work.Path());
    ASSERT_EQ(killed.status, 128 + SIGKILL) << "the kill did not land\n" << killed.out << killed.err;
    ASSERT_TRUE(HasUnfinishedJournal(root));
  }

  // The unended journal of a killed run.
  std::string KilledJournal() {
    for (const std::string& run : RunFolderNames(root)) {
      if (JournalEnd(root, run).empty()) return JournalText(root, run);
    }
    ADD_FAILURE() << "no unended journal\n" << ListTree(root + "/backup");
    return {};
  }

  // A fresh install at root; its journal's tree line (what ties a journal to this very tree).
  void FreshTree() {
    ASSERT_EQ(std::system(("rm -rf '" + root + "'").c_str()), 0);
    const ProgramResult r = Run({"auto", root});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const std::vector<std::string> runs = RunFolderNames(root);
    ASSERT_EQ(runs.size(), 1u);
    const std::string text = JournalText(root, runs[0]);
    const std::size_t start = text.find('\n') + 1;
    treeLine = text.substr(start, text.find('\n', start) + 1 - start);
    ASSERT_TRUE(treeLine.starts_with("tree\t" + root + "/\t")) << text;
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  }

  // A journal's text: its header, the tree's line, then `lines`.
  std::string JournalOf(const std::string& lines) const { return "tavrin-install journal 2\n" + treeLine + lines; }

  TempDir work;
  const std::string root = work / "bbs";
  const std::string server = root + "/tavsrv";
  const std::string editor = root + "/taved";
  std::string treeLine;
  const std::string folder = root + "/backup/" + std::string(kPlantedRun);
  const std::string journal = folder + "/journal";
};

// A finished overwrite taken back while the account exchanges the two programs without a pause:
// the kept server gets its set-uid bit back only through a descriptor of the very file, so no other
// file ever ends set-id, whichever moment each exchange meets.
TEST_F(HostileJournalTest, TheOwnersExchangeDuringARollbackSetsNoOtherFileSetId) {
  if (::geteuid() != 0) return SkipRootOnly("another user's tree and process need root to make them");
  Hits hits;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    ASSERT_NO_FATAL_FAILURE(PrepareTree());
    const ProgramResult r = Run({"auto", root, "overwrite"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    ASSERT_EQ(ModeOf(server), 0755u) << "replaced by the release's server";
    ASSERT_NO_FATAL_FAILURE(RaceDuring({"rollback", root}, kServer, hits));
  }
  PrintHits(hits, kRounds, "rollbacks");
}

// The same for an overwrite killed while it replaced tavsrv: once it had disarmed and kept it, before
// its replacement took the name; and once it had disarmed it, before it kept it (its journal ends
// with the mode line). The recovering rollback gives the set-uid bit back to the server alone.
TEST_F(HostileJournalTest, TheOwnersExchangeDuringARecoverySetsNoOtherFileSetId) {
  if (::geteuid() != 0) return SkipRootOnly("another user's tree and process need root to make them");
  if (!StraceRuns()) GTEST_SKIP() << "strace cannot run here, so no run can be killed at a chosen point";
  int keepLink = 0;
  int replace = 0;
  ASSERT_NO_FATAL_FAILURE(CountOverwriteCalls(keepLink, replace));
  struct Point {
    const char* what;
    const char* call;
    int n;
    const char* lastLine;  // the kind of the journal's last line, about tavsrv
  };
  const Point points[] = {
      {"killed before the replacement took the name", "renameat", replace, "placing"},
      {"killed before tavsrv was kept", "linkat", keepLink, "mode"},
  };
  for (const Point& p : points) {
    SCOPED_TRACE(p.what);
    Hits hits;
    for (int round = 0; round < kRounds; ++round) {
      SCOPED_TRACE("round " + std::to_string(round));
      ASSERT_NO_FATAL_FAILURE(KillOverwriteAt(p.call, p.n));
      const std::string last = LastLine(KilledJournal());
      ASSERT_TRUE(last.starts_with(std::string(p.lastLine) + "\t" + root + "/\ttavsrv\t")) << last;
      ASSERT_EQ(ModeOf(server), 0755u) << "disarmed";
      ASSERT_NO_FATAL_FAILURE(RaceDuring({"rollback", root}, kServer, hits));
    }
    PrintHits(hits, kRounds, std::string("recoveries ") + p.what);
  }
}

// Killed between disarming tavsrv and keeping it (its journal ends with the mode line), the tree's
// owner then exchanges tavsrv and taved at leisure: the recovery, plain or with force, gives taved
// no set-id bits; the file at tavsrv is not the one disarmed, so it is named as changed.
TEST_F(HostileJournalTest, AServerExchangedAfterItWasDisarmedLendsItsBitsToNoOtherFile) {
  if (::geteuid() != 0) return SkipRootOnly("another user's tree and process need root to make them");
  if (!StraceRuns()) GTEST_SKIP() << "strace cannot run here, so no run can be killed at a chosen point";
  int keepLink = 0;
  int replace = 0;
  ASSERT_NO_FATAL_FAILURE(CountOverwriteCalls(keepLink, replace));
  ASSERT_NO_FATAL_FAILURE(KillOverwriteAt("linkat", keepLink));
  const std::string last = LastLine(KilledJournal());
  ASSERT_TRUE(last.starts_with("mode\t" + root + "/\ttavsrv\t4755\t")) << last;
  ASSERT_EQ(ModeOf(server), 0755u) << "disarmed";
  ASSERT_TRUE(AsUser(kOtherUser, [&] {
    return ::renameat2(AT_FDCWD, server.c_str(), AT_FDCWD, editor.c_str(), RENAME_EXCHANGE) == 0;
  }));
  ASSERT_EQ(ReadFileOrFail(editor), kServer);

  ProgramResult r = Run({"rollback", root});
  EXPECT_EQ(r.status, 3) << r.out << r.err;
  EXPECT_NE(r.err.find("install: " + server + std::string(kChangedNotUndone)), std::string::npos) << r.err;
  EXPECT_EQ(SetIdFiles(root, kServer), "");
  EXPECT_EQ(ModeOf(server), 0755u) << "the editor at the server's name";

  r = Run({"rollback", root, "force"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(SetIdFiles(root, kServer), "") << r.out << r.err;
}

// The account exchanges the two programs while the overwrite itself disarms and keeps the server:
// whatever moment it meets, no other file ends set-id. The moment between two lookups of the name
// is short: more rounds than for the undo.
TEST_F(HostileJournalTest, TheOwnersExchangeDuringAnOverwriteSetsNoOtherFileSetId) {
  if (::geteuid() != 0) return SkipRootOnly("another user's tree and process need root to make them");
  constexpr int kOverwriteRounds = 3 * kRounds;
  Hits hits;
  const std::string released = "#!/bin/sh\necho server\n";  // ReleasePackage()'s tavsrv
  for (int round = 0; round < kOverwriteRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    ASSERT_NO_FATAL_FAILURE(PrepareTree());
    ASSERT_NO_FATAL_FAILURE(RaceDuring({"auto", root, "overwrite"}, released, hits));
  }
  PrintHits(hits, kOverwriteRounds, "overwrites");
}

// The journal of a killed run that placed root/victim, put where the run's own journal goes in ways
// the running user may not act on: each is named on standard error and left, and the victim stays.
// The private one is acted on: the victim goes, as the undo of a file the run placed.
TEST_F(HostileJournalTest, AJournalThisUserMayNotActOnIsNamedAndLeft) {
  struct Case {
    const char* what;
    bool needsRoot;
    bool actedOn;
    // Puts the journal's text at `at` as the case has it; `work` is the test's directory.
    std::function<void(const std::string& at, const std::string& text, const std::string& work)> plant;
  };
  const auto privately = [](const std::string& at, const std::string& text) {
    WriteFileOrFail(at, text);
    ASSERT_EQ(::chmod(at.c_str(), 0600), 0);
  };
  const Case cases[] = {
      {"the user's private journal", false, true,
       [&](const std::string& at, const std::string& text, const std::string&) { privately(at, text); }},
      {"another user's journal", true, false,
       [&](const std::string& at, const std::string& text, const std::string&) {
         privately(at, text);
         ASSERT_EQ(::chown(at.c_str(), kOtherUser, kOtherUser), 0);
       }},
      {"a named pipe", false, false,
       [](const std::string& at, const std::string&, const std::string&) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); }},
      {"a symbolic link to a private journal", false, false,
       [&](const std::string& at, const std::string& text, const std::string& work) {
         privately(work + "/journal-elsewhere", text);
         ASSERT_EQ(::symlink((work + "/journal-elsewhere").c_str(), at.c_str()), 0);
       }},
      {"a journal others may read", false, false,
       [&](const std::string& at, const std::string& text, const std::string&) {
         privately(at, text);
         ASSERT_EQ(::chmod(at.c_str(), 0644), 0);
       }},
      {"a journal with a second name", false, false,
       [&](const std::string& at, const std::string& text, const std::string& work) {
         privately(at, text);
         ASSERT_EQ(::link(at.c_str(), (work + "/second-name").c_str()), 0);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.needsRoot && ::geteuid() != 0) continue;
    ASSERT_NO_FATAL_FAILURE(FreshTree());
    ::unlink((work / "journal-elsewhere").c_str());
    ::unlink((work / "second-name").c_str());
    const std::string victim = root + "/victim";
    WriteFileOrFail(victim, "the operator's own file\n");
    ASSERT_NO_FATAL_FAILURE(
        c.plant(journal, JournalOf("placing\t" + root + "/\tvictim\t" + IdentityLineOf(victim) + "\n"), work.Path()));
    const ProgramResult r = Run({"rollback", root});
    if (c.actedOn) {
      EXPECT_EQ(r.status, 0) << r.out << r.err;
      EXPECT_EQ(r.out, "Undone: 1 unfinished run\n");
      EXPECT_FALSE(FileExists(victim));
      continue;
    }
    EXPECT_NE(r.err.find("install: " + journal + std::string(kNotPrivate)), std::string::npos) << r.err;
    struct stat st {};
    EXPECT_EQ(::lstat(journal.c_str(), &st), 0) << "the journal is left where it was";
    EXPECT_EQ(ReadFileOrFail(victim), "the operator's own file\n");
    // Not even a pipe stops the rollback: it goes on to find nothing else to take back.
    EXPECT_EQ(r.status, 3) << r.out << r.err;
  }
}

// Journals of the tree that name a directory outside it: a file the run placed there, and files
// that would come out of the undo set-id there (a kept one put back, a disarmed one, one a rollback
// moved out of that directory, one whose bits a rollback took). The journal is trusted (the
// user's private file), unfinished (recovered) or finished (rolled back); the same journal about
// a directory in the tree is acted on, so that the line itself is sound. Outside nothing is
// removed, no file is set-id, and the refusal names the directory.
TEST_F(HostileJournalTest, AJournalNamingPathsOutsideTheTreeNeverActsThere) {
  const std::string elsewhere = work / "elsewhere";
  struct Case {
    const char* what;
    // Makes the files below `dir` (and in the planted run's `folder`) and gives the journal's lines.
    std::function<std::string(const std::string& dir, const std::string& folder)> plant;
    // Whether the undo acted on `dir`.
    std::function<bool(const std::string& dir)> acted;
  };
  const auto program = [](const std::string& path, mode_t mode) {
    WriteFileOrFail(path, "#!/bin/sh\necho planted\n");
    EXPECT_EQ(::chmod(path.c_str(), mode), 0);
  };
  // The directory is one the run's plan writes in (as data= puts one elsewhere): only the set-id
  // rule stands between such a line and the directory.
  const auto writes = [](const std::string& dir) { return "writes\t" + dir + "/\tdata=/\n"; };
  const auto setIdThere = [](const std::string& dir) { return (ModeOf(dir + "/prog") & S_ISUID) != 0; };
  const Case cases[] = {
      {"a file placed there",
       [&](const std::string& dir, const std::string&) {
         WriteFileOrFail(dir + "/victim", "a file of someone's\n");
         return "placing\t" + dir + "/\tvictim\t" + IdentityLineOf(dir + "/victim") + "\n";
       },
       [](const std::string& dir) { return !FileExists(dir + "/victim"); }},
      {"a set-uid file kept from there",
       [&](const std::string& dir, const std::string& folder) {
         program(folder + "/prog", 0755);
         return writes(dir) + "kept\t" + dir + "/\tprog\t" + folder + "/\t4755\t" + IdentityLineOf(folder + "/prog") +
                "\n";
       },
       setIdThere},
      {"a set-uid file disarmed there",
       [&](const std::string& dir, const std::string&) {
         program(dir + "/prog", 0755);
         return writes(dir) + "mode\t" + dir + "/\tprog\t4755\t" + IdentityLineOf(dir + "/prog") + "\n";
       },
       setIdThere},
      {"a set-uid file a rollback moved from there",
       [&](const std::string& dir, const std::string& folder) {
         program(folder + "/prog", 04755);
         return writes(dir) + "moved\t" + dir + "/\tprog\t" + folder + "/\t" + IdentityLineOf(folder + "/prog") + "\n";
       },
       setIdThere},
      {"a file whose set-uid bit a rollback took there",
       [&](const std::string& dir, const std::string&) {
         program(dir + "/prog", 0755);
         return writes(dir) + "chmod\t" + dir + "/\tprog\t4755\t755\t" + IdentityLineOf(dir + "/prog") + "\n";
       },
       setIdThere},
  };
  for (const Case& c : cases) {
    for (const bool finished : {false, true}) {
      for (const bool outside : {true, false}) {
        SCOPED_TRACE(std::string(c.what) + (finished ? ", finished" : ", unfinished") +
                     (outside ? ", outside the tree" : ", in the tree"));
        ASSERT_NO_FATAL_FAILURE(FreshTree());
        ASSERT_EQ(std::system(("rm -rf '" + elsewhere + "'").c_str()), 0);
        ASSERT_EQ(::mkdir(elsewhere.c_str(), 0755), 0);
        const std::string dir = outside ? elsewhere : root + "/data";
        const std::string lines = c.plant(dir, folder);
        WriteFileOrFail(journal, JournalOf(lines + (finished ? "end\tdone\n" : "")));
        ASSERT_EQ(::chmod(journal.c_str(), 0600), 0);
        const std::string before = TreeSnapshot(elsewhere);
        const ProgramResult r = Run({"rollback", root});
        if (!outside) {
          EXPECT_EQ(r.status, 0) << r.out << r.err;
          EXPECT_TRUE(c.acted(dir)) << r.out << r.err << ListTree(root);
          continue;
        }
        EXPECT_NE(r.status, 0) << r.out << r.err;
        EXPECT_FALSE(c.acted(dir)) << r.out << r.err;
        EXPECT_EQ(SetIdFiles(elsewhere), "") << r.out << r.err;
        EXPECT_EQ(TreeSnapshot(elsewhere), before);
        EXPECT_TRUE(HasCause(r.err, elsewhere + "/", kOutside))
            << "the refusal names no path in the directory outside the tree\n"
            << r.err;
      }
    }
  }
}

}  // namespace

// check is the plan the run then carries out: over a table of trees, what check says (its counts,
// its porcelain lines) is what the run that follows does to the tree, and the status check ends
// with is the run's.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "support/field_escape.h"
#include "tests/harness/archive_fixture.h"
#include "tests/harness/other_user.h"
#include "tests/harness/root_only.h"
#include "tests/harness/run_folders.h"
#include "tests/harness/run_program.h"
#include "tests/harness/temp_dir.h"
#include "tests/harness/traced_run.h"

namespace {

// One porcelain line, its fields unescaped.
using Fields = std::vector<std::string>;

std::string Unescaped(const std::string& field) {
  std::string out;
  EXPECT_TRUE(UnescapeField(field, out)) << field;
  return out;
}

// The porcelain output as lines of fields. Every line has a known first word and its number of
// fields, "plan" comes first and "end" last; a line that breaks that fails the test.
std::vector<Fields> ParsePorcelain(const std::string& out) {
  static const std::map<std::string, std::size_t> kFields = {
      {"plan", 2},  {"undo", 2}, {"make", 4}, {"place", 5}, {"replace", 7},
      {"leave", 2}, {"room", 4}, {"skip", 3}, {"stop", 3},  {"end", 4},
  };
  std::vector<Fields> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = out.find('\n', start)) != std::string::npos; start = end + 1) {
    Fields fields;
    const std::string line = out.substr(start, end - start);
    std::size_t from = 0;
    for (std::size_t tab; (tab = line.find('\t', from)) != std::string::npos; from = tab + 1) {
      fields.push_back(Unescaped(line.substr(from, tab - from)));
    }
    fields.push_back(Unescaped(line.substr(from)));
    const auto known = kFields.find(fields[0]);
    EXPECT_TRUE(known != kFields.end() && known->second == fields.size()) << line;
    lines.push_back(fields);
  }
  EXPECT_EQ(start, out.size()) << "the last line ends in a line feed";
  EXPECT_TRUE(!lines.empty() && lines.front()[0] == "plan") << out;
  EXPECT_TRUE(!lines.empty() && lines.back()[0] == "end") << out;
  return lines;
}

// The paths (second field) of the lines with this first word.
std::set<std::string> PathsOf(const std::vector<Fields>& lines, const std::string& word) {
  std::set<std::string> paths;
  for (const Fields& f : lines) {
    if (f[0] == word) paths.insert(f[1]);
  }
  return paths;
}

// The plan's lines without what the moment decides (the room free).
std::vector<Fields> PlanOnly(std::vector<Fields> lines) {
  std::vector<Fields> out;
  for (Fields& f : lines) {
    if (f[0] == "plan" || f[0] == "end") continue;
    if (f[0] == "room") f[3].clear();
    out.push_back(f);
  }
  return out;
}

// "New files: N, replaced: M, unchanged: U" of check's lines.
struct Counts {
  int fresh = -1, replaced = -1, unchanged = -1;
};
Counts CheckCounts(const std::string& out) {
  std::smatch m;
  Counts c;
  if (std::regex_search(out, m, std::regex("New files: (\\d+), replaced: (\\d+), unchanged: (\\d+)\n"))) {
    c = {std::stoi(m[1]), std::stoi(m[2]), std::stoi(m[3])};
  }
  return c;
}

// N of the run's "Kept N replaced file(s) in ..." line; 0 without one.
int KeptCount(const std::string& out) {
  std::smatch m;
  return std::regex_search(out, m, std::regex("\nKept (\\d+) replaced files? in ")) ? std::stoi(m[1]) : 0;
}

class CheckIsThePlanTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(::chmod(work.Path().c_str(), 0755), 0);
    WriteTestArchive(work / "install_data.tav", ReleasePackage());
  }
  ProgramResult Run(const std::vector<std::string>& args) { return RunProgram(InstallBinary(), args, work.Path()); }
  // The tree the run may touch: the work directory without the release it installs from and the
  // run folders (which the run's Kept line counts).
  TreeEntries Tree() {
    TreeEntries all = TreeOutsideBackup(work.Path());
    TreeEntries tree;
    for (const auto& [path, entry] : all) {
      if (path == "install_data.tav" || path == "whatsnew.txt" || path.starts_with("bbs/backup/")) continue;
      tree.emplace(path, entry);
    }
    return tree;
  }
  std::string Relative(const std::string& path) {
    const std::string lead = work.Path() + "/";
    return path.starts_with(lead) ? path.substr(lead.size()) : path;
  }

  TempDir work;
  TempDir spare;
  const std::string root = work / "bbs";
};

// Over each tree: check in both forms, then the run; the counts are the Kept line's, the porcelain
// lines are the run's own, and each file the plan places is new, each it replaces changed and kept,
// each it leaves untouched, each directory it makes new, and nothing else changed.
TEST_F(CheckIsThePlanTest, TheRunDoesWhatCheckSaid) {
  struct Case {
    const char* name;
    std::vector<std::string> command;  // after the program: the run
    std::function<void()> before;      // the tree made ready
  };
  const auto install = [&](const std::vector<std::string>& extra = {}) {
    std::vector<std::string> args = {"auto", root};
    args.insert(args.end(), extra.begin(), extra.end());
    const ProgramResult r = Run(args);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
  };
  const auto edit = [&] {
    install();
    WriteFileOrFail(root + "/tavsrv", "#!/bin/sh\necho the patched server\n");
    ASSERT_EQ(::chmod((root + "/tavsrv").c_str(), 0750), 0);
    WriteFileOrFail(root + "/themes/default/text/logon.ans", "the operator's logon screen");
    WriteFileOrFail(root + "/themes/default/theme.ini", "[General]\nColours=mine\n");
    std::string config = ReadFileOrFail(root + "/tavrin.dat");
    config[600] = 'E';  // the operator's setting, which the release's copy does not have
    WriteFileOrFail(root + "/tavrin.dat", config);
    ASSERT_EQ(std::system(("rm -rf '" + root + "/echomail' '" + root + "/docs/guide.txt'").c_str()), 0);
  };
  const auto duplicates = [&] {
    std::vector<FixtureEntry> package = ReleasePackage();
    package.push_back({"dup.txt", "first", "TEXT"});
    package.push_back({"dup.txt", "second", "TEXT"});
    package.push_back({"whatsnew.txt", "the archive's notes", "DOCS"});
    WriteTestArchive(work / "install_data.tav", package);
    WriteFileOrFail(work / "whatsnew.txt", "the release's notes");
  };
  const Case cases[] = {
      {"fresh", {"auto", root}, [] {}},
      {"fresh elsewhere", {"auto", root, "data=" + work / "var/lib/bbs", "msgs=" + work / "spool/msgs"}, [] {}},
      {"fresh with names twice", {"auto", root}, duplicates},
      {"overwrite unchanged", {"auto", root, "overwrite"}, [&] { install(); }},
      {"overwrite edited", {"auto", root, "overwrite"}, edit},
      {"overwrite edited, names twice",
       {"auto", root, "overwrite"},
       [&] {
         duplicates();
         edit();
         WriteFileOrFail(root + "/themes/default/text/dup.txt", "first");
         WriteFileOrFail(root + "/docs/whatsnew.txt", "the operator's notes");
       }},
      {"overwrite with a new data directory", {"auto", root, "overwrite", "data=" + work / "newdata"}, edit},
      {"overwrite with data files the archive does not bring",
       {"auto", root, "overwrite", "msgs=" + work / "spool/msgs"},
       [&] {
         install();
         std::vector<FixtureEntry> package;
         for (const FixtureEntry& e : ReleasePackage()) {
           if (e.name != "mbases.dat" && e.name != "fbases.dat") package.push_back(e);
         }
         WriteTestArchive(work / "install_data.tav", package);
       }},
      {"replace unchanged", {"replace", root}, [&] { install(); }},
      {"replace edited",
       {"replace", root},
       [&] {
         edit();
         WriteFileOrFail(root + "/data/prompts.dat", "the operator's prompts");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(std::system(("rm -rf '" + root + "' '" + work / "var" + "' '" + work / "spool" + "' '" +
                           work / "newdata" + "' '" + work / "whatsnew.txt" + "'")
                              .c_str()),
              0);
    WriteTestArchive(work / "install_data.tav", ReleasePackage());
    c.before();
    const TreeEntries before = Tree();
    const std::vector<std::string> runsBefore = RunFolderNames(root);

    std::vector<std::string> args = c.command;
    args.push_back("check");
    const ProgramResult human = Run(args);
    args.push_back("porcelain");
    const ProgramResult checked = Run(args);
    ASSERT_EQ(Tree(), before) << "check writes nothing";
    const std::vector<Fields> plan = ParsePorcelain(checked.out);
    EXPECT_EQ(human.status, checked.status);
    EXPECT_EQ(human.err, checked.err);

    args = c.command;
    args.push_back("porcelain");
    // The same run twice over the same tree: once told in lines, once in porcelain.
    const std::string saved = spare / "saved";
    ASSERT_EQ(std::system(("rm -rf '" + saved + "' && cp -a '" + work.Path() + "' '" + saved + "'").c_str()), 0);
    const ProgramResult ran = Run(c.command);
    const TreeEntries after = Tree();
    ASSERT_EQ(std::system(("rm -rf '" + work.Path() + "' && mv '" + saved + "' '" + work.Path() + "'").c_str()), 0);
    const ProgramResult porcelain = Run(args);
    EXPECT_EQ(ran.status, checked.status) << ran.out << ran.err;
    EXPECT_EQ(porcelain.status, checked.status);
    const std::vector<Fields> done = ParsePorcelain(porcelain.out);
    EXPECT_EQ(PlanOnly(done), PlanOnly(plan)) << checked.out << "\n" << porcelain.out;
    EXPECT_EQ(Tree(), after) << "the porcelain run does what the other did";

    // The counts, and the Kept line.
    const Counts counts = CheckCounts(human.out);
    EXPECT_EQ(counts.fresh, static_cast<int>(PathsOf(plan, "place").size())) << human.out;
    EXPECT_EQ(counts.replaced, static_cast<int>(PathsOf(plan, "replace").size())) << human.out;
    EXPECT_EQ(counts.unchanged, static_cast<int>(PathsOf(plan, "leave").size())) << human.out;
    EXPECT_EQ(KeptCount(ran.out), counts.replaced) << ran.out;

    // What changed is what the plan said would.
    std::set<std::string> placed, replaced, left, made;
    for (const std::string& p : PathsOf(plan, "place")) placed.insert(Relative(p));
    for (const std::string& p : PathsOf(plan, "replace")) replaced.insert(Relative(p));
    for (const std::string& p : PathsOf(plan, "leave")) left.insert(Relative(p));
    for (const std::string& p : PathsOf(plan, "make")) made.insert(Relative(p));
    std::set<std::string> fresh, changed, same;
    for (const auto& [path, entry] : after) {
      const auto was = before.find(path);
      if (was == before.end()) {
        fresh.insert(path);
      } else if (was->second != entry) {
        changed.insert(path);
      } else {
        same.insert(path);
      }
    }
    std::set<std::string> expectedFresh = placed;
    expectedFresh.insert(made.begin(), made.end());
    EXPECT_EQ(fresh, expectedFresh);
    EXPECT_EQ(changed, replaced);
    for (const std::string& path : left) EXPECT_EQ(same.count(path), 1u) << path;
    for (const auto& [path, entry] : before) EXPECT_EQ(after.count(path), 1u) << path << " went";

    // The end line: the run's folder when it changed the tree.
    const Fields& end = done.back();
    const bool changes = !placed.empty() || !replaced.empty() || !made.empty();
    EXPECT_EQ(end[3], changes ? "changed" : "unchanged");
    EXPECT_EQ(plan.back()[3], end[3]) << "check says whether the run changes anything";
    const std::vector<std::string> runs = RunFolderNames(root);
    if (changes) {
      EXPECT_TRUE(!runs.empty() && end[2] == runs.back()) << end[2];
    } else {
      EXPECT_EQ(end[2], "-");
      EXPECT_EQ(runs, runsBefore) << "a run that changes nothing leaves no folder";
    }
  }
}

// What check tells in words: each reset file with what the operator loses (other bytes, mode and
// owner old -> new, the fields a data file update writes), and the documents and the theme.
TEST_F(CheckIsThePlanTest, CheckSaysWhatIsResetAndWhy) {
  ASSERT_EQ(Run({"auto", root}).status, 0);
  ASSERT_EQ(::chmod((root + "/tavsrv").c_str(), 0750), 0);
  WriteFileOrFail(root + "/themes/default/text/logon.ans", "mine");
  std::string config = ReadFileOrFail(root + "/tavrin.dat");
  config[600] = 'E';
  WriteFileOrFail(root + "/tavrin.dat", config);
  const ProgramResult r = Run({"auto", root, "overwrite", "check"});
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string lead = "Reset to the release's; yours kept in backup/: ";
  for (const std::string& line : {
           lead + root + "/tavsrv (mode 0750 -> 0755)\n",
           lead + root + "/themes/default/text/logon.ans (other bytes)\n",
           "Reset to the release's and updated (the version, the directories and the UTF-8 console flag); "
           "yours kept in backup/: " +
               root + "/tavrin.dat (other bytes)\n",
           std::string("New files: 0, replaced: 3, unchanged: "),
       }) {
    EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
  }
  EXPECT_EQ(r.out.find("mbases.dat"), std::string::npos) << "the data files the update leaves as they are\n" << r.out;
}

// A file the last run placed from this very archive into this layout is known by its inode, size
// and time to the nanosecond, and not read again: an edit of the same size with its time set back
// passes for the release's (and stays: nothing of the operator's is lost). Any other edit, or an
// archive written anew (its change time moves), has the file read and compared.
TEST_F(CheckIsThePlanTest, AFileTheLastRunPlacedIsKnownByItsIdentity) {
  ASSERT_EQ(Run({"auto", root}).status, 0);
  const std::string logon = root + "/themes/default/text/logon.ans";
  struct stat placed {};
  ASSERT_EQ(::stat(logon.c_str(), &placed), 0);
  const std::string release = ReadFileOrFail(logon);
  const std::string edit(release.size(), 'x');
  const auto writeKeepingTime = [&](const std::string& bytes) {
    const int fd = ::open(logon.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
    const timespec times[2] = {placed.st_atim, placed.st_mtim};
    ASSERT_EQ(::futimens(fd, times), 0);
    ASSERT_EQ(::close(fd), 0);
  };
  const auto replaced = [&] { return CheckCounts(Run({"auto", root, "overwrite", "check"}).out).replaced; };

  ASSERT_NO_FATAL_FAILURE(writeKeepingTime(edit));
  EXPECT_EQ(replaced(), 0) << "known, not read";
  const ProgramResult ran = Run({"auto", root, "overwrite"});
  ASSERT_EQ(ran.status, 0) << ran.err;
  EXPECT_EQ(ReadFileOrFail(logon), edit) << "left as it stands";

  WriteFileOrFail(logon, edit);  // the time moves
  EXPECT_EQ(replaced(), 1);
  ASSERT_NO_FATAL_FAILURE(writeKeepingTime(edit));
  EXPECT_EQ(replaced(), 0);
  // The archive written anew with the same bytes: nothing it placed is known any more.
  const std::string archive = ReadFileOrFail(work / "install_data.tav");
  WriteFileOrFail(work / "install_data.tav", archive);
  EXPECT_EQ(replaced(), 1);
}

// check ends with the status the run would: a tree another run holds, a killed run waiting to be
// undone (0, and told; 3 once its files changed since), an existing root without overwrite.
TEST_F(CheckIsThePlanTest, CheckEndsWithTheRunsStatus) {
  ASSERT_EQ(Run({"auto", root}).status, 0);
  EXPECT_EQ(Run({"auto", root, "check"}).status, 3);

  {
    // Another run holds the tree.
    const int lock = ::open((root + "/backup/lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(lock, 0);
    ASSERT_EQ(::flock(lock, LOCK_EX), 0);
    for (const std::vector<std::string>& command :
         {std::vector<std::string>{"auto", root, "overwrite"}, std::vector<std::string>{"replace", root}}) {
      std::vector<std::string> args = command;
      args.push_back("check");
      const ProgramResult checked = Run(args);
      const ProgramResult ran = Run(command);
      EXPECT_EQ(checked.status, 1) << checked.err;
      EXPECT_EQ(ran.status, 1) << ran.err;
      EXPECT_NE(checked.err.find(root + "/backup/: "), std::string::npos) << checked.err;
    }
    ::close(lock);
  }

  if (!StraceRuns()) GTEST_SKIP() << "strace cannot run here, so no run can be killed at a chosen point";
  WriteFileOrFail(root + "/tavsrv", "the operator's server");
  const std::string trace = work / "killed.trace";
  const TracedCall renamed = {"renameat", "", "tavsrv", 1};
  (void)InstallUnderStrace(StopAt(renamed, "signal=KILL", trace), {"auto", root, "overwrite"}, work.Path());
  ASSERT_EQ(MissedPoint(renamed, ReadFileOrFail(trace)), "");
  const std::vector<std::string> runs = RunFolderNames(root);
  ASSERT_FALSE(runs.empty());
  const std::string killed = root + "/backup/" + runs.back() + "/";

  ProgramResult checked = Run({"auto", root, "overwrite", "check"});
  EXPECT_EQ(checked.status, 0) << checked.err;
  EXPECT_NE(checked.out.find("Undo first: the unfinished run in " + killed + "\n"), std::string::npos) << checked.out;
  checked = Run({"auto", root, "overwrite", "check", "porcelain"});
  EXPECT_NE(checked.out.find("\nundo\t" + killed + "\n"), std::string::npos) << checked.out;

  // The file the killed run put in place, changed since: the run would stop, and check says so.
  WriteFileOrFail(root + "/tavsrv", "changed after the kill");
  checked = Run({"auto", root, "overwrite", "check"});
  EXPECT_EQ(checked.status, 3) << checked.err;
  EXPECT_NE(checked.err.find("install rollback " + root + "/ force"), std::string::npos) << checked.err;
  const ProgramResult ran = Run({"auto", root, "overwrite"});
  EXPECT_EQ(ran.status, 3) << ran.err;
  EXPECT_EQ(checked.err, ran.err);
}

// As root over a tree its own user owns, what the run makes belongs to that user: the directories
// it makes, the files it places; never with set-id bits. check says whose they become.
TEST_F(CheckIsThePlanTest, WhatTheRunMakesBelongsToTheTreesOwner) {
  if (::geteuid() != 0) return SkipRootOnly("a tree of another user needs root to make");
  ASSERT_EQ(Run({"auto", root}).status, 0);
  const std::string owner = std::to_string(kOtherUser);
  ASSERT_EQ(std::system(("chown -R " + owner + ":" + owner + " '" + root + "' && rm -rf '" + root + "/logs' '" + root +
                         "/echomail/out' '" + root + "/themes/default/text/logon.ans' '" + root + "/backup'")
                            .c_str()),
            0);
  const ProgramResult checked = Run({"auto", root, "overwrite", "check"});
  EXPECT_EQ(checked.status, 0) << checked.err;
  EXPECT_NE(checked.out.find("Directory to make: " + root + "/logs/ (owner " + owner + ":" + owner + ")\n"),
            std::string::npos)
      << checked.out;
  const ProgramResult ran = Run({"auto", root, "overwrite"});
  ASSERT_EQ(ran.status, 0) << ran.out << ran.err;
  for (const char* path : {"/logs", "/echomail/out", "/echomail/out/primary", "/themes/default/text/logon.ans"}) {
    struct stat st {};
    ASSERT_EQ(::lstat((root + path).c_str(), &st), 0) << path;
    EXPECT_EQ(st.st_uid, kOtherUser) << path;
    EXPECT_EQ(st.st_gid, kOtherUser) << path;
    EXPECT_EQ(st.st_mode & 06000, 0u) << path;
  }
  // The user writes where the BBS logs.
  EXPECT_TRUE(AsUser(kOtherUser, [&] {
    const int fd = ::open((root + "/logs/tavrin.log").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    return fd >= 0 && ::close(fd) == 0;
  }));
}

}  // namespace

// Runs cut by a power loss: an overwrite, a replace and a rollback of an edited installation,
// killed at chosen system calls with the power cut right after the kill, or cut just after they
// said they were done; the tree on one disk, or with its data directory on a second one. After the
// check and the restart, what a run left unfinished is undone by install rollback: the tree is as
// before the run or as the run finished it, and the operator's files are all there.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "tests/harness/archive_fixture.h"
#include "tests/harness/power_cut.h"
#include "tests/harness/root_only.h"
#include "tests/harness/run_program.h"
#include "tests/harness/temp_dir.h"
#include "tests/harness/traced_run.h"

namespace {

// The calls between which a power loss can fall: the bytes of the files and the journal, the modes,
// the names given and taken away, and the syncs.
const std::vector<std::string> kCutCalls = {"write",    "pwrite64",  "copy_file_range", "fchmod", "linkat",
                                            "renameat", "renameat2", "unlinkat",        "fsync",  "fdatasync"};

enum class Command { kOverwrite, kReplace, kRollback };

const char* CommandName(Command command) {
  switch (command) {
    case Command::kOverwrite:
      return "auto overwrite";
    case Command::kReplace:
      return "replace";
    case Command::kRollback:
      return "rollback";
  }
  return "";
}

// The disks of a tree (its data directory on a second one, `dataElsewhere`), the edited
// installation on them, and the cuts.
class PowerCutTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteTestArchive(work / "install_data.tav", ReleasePackage());
    WriteFileOrFail(work / "whatsnew.txt", "news\n");
  }

  // False, the test skipped (or failed, where root's powers are expected), when a disk cannot be had.
  bool MakeDisks(bool dataElsewhere) {
    disk.emplace(work / "tree.img", work / "tree");
    if (!disk->Ready()) {
      SkipRootOnly("no disk to cut the power of: " + disk->Reason());
      return false;
    }
    root = disk->Path() + "/bbs";
    if (dataElsewhere) {
      dataDisk.emplace(work / "data.img", work / "data");
      if (!dataDisk->Ready()) {
        SkipRootOnly("no second disk: " + dataDisk->Reason());
        return false;
      }
      data = dataDisk->Path() + "/bbsdata";
    }
    return true;
  }

  std::vector<std::string> Args(Command command) const {
    switch (command) {
      case Command::kOverwrite:
        return {"auto", root, "overwrite"};
      case Command::kReplace:
        return {"replace", root};
      case Command::kRollback:
        return {"rollback", root};
    }
    return {};
  }

  // The tree `command` runs on, on the disk for good: the edited installation, with no backup of
  // the install that made it; for a rollback, with the overwrite of it to roll back.
  void Prepare(Command command) {
    if (!data.empty()) {
      ASSERT_EQ(std::system(("rm -rf '" + data + "'").c_str()), 0);
    }
    ASSERT_NO_FATAL_FAILURE(InstallEditedRelease(root, work.Path(), data));
    ASSERT_EQ(std::system(("rm -rf '" + root + "/backup'").c_str()), 0);
    if (command == Command::kRollback) {
      const ProgramResult r = RunProgram(InstallBinary(), Args(Command::kOverwrite), work.Path());
      ASSERT_EQ(r.status, 0) << r.out << r.err;
    }
    ASSERT_TRUE(disk->Sync()) << disk->Reason();
    if (dataDisk) {
      ASSERT_TRUE(dataDisk->Sync()) << dataDisk->Reason();
    }
  }

  // Both trees: the root's outside its backup folder, and the data directory's on the second disk.
  TreeEntries Trees() const {
    TreeEntries entries = TreeOutsideBackup(root);
    if (!data.empty()) {
      for (auto& [path, entry] : TreeOutsideBackup(data)) entries["data disk: " + path] = std::move(entry);
    }
    return entries;
  }

  // The power goes on both disks at once; then each is checked and mounted again.
  void CutAndRestart(bool renumbered) {
    ASSERT_TRUE(disk->Cut()) << disk->Reason();
    if (dataDisk) {
      ASSERT_TRUE(dataDisk->Cut()) << dataDisk->Reason();
    }
    ASSERT_TRUE(disk->Restart(renumbered)) << disk->Reason();
    if (dataDisk) {
      ASSERT_TRUE(dataDisk->Restart(renumbered)) << dataDisk->Reason();
    }
  }

  ProgramResult Rollback() { return RunProgram(InstallBinary(), {"rollback", root}, work.Path()); }

  // Fails, saying `what` at `point`, how the trees differ and what `r` printed, unless they are as
  // `expected`.
  void ExpectTrees(const TreeEntries& expected, const std::string& point, const std::string& what,
                   const ProgramResult& r = {}) {
    const std::string difference = TreeDifference(Trees(), expected);
    EXPECT_TRUE(difference.empty()) << point << ": " << what << ":\n" << difference << r.out << r.err;
  }

  // A run that finished (and was cut after): install rollback takes it back to `before`.
  void ExpectTakenBack(const std::string& point, const TreeEntries& before) {
    const ProgramResult r = Rollback();
    EXPECT_EQ(r.status, 0) << point << ": install rollback of the finished run\n" << r.out << r.err;
    ExpectTrees(before, point, "install rollback of the finished run left the tree not as before it", r);
  }

  // After a cut of a run that had not said it was done: a journal left unfinished, install rollback
  // undoes, and the tree is as before the run; with none, the tree is as before the run or as it
  // finished it, and a finished run is still one install rollback takes back.
  void ExpectBeforeOrFinished(const std::string& point, const TreeEntries& before, const TreeEntries& finished) {
    if (HasUnfinishedJournal(root)) {
      const ProgramResult r = Rollback();
      EXPECT_EQ(r.status, 0) << point << ": install rollback of the unfinished run\n" << r.out << r.err;
      ExpectTrees(before, point, "install rollback of the unfinished run left the tree not as before it", r);
      return;
    }
    const TreeEntries now = Trees();
    if (now == before) return;
    if (now != finished) {
      ADD_FAILURE() << point << ": no unfinished journal, and the tree neither as before the run nor as it "
                    << "finished it; from before it differs in:\n"
                    << TreeDifference(now, before) << "and from the finished run in:\n"
                    << TreeDifference(now, finished);
      return;
    }
    ExpectTakenBack(point, before);
  }

  TempDir work;
  std::optional<PowerCutDisk> disk;      // the tree's
  std::optional<PowerCutDisk> dataDisk;  // its data directory's, when elsewhere
  std::string root;
  std::string data;  // empty: root/data
};

struct TableCase {
  const char* name;
  Command command;
  bool dataElsewhere;
};

// What a failing row shows of its case: its name.
void PrintTo(const TableCase& c, std::ostream* out) { *out << c.name; }

std::string Where(bool dataElsewhere) { return dataElsewhere ? "data on a second disk" : "one disk"; }

class PowerCutTable : public PowerCutTest, public ::testing::WithParamInterface<TableCase> {};

// Each command over its tree, run once whole under strace to find its calls, then once per point:
// killed at the first, the middle and the last of each of kCutCalls, the power cut right after the
// kill; and once cut right after it said it was done. After the check and the restart the tree
// is as before the run (once install rollback undid what was unfinished) or as the run finished
// it, which install rollback takes back; cut after it said it was done, the tree is as it finished
// it, byte for byte.
TEST_P(PowerCutTable, TheTreeIsAsBeforeTheRunOrAsItFinishedIt) {
  if (!StraceRuns()) GTEST_SKIP() << "strace cannot run here, so no run can be killed at a chosen point";
  const TableCase& c = GetParam();
  if (!MakeDisks(c.dataElsewhere)) return;
  const std::vector<std::string> command = Args(c.command);
  ASSERT_NO_FATAL_FAILURE(Prepare(c.command));
  const TreeEntries before = Trees();

  const std::string trace = work / "calls.trace";
  const ProgramResult whole = InstallUnderStrace(TraceOptions(kCutCalls, trace), command, work.Path());
  ASSERT_EQ(whole.status, 0) << whole.out << whole.err;
  const TreeEntries finished = Trees();
  ASSERT_NE(TreeDifference(finished, before), "") << "the run changes the tree";
  const std::vector<CutPoint> points = CutPoints(ReadFileOrFail(trace), kCutCalls, work.Path());
  ASSERT_FALSE(points.empty()) << ReadFileOrFail(trace);

  for (const CutPoint& p : points) {
    const std::string point =
        std::string(CommandName(c.command)) + ", " + Where(c.dataElsewhere) + ", cut at " + p.Name();
    ASSERT_NO_FATAL_FAILURE(Prepare(c.command));
    const std::string stopped = work / "stopped.trace";
    const ProgramResult killed = InstallUnderStrace(KillAt(p, stopped), command, work.Path());
    ASSERT_EQ(MissedPoint(p.at, ReadFileOrFail(stopped)), "") << point << "\n" << killed.out << killed.err;
    ASSERT_EQ(killed.status, 128 + SIGKILL) << point << ": the kill did not land\n" << killed.out << killed.err;
    ASSERT_NO_FATAL_FAILURE(CutAndRestart(false)) << point;
    ExpectBeforeOrFinished(point, before, finished);
  }

  const std::string point =
      std::string(CommandName(c.command)) + ", " + Where(c.dataElsewhere) + ", cut after it said it was done";
  ASSERT_NO_FATAL_FAILURE(Prepare(c.command));
  const ProgramResult done = RunProgram(InstallBinary(), command, work.Path());
  ASSERT_EQ(done.status, 0) << point << "\n" << done.out << done.err;
  ASSERT_NO_FATAL_FAILURE(CutAndRestart(false)) << point;
  ExpectTrees(finished, point, "the tree not as the run finished it", done);
  ExpectTakenBack(point, before);
}

const TableCase kTable[] = {
    {"OverwriteOnOneDisk", Command::kOverwrite, false}, {"OverwriteWithDataOnASecondDisk", Command::kOverwrite, true},
    {"ReplaceOnOneDisk", Command::kReplace, false},     {"ReplaceWithDataOnASecondDisk", Command::kReplace, true},
    {"RollbackOnOneDisk", Command::kRollback, false},   {"RollbackWithDataOnASecondDisk", Command::kRollback, true},
};

INSTANTIATE_TEST_SUITE_P(PowerCut, PowerCutTable, ::testing::ValuesIn(kTable),
                         [](const ::testing::TestParamInfo<TableCase>& info) { return info.param.name; });

class PowerCutLayout : public PowerCutTest, public ::testing::WithParamInterface<bool> {};

// A fresh install cut right after it said "Installation complete": every file it placed is on the
// disk, whole, as it left it.
TEST_P(PowerCutLayout, AFreshInstallThatSaidItWasCompleteIsOnTheDisk) {
  if (!MakeDisks(GetParam())) return;
  std::vector<std::string> command = {"auto", root};
  if (!data.empty()) command.push_back("data=" + data);
  const ProgramResult r = RunProgram(InstallBinary(), command, work.Path());
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  ASSERT_TRUE(r.out.ends_with("Installation complete\n")) << r.out;
  const TreeEntries finished = Trees();
  ASSERT_NO_FATAL_FAILURE(CutAndRestart(false));
  ExpectTrees(finished, "auto, " + Where(GetParam()) + ", cut after it said it was complete",
              "the tree not as the run finished it");
}

// The disks come back under other numbers after the cut (their files' st_dev changes): install
// rollback still takes the tree's journals for its own. An overwrite killed midway is found and
// undone; one cut after it said it was done is rolled back.
TEST_P(PowerCutLayout, ARenumberedDiskKeepsItsRunsToUndo) {
  if (!StraceRuns()) GTEST_SKIP() << "strace cannot run here, so no run can be killed at a chosen point";
  if (!MakeDisks(GetParam())) return;
  const std::vector<std::string> command = Args(Command::kOverwrite);
  ASSERT_NO_FATAL_FAILURE(Prepare(Command::kOverwrite));
  const TreeEntries before = Trees();
  const std::string trace = work / "calls.trace";
  ASSERT_EQ(InstallUnderStrace(TraceOptions({"linkat"}, trace), command, work.Path()).status, 0);
  const std::vector<CutPoint> links = CutPoints(ReadFileOrFail(trace), {"linkat"}, work.Path());
  ASSERT_FALSE(links.empty()) << "the run names its files by links";

  // Killed at its last link, its journal begun and files replaced.
  const std::string killedAt = "auto overwrite, " + Where(GetParam()) + ", renumbered, cut at " + links.back().Name();
  ASSERT_NO_FATAL_FAILURE(Prepare(Command::kOverwrite));
  const dev_t device = disk->Device();
  const dev_t dataDevice = dataDisk ? dataDisk->Device() : 0;
  const std::string stopped = work / "stopped.trace";
  const ProgramResult killed = InstallUnderStrace(KillAt(links.back(), stopped), command, work.Path());
  ASSERT_EQ(MissedPoint(links.back().at, ReadFileOrFail(stopped)), "") << killed.out << killed.err;
  ASSERT_EQ(killed.status, 128 + SIGKILL) << killed.out << killed.err;
  ASSERT_NO_FATAL_FAILURE(CutAndRestart(true));
  ASSERT_NE(disk->Device(), device) << "the disk came back under its old number";
  if (dataDisk) {
    ASSERT_NE(dataDisk->Device(), dataDevice) << "the data disk came back under its old number";
  }
  EXPECT_TRUE(HasUnfinishedJournal(root)) << killedAt << ": the killed run's journal is not on the disk";
  ProgramResult r = Rollback();
  EXPECT_EQ(r.out, "Undone: 1 unfinished run\n") << killedAt << "\n" << r.err;
  ExpectTrees(before, killedAt, "install rollback left the tree not as before the run", r);

  const std::string doneAt = "auto overwrite, " + Where(GetParam()) + ", renumbered, cut after it said it was done";
  ASSERT_NO_FATAL_FAILURE(Prepare(Command::kOverwrite));
  r = RunProgram(InstallBinary(), command, work.Path());
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  ASSERT_NO_FATAL_FAILURE(CutAndRestart(true));
  r = Rollback();
  EXPECT_TRUE(r.out.starts_with("Rolled back the run kept in ")) << doneAt << "\n" << r.out << r.err;
  ExpectTrees(before, doneAt, "install rollback left the tree not as before the run", r);
}

// What says it was undone is undone on the disk: an overwrite whose closing sync fails undoes
// itself ("Run undone"), and a rollback undoes a killed run ("Undone: 1 unfinished run"); the power
// cut right after either, the tree is as before the run, with nothing left to undo.
TEST_P(PowerCutLayout, WhatSaidItWasUndoneIsUndoneOnTheDisk) {
  if (!StraceRuns()) GTEST_SKIP() << "strace cannot run here, so no run can be failed at a chosen point";
  if (!MakeDisks(GetParam())) return;
  const std::vector<std::string> command = Args(Command::kOverwrite);
  ASSERT_NO_FATAL_FAILURE(Prepare(Command::kOverwrite));
  const TreeEntries before = Trees();

  const std::string failedAt = "auto overwrite, " + Where(GetParam()) + ", its sync refused, cut after the undo";
  const ProgramResult failed =
      InstallUnderStrace({"-o", "/dev/null", "-e", "inject=syncfs:error=EIO:when=1"}, command, work.Path());
  ASSERT_EQ(failed.status, 1) << failed.out << failed.err;
  ASSERT_TRUE(failed.out.ends_with("Run undone: the tree is as it was before the run\n")) << failed.out;
  ASSERT_NO_FATAL_FAILURE(CutAndRestart(false));
  EXPECT_FALSE(HasUnfinishedJournal(root)) << failedAt;
  ExpectTrees(before, failedAt, "the tree not as before the run", failed);

  const std::string trace = work / "calls.trace";
  ASSERT_NO_FATAL_FAILURE(Prepare(Command::kOverwrite));
  ASSERT_EQ(InstallUnderStrace(TraceOptions({"renameat"}, trace), command, work.Path()).status, 0);
  const std::vector<CutPoint> renames = CutPoints(ReadFileOrFail(trace), {"renameat"}, work.Path());
  ASSERT_FALSE(renames.empty()) << "the run replaces files by rename";
  const std::string rolledAt = "auto overwrite, " + Where(GetParam()) + ", killed at " + renames.back().Name() +
                               ", cut after the rollback undid it";
  ASSERT_NO_FATAL_FAILURE(Prepare(Command::kOverwrite));
  const std::string stopped = work / "stopped.trace";
  const ProgramResult killed = InstallUnderStrace(KillAt(renames.back(), stopped), command, work.Path());
  ASSERT_EQ(MissedPoint(renames.back().at, ReadFileOrFail(stopped)), "") << killed.out << killed.err;
  const ProgramResult r = Rollback();
  ASSERT_EQ(r.out, "Undone: 1 unfinished run\n") << rolledAt << "\n" << r.err;
  ASSERT_NO_FATAL_FAILURE(CutAndRestart(false));
  EXPECT_FALSE(HasUnfinishedJournal(root)) << rolledAt;
  ExpectTrees(before, rolledAt, "the tree not as before the run", r);
}

INSTANTIATE_TEST_SUITE_P(PowerCut, PowerCutLayout, ::testing::Bool(), [](const ::testing::TestParamInfo<bool>& info) {
  return info.param ? "DataOnASecondDisk" : "OneDisk";
});

}  // namespace

// The full-screen installer's install over an edited installation (the second F2) killed with
// SIGKILL at chosen system calls, and what puts the tree back then: install rollback, or the next
// second F2, which undoes the killed run before it installs.
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tests/harness/fault_shim.h"
#include "tests/harness/run_program.h"
#include "tests/harness/traced_run.h"
#include "tests/screens/installer_session.h"

namespace {

// The calls by which an install changes the tree: the directories, the files' bytes, their names,
// and what it takes away.
const std::vector<std::string> kTreeCalls = {"mkdirat", "linkat", "renameat", "unlinkat", "copy_file_range"};

constexpr std::string_view kCompleted = "Installation completed.  Press any key.";

class KilledInstallOverTest : public InstallerScreenTest {
 protected:
  void RemoveBackup() { ASSERT_EQ(std::system(("rm -rf '" + root + "/backup'").c_str()), 0); }

  ProgramResult Rollback() { return RunProgram(InstallBinary(), {"rollback", root}, work.Path()); }

  // Starts the installer on a fresh terminal (under strace with straceArgs, when there are any)
  // and takes it to the install over the root: the codepage answer, the form, the root typed, F2,
  // the offer to install over it, and F2 again.
  void SecondF2(const std::vector<std::string>& straceArgs, const std::vector<std::string>& env = {}) {
    term = std::make_unique<VtermSession>(25, 80);
    if (straceArgs.empty()) {
      ASSERT_TRUE(term->StartProgram(InstallBinary(), {}, work.Path(), env));
    } else {
      // strace is the program on the terminal; its -o file keeps the trace off the screen.
      std::vector<std::string> args = {"-f"};
      args.insert(args.end(), straceArgs.begin(), straceArgs.end());
      args.push_back(InstallBinary());
      ASSERT_TRUE(term->StartProgram("/usr/bin/strace", args, work.Path(), {"ASAN_OPTIONS=detect_leaks=0"}));
    }
    ASSERT_TRUE(term->WaitForText("Enter selection:", kDeadlineMs)) << term->ScreenText();
    Send("2");
    ASSERT_TRUE(term->WaitForText("ABORT INSTALLATION", kDeadlineMs)) << term->ScreenText();
    ASSERT_NO_FATAL_FAILURE(MenuKey(keys::kUp));
    Send(keys::kEnter);
    ASSERT_TRUE(WaitCursor(38, 15)) << term->ScreenText();
    Send(Repeat(keys::kBackspace, 8) + rootText + keys::kF2);
    ASSERT_TRUE(term->WaitForText("F2 again installs over it", kDeadlineMs)) << "the run ended before the second F2\n"
                                                                             << term->ScreenText();
    Send(keys::kF2);
  }

  // Answers the completion line, should it come (one extended key answers the closing text's wait
  // too), until the program has ended; its exit status, -1 when it did not end.
  int AnswerUntilExit() {
    bool answered = false;
    const bool ended = term->WaitFor(
        [&] {
          if (!answered && term->ScreenText().find(kCompleted) != std::string::npos) {
            term->SendKeys(keys::kUp);
            answered = true;
          }
          return term->WaitForExit(0);
        },
        3 * kDeadlineMs);
    EXPECT_TRUE(ended) << "the program has not ended:\n" << term->ScreenText();
    return ended ? term->ExitStatus() : -1;
  }

  const std::string rootText = RootText("bbs");
  const std::string root = RootPath(rootText);
};

// The second F2 over the edited installation killed at the first, the middle and the last call of
// each kind that changes the tree, counted on one whole traced run (which install rollback then
// takes back). After each kill the tree is put back: by install rollback, which then says what it
// undid, or (the middle ones) by the next second F2, which undoes the killed run first, says so on
// the restored terminal and installs as the whole run did; install rollback then takes that run
// back. Either way the tree is byte for byte as it was (contents, modes, owners; backup/ aside);
// after an undone kill a further install rollback finds nothing left to undo, and after a rolled
// back run no journal is left unfinished.
TEST_F(KilledInstallOverTest, AKilledSecondF2IsUndoneByRollbackOrByTheNextSecondF2) {
  if (!StraceRuns()) GTEST_SKIP() << "strace cannot run here, so no install can be killed at a chosen point";
  ASSERT_NO_FATAL_FAILURE(InstallEditedRelease(root, work.Path()));
  const TreeEntries before = TreeOutsideBackup(root);
  const std::string nothingLeft = "Nothing to roll back in " + root + "/backup/\n";

  const std::string trace = work / "calls.trace";
  ASSERT_NO_FATAL_FAILURE(SecondF2(TraceOptions(kTreeCalls, trace)));
  ASSERT_EQ(AnswerUntilExit(), 0) << term->ScreenText();
  const TreeEntries installed = TreeOutsideBackup(root);
  ASSERT_NE(TreeDifference(installed, before), "") << "the run replaces the edited files";
  const TracedCalls calls = ReadTracedCalls(ReadFileOrFail(trace), kTreeCalls, work.Path());
  for (const std::string& call : kTreeCalls) ASSERT_GT(calls.count(call), 0u) << call << "\n" << ReadFileOrFail(trace);
  ASSERT_EQ(Rollback().status, 0);
  ASSERT_EQ(TreeDifference(TreeOutsideBackup(root), before), "") << "the tree to kill runs on";
  ASSERT_NO_FATAL_FAILURE(RemoveBackup());

  for (const auto& [call, made] : calls) {
    const int count = static_cast<int>(made.size());
    for (const int n : FirstMiddleLast(count)) {
      const bool byNextF2 = n == (count + 1) / 2 && n != 1 && n != count;
      const std::string point = call + " " + std::to_string(n) + " of " + std::to_string(count) +
                                (byNextF2 ? ", undone by the next second F2" : ", undone by install rollback");
      SCOPED_TRACE(point);
      const std::string injected = work / "injected.trace";
      ASSERT_NO_FATAL_FAILURE(SecondF2(StopAt(made[n - 1], "signal=KILL", injected)));
      const int status = AnswerUntilExit();
      ASSERT_EQ(MissedPoint(made[n - 1], ReadFileOrFail(injected)), "") << term->ScreenText();
      ASSERT_EQ(status, 128 + SIGKILL) << term->ScreenText();
      const std::string killedAt = made[n - 1].shown;
      const bool unfinished = HasUnfinishedJournal(root);

      if (byNextF2) {
        ASSERT_NO_FATAL_FAILURE(SecondF2({}));
        ASSERT_EQ(AnswerUntilExit(), 0) << term->ScreenText();
        // Told on the restored terminal: "install: <root>/backup/<run>/: an unfinished run was undone".
        const std::string& output = term->Output();
        const std::string told = ": an unfinished run was undone\r\n";
        EXPECT_EQ(Occurrences(output, told), unfinished ? 1u : 0u)
            << killedAt << "\n"
            << output.substr(output.size() > 300 ? output.size() - 300 : 0);
        if (const std::size_t at = output.find(told); at != std::string::npos) {
          const std::size_t line = output.rfind('\n', at) + 1;
          EXPECT_EQ(output.substr(line, at - line).rfind("install: " + root + "/backup/", 0), 0u)
              << output.substr(line, at - line);
        }
        EXPECT_EQ(TreeDifference(TreeOutsideBackup(root), installed), "") << killedAt;
        const ProgramResult back = Rollback();
        EXPECT_EQ(back.status, 0) << killedAt << "\n" << back.out << back.err;
        EXPECT_EQ(TreeDifference(TreeOutsideBackup(root), before), "") << killedAt;
        // That rollback is a run too; nothing is left unfinished.
        EXPECT_FALSE(HasUnfinishedJournal(root)) << killedAt;
      } else {
        const ProgramResult back = Rollback();
        // Nothing to roll back (status 3) when the kill came before the run changed anything.
        EXPECT_TRUE(back.status == 0 || (back.status == 3 && back.out == nothingLeft)) << killedAt << "\n"
                                                                                       << back.out << back.err;
        EXPECT_EQ(TreeDifference(TreeOutsideBackup(root), before), "") << killedAt;
        if (unfinished) {
          EXPECT_EQ(back.out, "Undone: 1 unfinished run\n") << killedAt << "\n" << back.err;
          const ProgramResult again = Rollback();
          EXPECT_EQ(again.out, nothingLeft) << killedAt << "\n" << again.err;
        } else {
          // Killed before its journal (nothing changed yet), or once the journal had its end: then the
          // run stands, and was rolled back as a whole.
          EXPECT_TRUE(back.out == nothingLeft ||
                      back.out.starts_with("Rolled back the run kept in " + root + "/backup/"))
              << killedAt << back.out;
          EXPECT_FALSE(HasUnfinishedJournal(root)) << killedAt;
        }
      }

      // The next point starts from the edited installation again, also after a fault above.
      if (TreeDifference(TreeOutsideBackup(root), before) != "") {
        ASSERT_NO_FATAL_FAILURE(InstallEditedRelease(root, work.Path()));
      }
      ASSERT_NO_FATAL_FAILURE(RemoveBackup());
    }
  }
}

// The run has ended before its completion line waits for a key: a signal there (the ssh link
// dropped, a kill, Ctrl-C's SIGINT) ends the program by that signal and leaves the install over the
// tree done, so that install rollback then takes it back as a finished run, and nothing is undone
// behind the operator's back.
TEST_F(KilledInstallOverTest, ASignalAtTheCompletionLineLeavesTheRunDone) {
  ASSERT_NO_FATAL_FAILURE(InstallEditedRelease(root, work.Path()));
  const TreeEntries before = TreeOutsideBackup(root);
  for (const int signal : {SIGHUP, SIGTERM, SIGINT}) {
    SCOPED_TRACE(::strsignal(signal));
    ASSERT_NO_FATAL_FAILURE(SecondF2({}));
    ASSERT_TRUE(term->WaitForText(kCompleted, kDeadlineMs)) << term->ScreenText();
    ASSERT_EQ(::kill(term->ChildPid(), signal), 0);
    ASSERT_TRUE(term->WaitForExit(kDeadlineMs)) << term->ScreenText();
    EXPECT_EQ(term->ExitStatus(), 128 + signal);
    EXPECT_FALSE(HasUnfinishedJournal(root));
    EXPECT_NE(TreeDifference(TreeOutsideBackup(root), before), "") << "the install over the tree stands";
    const ProgramResult back = Rollback();
    EXPECT_EQ(back.status, 0) << back.out << back.err;
    EXPECT_TRUE(back.out.starts_with("Rolled back the run kept in " + root + "/backup/")) << back.out << back.err;
    EXPECT_EQ(TreeDifference(TreeOutsideBackup(root), before), "");
  }
}

// Ctrl-C typed while the install over the tree runs (the terminal is raw: it comes as a key) stops
// it as SIGINT does: between two files, undone, the box says so, and the program ends by SIGINT.
// The run is held at its display files (at the one it replaces) until the key has been typed.
TEST_F(KilledInstallOverTest, CtrlCTypedDuringTheRunUndoesIt) {
  ASSERT_NO_FATAL_FAILURE(InstallEditedRelease(root, work.Path()));
  // The run writes only the files it changes: one of the display files, for the gate to hold it at.
  WriteFileOrFail(root + "/themes/default/text/logon.ans", "the operator's logon screen");
  const TreeEntries before = TreeOutsideBackup(root);
  const std::string gate = work / "gate";
  ASSERT_NO_FATAL_FAILURE(
      SecondF2({}, FaultShimEnv("", {"FAULT_SHIM_GATE=" + root + "/themes/default/text/.:" + gate})));
  ASSERT_TRUE(term->WaitForText("Installing display files", kDeadlineMs)) << term->ScreenText();
  term->SendKeys("\x03");
  term->Pump(200);
  WriteFileOrFail(gate, "");
  ASSERT_TRUE(term->WaitForExit(kDeadlineMs)) << term->ScreenText();
  EXPECT_EQ(term->ExitStatus(), 128 + SIGINT) << term->ScreenText();
  EXPECT_NE(term->ScreenText().find("Installation interrupted"), std::string::npos) << term->ScreenText();
  EXPECT_NE(term->Output().find("Run undone: the tree is as it was before the run"), std::string::npos);
  EXPECT_FALSE(HasUnfinishedJournal(root));
  EXPECT_EQ(TreeDifference(TreeOutsideBackup(root), before), "");
}

}  // namespace

// The screen drawn anew from its own state: after a resize (TIOCSWINSZ and SIGWINCH) it is what a
// fresh start at the new size shows after the same keys, edits and positions kept; Ctrl-L redraws a
// garbled screen; a terminal below 80 x 23 gets a notice saying so until it is large enough again
// or the operator leaves;
// and the size request at the end asks for the size the terminal has by then.
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/files.h"
#include "tests/harness/fault_shim.h"
#include "tests/harness/process_wait.h"
#include "tests/screens/installer_session.h"

namespace {

// A document of 30 lines, so that the viewer has somewhere to go.
std::string Document() {
  std::string document;
  for (int i = 1; i <= 30; ++i) document += "doc line " + std::to_string(i) + "\n";
  return document;
}

// What another program may leave on the terminal: a cleared screen with a line of its own.
constexpr std::string_view kWipeOut = "\x1b[0m\x1b[2J\x1b[3;7Hwall: system going down\x1b[10;1H";

// What the screen shows, and where the cursor stands.
struct Shown {
  Picture picture;
  int x = 0;
  int y = 0;
  bool operator==(const Shown&) const = default;
};

class RepaintTest : public InstallerScreenTest {
 protected:
  void SetUp() override {
    InstallerScreenTest::SetUp();
    WriteFileOrFail(work / "whatsnew.txt", Document());
    ASSERT_EQ(mkdir((work / "exists").c_str(), 0755), 0);
  }

  // A way from the start to one screen, with keys that change its state on the way.
  struct Scenario {
    const char* name;
    std::function<void(RepaintTest&, int rows, int columns)> reach;
  };

  Shown Now() const { return {ScreenPicture(*term), term->CursorX(), term->CursorY()}; }

  // What the screen shows once the program has drawn all it draws before its next key: it waits
  // for input, and what it wrote before is on the screen.
  Shown Settled() {
    EXPECT_TRUE(WaitUntilProcessWaitsForInput(term->ChildPid(), kDeadlineMs)) << term->ScreenText();
    term->Pump(0);
    return Now();
  }

  // Waits until the screen shows `want`; fails with the screen otherwise.
  void ExpectShown(const Shown& want) {
    EXPECT_TRUE(term->WaitFor([&] { return Now() == want; }, kDeadlineMs))
        << "the screen:\n"
        << term->ScreenText() << "cursor " << term->CursorX() << "," << term->CursorY() << ", wanted " << want.x << ","
        << want.y;
  }

  // What a fresh start at rows x columns shows at the end of the scenario.
  Shown Fresh(const Scenario& scenario, int rows, int columns) {
    scenario.reach(*this, rows, columns);
    const Shown shown = Settled();
    term.reset();
    return shown;
  }

  // The form, with "ab" typed into the root and the cursor moved back by one.
  void ReachForm(int rows, int columns) {
    ASSERT_NO_FATAL_FAILURE(StartAndAnswer('2', rows, columns));
    ASSERT_NO_FATAL_FAILURE(MenuKey(keys::kUp));
    Send(keys::kEnter);
    ASSERT_TRUE(WaitCursor(38, 15)) << term->ScreenText();
    Send("ab");
    ASSERT_TRUE(WaitCursor(40, 15));
    Send(keys::kLeft);
    ASSERT_TRUE(WaitCursor(39, 15));
  }

  // The form with a root typed in, then F2.
  void Install(const std::string& root, int rows, int columns) {
    ASSERT_NO_FATAL_FAILURE(StartAndAnswer('2', rows, columns));
    ASSERT_NO_FATAL_FAILURE(MenuKey(keys::kUp));
    Send(keys::kEnter);
    ASSERT_TRUE(WaitCursor(38, 15)) << term->ScreenText();
    Send(Repeat(keys::kBackspace, 8) + RootText(root) + keys::kF2);
  }

  // The screens that keep a state of their own, each reached with keys that change it.
  static std::vector<Scenario> Screens() {
    return {
        {"the codepage question", [](RepaintTest& t, int rows, int columns) { t.Start(rows, columns); }},
        {"the menu, third item selected",
         [](RepaintTest& t, int rows, int columns) {
           ASSERT_NO_FATAL_FAILURE(t.StartAndAnswer('2', rows, columns));
           ASSERT_NO_FATAL_FAILURE(t.MenuKey(keys::kDown));
         }},
        {"the viewer, fourth line on top",
         [](RepaintTest& t, int rows, int columns) {
           ASSERT_NO_FATAL_FAILURE(t.StartAndAnswer('2', rows, columns));
           t.Send(keys::kEnter + Repeat(keys::kDown, 3));
           ASSERT_TRUE(t.WaitText(1, 11, "doc line 4 ")) << t.term->ScreenText();
         }},
        {"the form, an edit under way",
         [](RepaintTest& t, int rows, int columns) { ASSERT_NO_FATAL_FAILURE(t.ReachForm(rows, columns)); }},
        {"the form's ESC button",
         [](RepaintTest& t, int rows, int columns) {
           ASSERT_NO_FATAL_FAILURE(t.ReachForm(rows, columns));
           t.Send(keys::kUp);
           ASSERT_TRUE(t.term->WaitFor([&] { return t.term->Cell(51, 23).Attr() == kSelected; }, kDeadlineMs));
         }},
        {"the form's message rows",
         [](RepaintTest& t, int rows, int columns) {
           ASSERT_NO_FATAL_FAILURE(t.Install("exists", rows, columns));
           ASSERT_TRUE(t.term->WaitForText("ERROR: Directory already exists", kDeadlineMs)) << t.term->ScreenText();
         }},
        {"the error box",
         [](RepaintTest& t, int rows, int columns) {
           // Another process makes every directory between the look and the mkdir: the run fails
           // once it has begun to make the tree (and leaves the root behind, so each is new).
           t.programEnv = FaultShimEnv("mkdir_race");
           ASSERT_NO_FATAL_FAILURE(t.Install("raced" + std::to_string(++t.installs), rows, columns));
           t.programEnv.clear();
           ASSERT_TRUE(t.WaitText(19, 19, "An error has occured.  Press any key to exit")) << t.term->ScreenText();
         }},
    };
  }

  // The form with the edit of ReachForm and then "c" typed: the root reads "/tavrin/acb".
  static Scenario FormTypedOn() {
    return {"the form, typed on", [](RepaintTest& t, int rows, int columns) {
              ASSERT_NO_FATAL_FAILURE(t.ReachForm(rows, columns));
              t.Send("c");
              ASSERT_TRUE(t.WaitText(30, 15, "/tavrin/acb "));
            }};
  }

  // The completion line of an installation into a root of its own.
  static Scenario Completion() {
    return {"the completion line", [](RepaintTest& t, int rows, int columns) {
              ASSERT_NO_FATAL_FAILURE(t.Install("run" + std::to_string(++t.installs), rows, columns));
              ASSERT_TRUE(t.WaitText(23, 21, "Installation completed.  Press any key.")) << t.term->ScreenText();
            }};
  }

  // The closing text after an installation, waiting for its last key. The text names the root, so
  // every run installs into the same one, made anew.
  static Scenario Closing() {
    return {"the closing screen", [](RepaintTest& t, int rows, int columns) {
              std::filesystem::remove_all(t.RootPath(t.RootText("closing")));
              ASSERT_NO_FATAL_FAILURE(t.Install("closing", rows, columns));
              ASSERT_TRUE(t.WaitText(23, 21, "Installation completed.  Press any key.")) << t.term->ScreenText();
              t.Send("x");
              ASSERT_TRUE(t.term->WaitForText("Press any key to close", kDeadlineMs)) << t.term->ScreenText();
            }};
  }

  // The form on its F2 button, with a root of its own typed in.
  static Scenario FormOnF2Button() {
    return {"the form's F2 button", [](RepaintTest& t, int rows, int columns) {
              ASSERT_NO_FATAL_FAILURE(t.StartAndAnswer('2', rows, columns));
              ASSERT_NO_FATAL_FAILURE(t.MenuKey(keys::kUp));
              t.Send(keys::kEnter);
              ASSERT_TRUE(t.WaitCursor(38, 15)) << t.term->ScreenText();
              t.Send(Repeat(keys::kBackspace, 8) + t.RootText("dropped") + Repeat(keys::kEnter, 5));
              ASSERT_TRUE(t.term->WaitFor([&] { return t.term->Cell(26, 23).Attr() == kSelected; }, kDeadlineMs));
            }};
  }

  int installs = 0;
};

// Each screen, resized at the bottom of the layout (to 24 rows and back) and beyond it, looks as a
// fresh start at the new size after the same keys; and takes its next key where it was.
TEST_F(RepaintTest, AResizeDrawsEachScreenAsAFreshStartAtTheNewSize) {
  const struct {
    int rows, columns, newRows, newColumns;
  } sizes[] = {{25, 80, 24, 80}, {24, 80, 25, 80}, {25, 80, 40, 100}, {43, 132, 25, 80}};
  for (const Scenario& scenario : Screens()) {
    for (const auto& size : sizes) {
      SCOPED_TRACE(std::string(scenario.name) + ", " + std::to_string(size.columns) + "x" + std::to_string(size.rows) +
                   " to " + std::to_string(size.newColumns) + "x" + std::to_string(size.newRows));
      const Shown fresh = Fresh(scenario, size.newRows, size.newColumns);
      ASSERT_NO_FATAL_FAILURE(scenario.reach(*this, size.rows, size.columns));
      // Whatever the terminal makes of its old picture (it may keep it, cut it, wrap it or clear
      // it), the program draws all of it again: here it is gone.
      term->Feed(kWipeOut);
      term->Resize(size.newRows, size.newColumns);
      ASSERT_NO_FATAL_FAILURE(ExpectShown(fresh));
      term.reset();
    }
  }
}

// A burst of resizes (a window dragged) gets one repaint at the size it ends with, not one each: by
// the repaints counted in the output and the bytes sent, measured against a single resize's.
TEST_F(RepaintTest, AResizeStormGetsOneRepaint) {
  const Shown fresh = Fresh(Screens()[3], 40, 100);
  const auto repaints = [&](std::size_t from) {
    return Occurrences(term->Output().substr(from), "Installation Utility Version");
  };
  ASSERT_NO_FATAL_FAILURE(ReachForm(25, 80));
  std::size_t before = term->Output().size();
  term->Feed(kWipeOut);
  term->Resize(40, 100);
  ASSERT_NO_FATAL_FAILURE(ExpectShown(fresh));
  const std::size_t single = term->Output().size() - before;
  EXPECT_EQ(repaints(before), 1u);
  term->Resize(25, 80);
  ASSERT_TRUE(WaitText(1, 25, "\u2514\u2500")) << term->ScreenText();
  ASSERT_TRUE(WaitUntilProcessWaitsForInput(term->ChildPid(), kDeadlineMs));
  term->Pump(0);

  before = term->Output().size();
  // Sent far faster than the program's quiet period; at most one repaint may slip in between.
  term->Feed(kWipeOut);
  for (int i = 0; i < 20; ++i) term->Resize(i % 2 == 0 ? 30 + i : 25, 80 + i);
  term->Resize(40, 100);
  ASSERT_NO_FATAL_FAILURE(ExpectShown(fresh));
  ASSERT_TRUE(WaitUntilProcessWaitsForInput(term->ChildPid(), kDeadlineMs));
  term->Pump(0);
  EXPECT_LE(repaints(before), 2u);
  EXPECT_LE(term->Output().size() - before, 2 * single);
}

// The edit and the cursor survive a resize: the next character goes where the cursor was.
TEST_F(RepaintTest, AResizeKeepsTheEditAndItsCursor) {
  ASSERT_NO_FATAL_FAILURE(ReachForm(25, 80));
  term->Resize(24, 80);
  ASSERT_TRUE(WaitText(1, 24, "\u2514\u2500")) << "the frame line on row 24\n" << term->ScreenText();
  Send("c");
  EXPECT_TRUE(WaitText(30, 15, "/tavrin/acb ")) << term->ScreenText();
  EXPECT_TRUE(WaitCursor(40, 15));
}

// The completion line and the closing screen are drawn anew at the size the terminal has then, with
// the bottom line where that size puts it, and take their key as before.
TEST_F(RepaintTest, TheCompletionLineAndTheClosingScreenRepaintAtTheNewSize) {
  const struct {
    Scenario scenario;
    bool closing;
    int rows, columns, newRows, newColumns;
  } cases[] = {
      {Completion(), false, 25, 80, 40, 100}, {Completion(), false, 25, 80, 24, 80},
      {Completion(), false, 24, 80, 25, 80},  {Completion(), false, 25, 80, 23, 80},
      {Closing(), true, 25, 80, 40, 100},     {Closing(), true, 40, 100, 25, 80},
      {Closing(), true, 25, 80, 24, 80},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.scenario.name) + ", " + std::to_string(c.columns) + "x" + std::to_string(c.rows) +
                 " to " + std::to_string(c.newColumns) + "x" + std::to_string(c.newRows));
    const Shown fresh = Fresh(c.scenario, c.newRows, c.newColumns);
    ASSERT_NO_FATAL_FAILURE(c.scenario.reach(*this, c.rows, c.columns));
    term->Feed(kWipeOut);
    term->Resize(c.newRows, c.newColumns);
    ASSERT_NO_FATAL_FAILURE(ExpectShown(fresh));
    Send("x");
    if (c.closing) {
      ASSERT_NO_FATAL_FAILURE(WaitExit());
      EXPECT_EQ(term->ExitStatus(), 0);
    } else {
      EXPECT_TRUE(term->WaitForText("Press any key to close", kDeadlineMs)) << term->ScreenText();
    }
    term.reset();
  }
}

// The progress screen is drawn anew during the install, at the size the terminal has then: a resize
// or Ctrl-L while a section is being installed (the run held at its first file of the data section)
// repaints it before the next step, and the keys typed meanwhile do not answer the completion line.
TEST_F(RepaintTest, TheProgressScreenRepaintsDuringTheInstall) {
  const struct {
    const char* name;
    int newRows, newColumns;
  } cases[] = {{"resized", 40, 100}, {"resized to 23 rows", 23, 80}, {"Ctrl-L", 25, 80}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Shown fresh = Fresh(Completion(), c.newRows, c.newColumns);
    const std::string root = "gated" + std::to_string(++installs);
    const std::string gate = work / (root + ".open");
    programEnv = FaultShimEnv("", {"FAULT_SHIM_GATE=" + RootPath(RootText(root)) + "/data/.:" + gate});
    ASSERT_NO_FATAL_FAILURE(Install(root, 25, 80));
    programEnv.clear();
    ASSERT_TRUE(WaitText(27, 15, "Installing data files")) << term->ScreenText();
    term->Feed(kWipeOut);
    if (c.newRows == 25) {
      Send(keys::kCtrlL);
    } else {
      term->Resize(c.newRows, c.newColumns);
    }
    Send("y");  // typed during the install: dropped
    WriteFileOrFail(gate, "");
    ASSERT_NO_FATAL_FAILURE(ExpectShown(fresh));
    ASSERT_TRUE(WaitUntilProcessWaitsForInput(term->ChildPid(), kDeadlineMs));
    EXPECT_EQ(Now(), fresh) << "still waiting at the completion line";
    term.reset();
  }
}

// Ctrl-L over a screen that something else has written over draws it as it was, and is no key: the
// screen goes on as before.
TEST_F(RepaintTest, CtrlLDrawsTheScreenAgain) {
  for (const Scenario& scenario : Screens()) {
    SCOPED_TRACE(scenario.name);
    ASSERT_NO_FATAL_FAILURE(scenario.reach(*this, 25, 80));
    const Shown before = Settled();
    term->Feed(kWipeOut);
    ASSERT_NE(Now(), before);
    Send(keys::kCtrlL);
    ASSERT_NO_FATAL_FAILURE(ExpectShown(before));
    term.reset();
  }
  ASSERT_NO_FATAL_FAILURE(ReachForm(25, 80));
  Send(keys::kCtrlL + "c");
  EXPECT_TRUE(WaitText(30, 15, "/tavrin/acb ")) << term->ScreenText();
}

// Below 80 x 23 the program shows a notice with the size it needs, the size it has and the way out,
// broken into lines that fit the width, and reads keys only to drop them: nothing typed meanwhile
// acts once the screen is back, drawn again as it was.
TEST_F(RepaintTest, ATerminalTooSmallForAWhileGetsANoticeAndDropsWhatIsTyped) {
  const Shown fresh = Fresh(Screens()[3], 25, 80);
  ASSERT_NO_FATAL_FAILURE(ReachForm(25, 80));
  const struct {
    int rows, columns;
    std::vector<std::string> lines;
  } small[] = {
      {20, 70, {"The installer needs a terminal of at least 80x23; this one is 70x20.", "Press ESC to leave."}},
      {24, 79, {"The installer needs a terminal of at least 80x23; this one is 79x24.", "Press ESC to leave."}},
      {22, 80, {"The installer needs a terminal of at least 80x23; this one is 80x22.", "Press ESC to leave."}},
      {20, 40, {"The installer needs a terminal of at", "least 80x23; this one is 40x20.", "Press ESC to leave."}},
      {20, 60, {"The installer needs a terminal of at least 80x23; this one", "is 60x20.", "Press ESC to leave."}},
      {5, 20, {"The installer needs", "a terminal of at", "least 80x23; this", "one is 20x5.", "Press ESC to leave."}},
  };
  for (const auto& size : small) {
    SCOPED_TRACE(size.lines[0]);
    term->Resize(size.rows, size.columns);
    ASSERT_TRUE(term->WaitFor(
        [&] {
          for (int row = 1; row <= size.rows; ++row) {
            const std::size_t index = static_cast<std::size_t>(row - 1);
            std::string want = index < size.lines.size() ? size.lines[index] : "";
            want.resize(static_cast<std::size_t>(size.columns), ' ');
            if (term->RowText(row) != want) return false;
          }
          return true;
        },
        kDeadlineMs))
        << term->ScreenText();
    // Typed at a screen that cannot be seen: dropped, the arrow key's sequence too.
    Send("c" + keys::kUp + keys::kEnter);
    ASSERT_TRUE(WaitUntilProcessWaitsForInput(term->ChildPid(), kDeadlineMs));
  }
  std::string offending;
  term->Resize(25, 80);
  ASSERT_NO_FATAL_FAILURE(ExpectShown(fresh));
  EXPECT_TRUE(PlacementsOnScreen(*term, &offending)) << offending;
  SendEsc();
  ASSERT_TRUE(WaitText(25, 20, "     %  ABORT INSTALLATION     "));
  SendEsc();
  ASSERT_NO_FATAL_FAILURE(WaitExit());
  EXPECT_EQ(term->ExitStatus(), 0);
  EXPECT_TRUE(SettingsRestored());
}

// Keys pressed while the notice shows do not act when the terminal is large enough again: Enter on
// the F2 button installs nothing, Up and Enter at the menu open no document.
TEST_F(RepaintTest, KeysTypedWhileTooSmallAreDropped) {
  const struct {
    Scenario scenario;
    std::string typed;
  } cases[] = {
      {FormOnF2Button(), keys::kEnter},
      {Screens()[1], keys::kUp + keys::kEnter},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.scenario.name);
    const Shown fresh = Fresh(c.scenario, 25, 80);
    ASSERT_NO_FATAL_FAILURE(c.scenario.reach(*this, 25, 80));
    term->Resize(20, 70);
    ASSERT_TRUE(WaitText(1, 1, "The installer needs a terminal of at least 80x23")) << term->ScreenText();
    Send(c.typed);
    ASSERT_TRUE(WaitUntilProcessWaitsForInput(term->ChildPid(), kDeadlineMs));
    term->Resize(25, 80);
    ASSERT_NO_FATAL_FAILURE(ExpectShown(fresh));
    EXPECT_EQ(Settled(), fresh) << "nothing acted after the repaint";
    EXPECT_FALSE(IsDirectory(RootPath(RootText("dropped"))));
    term.reset();
  }
}

// While the notice shows, ESC or Ctrl-C leaves the way ESC leaves each screen, through to the end
// of the installer, with the terminal restored and the status that ending has; a cursor key's ESC
// does not.
TEST_F(RepaintTest, WhileTooSmallEscOrCtrlCLeaves) {
  const struct {
    std::size_t screen;  // in Screens()
    std::string key;
    int status;
  } cases[] = {
      {0, keys::kEsc, 0},  // the codepage question, which ESC alone never leaves
      {1, keys::kEsc, 0},  // the menu
      {2, "\x03", 0},      // the viewer
      {3, keys::kEsc, 0},  // the form
      {4, "\x03", 0},      // the form's ESC button
      {6, keys::kEsc, 1},  // the error box: the installation failed
  };
  const std::vector<Scenario> screens = Screens();
  for (const auto& c : cases) {
    const Scenario& scenario = screens[c.screen];
    SCOPED_TRACE(std::string(scenario.name) + (c.key == "\x03" ? ", Ctrl-C" : ", ESC"));
    ASSERT_NO_FATAL_FAILURE(scenario.reach(*this, 25, 80));
    term->Resize(23, 79);
    ASSERT_TRUE(WaitText(1, 1, "The installer needs a terminal of at least 80x23")) << term->ScreenText();
    Send(keys::kUp);
    ASSERT_TRUE(WaitUntilProcessWaitsForInput(term->ChildPid(), kDeadlineMs));
    EXPECT_FALSE(term->Exited()) << "a cursor key is no way out";
    Send(c.key);
    ASSERT_NO_FATAL_FAILURE(WaitExit());
    EXPECT_EQ(term->ExitStatus(), c.status);
    EXPECT_TRUE(SettingsRestored());
    term.reset();
  }
}

// The terminal goes away while it is too small, with SIGHUP ignored (as under nohup): the wait for
// a larger size ends with it, and the program leaves as it does when its input ends.
TEST_F(RepaintTest, AHangUpWhileTooSmallEndsTheWait) {
  ASSERT_NO_FATAL_FAILURE(Start(25, 80, "trap '' HUP"));
  Send("2");
  ASSERT_TRUE(WaitText(25, 20, "     %  ABORT INSTALLATION     ")) << term->ScreenText();
  term->Resize(20, 70);
  ASSERT_TRUE(WaitText(1, 1, "The installer needs a terminal of at least 80x23")) << term->ScreenText();
  term->HangUp();
  ASSERT_NO_FATAL_FAILURE(WaitExit());
  EXPECT_EQ(term->ExitStatus(), 0);
}

// The size request at the end asks for the size the terminal has then, so that a window the user
// resized keeps its size; the bytes a signal writes place the cursor on the bottom row it has then.
TEST_F(RepaintTest, TheEndAsksForTheSizeMeasuredLast) {
  for (const bool bySignal : {false, true}) {
    SCOPED_TRACE(bySignal ? "ended by SIGTERM" : "left by ESC");
    ASSERT_NO_FATAL_FAILURE(StartAndAnswer('2'));
    const std::size_t before = term->Output().size();
    term->Resize(40, 100);
    // Once the resize has been seen, the menu is drawn anew.
    ASSERT_TRUE(term->WaitFor([&] { return term->Output().find("ABORT INSTALLATION", before) != std::string::npos; },
                              kDeadlineMs));
    if (bySignal) {
      ASSERT_EQ(kill(term->ChildPid(), SIGTERM), 0);
    } else {
      SendEsc();
    }
    ASSERT_NO_FATAL_FAILURE(WaitExit());
    EXPECT_TRUE(SettingsRestored());
    const std::string& output = term->Output();
    if (bySignal) {
      EXPECT_TRUE(output.ends_with("\x1b[0m\x1b[r\x1b[40;1H\r\n")) << testing::PrintToString(output.substr(before));
    } else {
      EXPECT_NE(output.find("\x1b[8;40;100t"), std::string::npos);
      EXPECT_EQ(output.find("\x1b[8;25;80t"), std::string::npos);
    }
    term.reset();
  }

  // A resize the program had no wait to notice in: measured at the end all the same.
  ASSERT_NO_FATAL_FAILURE(StartAndAnswer('1'));
  term->Resize(30, 90);
  SendEsc();
  ASSERT_NO_FATAL_FAILURE(WaitExit());
  EXPECT_NE(term->Output().find("\x1b[8;30;90t"), std::string::npos);
  EXPECT_EQ(term->Output().find("\x1b[8;25;80t"), std::string::npos);
}

}  // namespace

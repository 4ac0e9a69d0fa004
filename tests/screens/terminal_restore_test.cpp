// The terminal comes back as it was, however the program ends: the settings it found, the default
// colours, a scrolling region of the whole screen, the cursor on a fresh line, the size it had;
// and after a stop, the program takes the terminal again and draws its screen anew.
#include <signal.h>

#include <chrono>
#include <string>
#include <vector>

#include "tests/screens/installer_session.h"

namespace {

// What the program writes when a signal ends or stops it on a 25-row terminal: default colours,
// the whole screen as scrolling region, the cursor to the bottom row and onto a fresh line.
constexpr std::string_view kPutBack = "\x1b[0m\x1b[r\x1b[25;1H\r\n";

// Whether the whole screen scrolls: a line fed at the bottom row moves every row up by one.
bool WholeScreenScrolls(VtermSession& term) {
  const int rows = term.Rows();
  term.Feed("\x1b[1;1Hfirst row\x1b[" + std::to_string(rows) + ";1Hlast row\n");
  return term.RowText(1).find("first row") == std::string::npos && term.RowText(rows - 1).starts_with("last row") &&
         term.RowText(rows).find_first_not_of(' ') == std::string::npos;
}

bool PenIsDefault(const VtermSession& term) {
  const VtermCell pen = term.Pen();
  return pen.Attr() == kNormal && !pen.bold && !pen.blink && !pen.reverse && !pen.underline;
}

class TerminalRestoreTest : public InstallerScreenTest {
 protected:
  // The program at its menu (core dumps off: SIGQUIT would leave one), or editing the first field
  // of the directory form with "ab" typed. In UTF-8, so that the emulator shows every character.
  void StartIn(bool form) {
    ASSERT_NO_FATAL_FAILURE(Start(25, 80, "ulimit -c 0"));
    Send("2");
    ASSERT_TRUE(WaitText(25, 20, "     %  ABORT INSTALLATION     ")) << term->ScreenText();
    if (!form) return;
    ASSERT_NO_FATAL_FAILURE(MenuKey(keys::kUp));
    Send(keys::kEnter);
    ASSERT_TRUE(WaitCursor(38, 15)) << term->ScreenText();
    Send("ab");
    ASSERT_TRUE(WaitCursor(40, 15));
  }
};

TEST_F(TerminalRestoreTest, EachEndingSignalPutsTheTerminalBackAndEndsByThatSignal) {
  for (const bool form : {false, true}) {
    for (const int signal : {SIGTERM, SIGHUP, SIGINT, SIGQUIT}) {
      SCOPED_TRACE(std::string(strsignal(signal)) + (form ? " in the form" : " at the menu"));
      ASSERT_NO_FATAL_FAILURE(StartIn(form));
      ASSERT_EQ(kill(term->ChildPid(), signal), 0);
      ASSERT_NO_FATAL_FAILURE(WaitExit());
      EXPECT_EQ(term->ExitStatus(), 128 + signal) << "ended by the same signal";
      EXPECT_TRUE(SettingsRestored());
      EXPECT_TRUE(term->Output().ends_with(kPutBack));
      EXPECT_TRUE(PenIsDefault(*term));
      EXPECT_EQ(term->CursorX(), 1);
      EXPECT_EQ(term->CursorY(), 25);
      EXPECT_TRUE(WholeScreenScrolls(*term)) << term->ScreenText();
    }
  }
}

// Stopped (as by kill -TSTP), the program hands the terminal back; continued, it takes it again in
// raw mode and draws the screen it was showing, over whatever the shell wrote meanwhile, and goes
// on where it was.
TEST_F(TerminalRestoreTest, StopAndContinueHandTheTerminalBackAndTakeItAgain) {
  for (const bool form : {false, true}) {
    SCOPED_TRACE(form ? "in the form" : "at the menu");
    ASSERT_NO_FATAL_FAILURE(StartIn(form));
    if (!form) {
      ASSERT_NO_FATAL_FAILURE(MenuKey(keys::kDown));
    }
    termios raw{};
    ASSERT_TRUE(term->CurrentSettings(&raw));
    const Picture picture = ScreenPicture(*term);
    const int x = term->CursorX();
    const int y = term->CursorY();

    ASSERT_EQ(kill(term->ChildPid(), SIGTSTP), 0);
    ASSERT_TRUE(term->WaitForStop(kDeadlineMs));
    EXPECT_TRUE(term->WaitFor([&] { return term->Output().ends_with(kPutBack); }, kDeadlineMs));
    EXPECT_TRUE(SettingsRestored());
    EXPECT_TRUE(PenIsDefault(*term));

    term->Feed("\x1b[1;1H\x1b[2J[1]+  Stopped                 ./install\r\n$ fg\r\n./install\r\n");
    ASSERT_EQ(kill(term->ChildPid(), SIGCONT), 0);
    EXPECT_TRUE(term->WaitFor(
        [&] {
          termios now{};
          return ScreenPicture(*term) == picture && term->CursorX() == x && term->CursorY() == y &&
                 term->CurrentSettings(&now) && SameTerminalModes(now, raw);
        },
        kDeadlineMs))
        << term->ScreenText();

    if (form) {
      Send("c");
      EXPECT_TRUE(WaitText(30, 15, "/tavrin/abc "));
    } else {
      ASSERT_NO_FATAL_FAILURE(MenuKey(keys::kUp));
      EXPECT_EQ(SelectedItem(), 2);
    }
    SendEsc();
    if (form) {
      ASSERT_TRUE(WaitText(25, 20, "     %  ABORT INSTALLATION     "));
      SendEsc();
    }
    ASSERT_NO_FATAL_FAILURE(WaitExit());
    EXPECT_EQ(term->ExitStatus(), 0);
    EXPECT_TRUE(SettingsRestored());
  }
}

// The terminal goes away (the ssh connection drops): the program ends by SIGHUP at once.
TEST_F(TerminalRestoreTest, AHangUpEndsTheProgramAtOnce) {
  ASSERT_NO_FATAL_FAILURE(StartIn(false));
  const auto start = std::chrono::steady_clock::now();
  term->HangUp();
  ASSERT_NO_FATAL_FAILURE(WaitExit());
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(term->ExitStatus(), 128 + SIGHUP);
  RecordProperty("milliseconds", std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
}

// A terminal larger than the 160 x 60 the screens use: the program draws in its top-left part and
// leaves the whole terminal scrolling, and asks for the terminal's own size, not the cut one.
TEST_F(TerminalRestoreTest, ALargeTerminalScrollsAllItsRowsAfterwards) {
  ASSERT_NO_FATAL_FAILURE(StartAndAnswer('1', 70, 200));
  SendEsc();
  ASSERT_NO_FATAL_FAILURE(WaitExit());
  EXPECT_EQ(term->ExitStatus(), 0);
  EXPECT_TRUE(SettingsRestored());
  const std::string& output = term->Output();
  EXPECT_NE(output.find("\x1b[8;70;200t"), std::string::npos);
  EXPECT_EQ(output.find("\x1b[8;60;160t"), std::string::npos);
  EXPECT_TRUE(WholeScreenScrolls(*term)) << term->ScreenText();
}

// A window enlarged during the run (80 x 25 to 100 x 40) scrolls all its rows afterwards too.
TEST_F(TerminalRestoreTest, AWindowEnlargedDuringTheRunScrollsAllItsRowsAfterwards) {
  ASSERT_NO_FATAL_FAILURE(StartAndAnswer('1'));
  term->Resize(40, 100);
  ASSERT_NO_FATAL_FAILURE(MenuKey(keys::kDown));
  SendEsc();
  ASSERT_NO_FATAL_FAILURE(WaitExit());
  EXPECT_EQ(term->ExitStatus(), 0);
  EXPECT_TRUE(WholeScreenScrolls(*term)) << term->ScreenText();
}

}  // namespace

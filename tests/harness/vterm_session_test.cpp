// Tests of the terminal harness itself: programs and functions on a pty, colours as PC attributes,
// keys, answers to queries and exit statuses.
#include <csignal>
#include <gtest/gtest.h>
#include <string>
#include <termios.h>
#include <unistd.h>

#include "tests/harness/vterm_session.h"

namespace {

// Each test runs a child on a pseudo-terminal, either a program or a function of the test, and
// waits for it with a deadline. What the child wrote is then checked as screen cells, cursor
// position, raw bytes or exit status. Positions count from 1, column first: Cell(7, 1) is the
// seventh column of the top row.
constexpr int kDeadlineMs = 10000;

TEST(VtermSession, ShowsAProgramsOutputWithPcColours) {
  VtermSession term(5, 40);
  ASSERT_TRUE(term.StartProgram("/bin/sh",
                                {"-c", "printf 'hello \\033[1;31mred\\033[0m \\033[5;44mB\\033[0;30;47mw'; exit 3"}));
  ASSERT_TRUE(term.WaitForExit(kDeadlineMs));
  EXPECT_EQ(term.ExitStatus(), 3);
  EXPECT_EQ(term.RowText(1).substr(0, 13), "hello red Bw ");
  EXPECT_EQ(term.Cell(7, 1).ch, static_cast<std::uint32_t>('r'));
  EXPECT_EQ(term.Cell(7, 1).Attr(), 0x0C) << "bold red is light red";
  EXPECT_EQ(term.Cell(1, 1).Attr(), 0x07) << "default colours";
  // 0x97 is the blink bit 0x80, background 1 in the high nibble (0x10) and the default foreground
  // 7. ANSI blue is 4, but PC blue is 1.
  EXPECT_EQ(term.Cell(11, 1).Attr(), 0x97) << "blink on blue: background 9, the blink bit";
  EXPECT_EQ(term.Cell(12, 1).Attr(), 0x70);
  EXPECT_EQ(term.Cell(1, 4).ch, 0u) << "an unwritten cell";
  EXPECT_TRUE(term.Cell(1, 4).Blank());
  EXPECT_EQ(term.Output().substr(0, 6), "hello ");
}

TEST(VtermSession, AnswersQueriesAndDeliversKeys) {
  VtermSession term(10, 20);
  ASSERT_TRUE(term.StartFunction([] {
    termios raw{};
    tcgetattr(STDIN_FILENO, &raw);
    // Raw mode must be set before the query: the reply ends in 'R' without a newline, so a
    // terminal in line mode would hold it back.
    cfmakeraw(&raw);
    tcsetattr(STDIN_FILENO, TCSANOW, &raw);
    const std::string query = "\x1b[5;7H\x1b[6n";
    if (write(STDOUT_FILENO, query.data(), query.size()) < 0) return 10;
    std::string reply;
    char ch = 0;
    while (ch != 'R' && read(STDIN_FILENO, &ch, 1) == 1) reply += ch;
    if (reply != "\x1b[5;7R") return 11;
    if (write(STDOUT_FILENO, "ok", 2) != 2) return 12;
    std::string keys;
    while (keys.size() < 3 && read(STDIN_FILENO, &ch, 1) == 1) keys += ch;
    return keys == "\x1b[A" ? 0 : 13;
  }));
  // Waiting for "ok" keeps the key out of the loop that collects the reply. The text starts at
  // column 7 of row 5, so the cursor ends at column 9.
  ASSERT_TRUE(term.WaitForText("ok", kDeadlineMs));
  EXPECT_EQ(term.CursorX(), 9);
  EXPECT_EQ(term.CursorY(), 5);
  term.SendKeys("\x1b[A");
  ASSERT_TRUE(term.WaitForExit(kDeadlineMs));
  EXPECT_EQ(term.ExitStatus(), 0);
}

TEST(VtermSession, ReportsHowTheChildEnded) {
  struct Case {
    const char* name;
    int status;
  };
  // A child killed by a signal reports 128 plus the signal number, 143 for SIGTERM; a program that
  // cannot be started reports 127.
  for (const Case& c : {Case{"signal", 128 + SIGTERM}, Case{"missing", 127}, Case{"still running", -1}}) {
    SCOPED_TRACE(c.name);
    VtermSession term(5, 20);
    const std::string name = c.name;
    if (name == "signal") {
      ASSERT_TRUE(term.StartFunction([] { return raise(SIGTERM); }));
    } else if (name == "missing") {
      ASSERT_TRUE(term.StartProgram("/nonexistent/program", {}));
    } else {
      ASSERT_TRUE(term.StartFunction([] {
        char key;
        return static_cast<int>(read(STDIN_FILENO, &key, 1));
      }));
      EXPECT_FALSE(term.WaitForExit(100)) << "a child waiting for a key has not ended";
      EXPECT_FALSE(term.Exited());
      continue;  // the destructor ends it
    }
    ASSERT_TRUE(term.WaitForExit(kDeadlineMs));
    EXPECT_EQ(term.ExitStatus(), c.status);
  }
}

}  // namespace

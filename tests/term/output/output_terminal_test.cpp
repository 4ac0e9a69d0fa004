// The output object on real pseudo-terminals: measured sizes, raw mode and its restoration, and what
// a terminal emulator shows compared with the object's Cells.
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sstream>
#include <string>
#include <unistd.h>

#include "support/cp437.h"
#include "term/output/output_linux.h"
#include "tests/harness/shared_block.h"
#include "tests/harness/vterm_session.h"

namespace {

constexpr int kDeadlineMs = 10000;

// Whether a terminal's settings are the raw ones the object applies.
bool IsRaw(const termios& t) {
  const tcflag_t input = IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON;
  const tcflag_t local = ECHO | ECHONL | ICANON | ISIG | IEXTEN;
  return (t.c_iflag & input) == 0 && (t.c_oflag & OPOST) == 0 && (t.c_lflag & local) == 0 &&
         (t.c_cflag & CSIZE) == CS8 && (t.c_cflag & PARENB) == 0 && t.c_cc[VMIN] == 1 && t.c_cc[VTIME] == 0;
}

// Reads everything from a pty master whose slave side has been closed.
std::string DrainMaster(int master) {
  std::string bytes;
  char buffer[4096];
  for (;;) {
    const ssize_t got = read(master, buffer, sizeof buffer);
    if (got > 0) {
      bytes.append(buffer, static_cast<std::size_t>(got));
    } else if (!(got < 0 && errno == EINTR)) {
      return bytes;  // EIO: the slave is closed and every byte has been read
    }
  }
}

// The object on a pty of the given size in this process: what it measured, what it sent, and the
// settings while it lived and after.
TEST(OutputOnATerminal, SizeIsMeasuredClampedAndAskedBackAtTheEnd) {
  struct Case {
    unsigned short columns, rows;  // what the terminal reports
    int width, height;             // what the object takes
    int termColumns, termRows;     // what it keeps of the terminal's own size
    std::uint16_t cursorRow;       // where the cursor stands before destruction
    const char* ending;            // the bytes of destruction
  };
  // The terminal gets its own size asked back, a scrolling region of the whole screen and its
  // default attributes.
  const Case cases[] = {
      {80, 25, 80, 25, 80, 25, 20, "\r\n\x1b[21;1H\x1b[8;25;80t\x1b[r\x1b[0m\x1b[21;1H"},
      {80, 40, 80, 40, 80, 40, 20, "\r\n\x1b[21;1H\x1b[8;40;80t\x1b[r\x1b[0m\x1b[36;1H"},
      {200, 70, 160, 60, 200, 70, 1, "\r\n\x1b[2;1H\x1b[8;70;200t\x1b[r\x1b[0m\x1b[47;1H"},
      {0, 0, 80, 25, 80, 25, 1, "\r\n\x1b[2;1H\x1b[8;25;80t\x1b[r\x1b[0m\x1b[2;1H"},
      // Fewer rows than 25: the cursor stays below the row it was on, never goes up.
      {80, 23, 80, 23, 80, 23, 13, "\r\n\x1b[14;1H\x1b[8;23;80t\x1b[r\x1b[0m\x1b[14;1H"},
      // One row: the line end scrolls, and the cursor stays on that row.
      {1, 1, 1, 1, 1, 1, 1, "\r\n\x1b[1;1H\x1b[8;1;1t\x1b[r\x1b[0m\x1b[1;1H"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.columns << "x" << c.rows);
    int master = -1;
    int slave = -1;
    winsize size{};
    size.ws_col = c.columns;
    size.ws_row = c.rows;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, &size), 0);
    termios before{};
    termios during{};
    termios after{};
    tcgetattr(slave, &before);

    int width = 0;
    int height = 0;
    int termColumns = 0;
    int termRows = 0;
    {
      TOutput out(slave);
      width = out.ScreenWidth;
      height = out.ScreenHeight;
      termColumns = out.TermColumns;
      termRows = out.TermRows;
      tcgetattr(slave, &during);
      out.MoveCursor(1, c.cursorRow);
    }
    tcgetattr(slave, &after);
    close(slave);
    const std::string sent = DrainMaster(master);
    close(master);

    EXPECT_EQ(width, c.width);
    EXPECT_EQ(height, c.height);
    EXPECT_EQ(termColumns, c.termColumns);
    EXPECT_EQ(termRows, c.termRows);
    EXPECT_TRUE(IsRaw(during));
    EXPECT_FALSE(IsRaw(before));
    EXPECT_TRUE(SameTerminalModes(before, after));
    const std::string cursor = "\x1b[" + std::to_string(c.cursorRow) + ";1H";
    EXPECT_EQ(sent, std::string("\x1b[1;1H\x1b[2J\x1b[1;1H") + cursor + c.ending);
  }
}

// What a child's object has drawn, handed back to the test.
struct Scene {
  std::atomic<int> drawn;
  ScreenCell cells[kMaxScreenRows][kMaxScreenColumns];
};

// Compares the emulator's screen with the model as a person sees it: every character, the colours
// of every character, and the background of every blank.
bool ShowsModel(const VtermSession& term, const Scene& scene, std::string* differences) {
  std::ostringstream diff;
  int count = 0;
  for (int y = 1; y <= term.Rows(); ++y) {
    for (int x = 1; x <= term.Columns(); ++x) {
      const ScreenCell model = scene.cells[y - 1][x - 1];
      const VtermCell shown = term.Cell(x, y);
      const bool modelBlank = model.Char == 0 || model.Char == ' ';
      bool same;
      if (modelBlank) {
        same = shown.Blank() && shown.bg == (model.Attr >> 4);
      } else {
        same = shown.ch == static_cast<std::uint32_t>(kCp437Table[model.Char]) && shown.Attr() == model.Attr;
      }
      if (!same && count++ < 8) {
        diff << "(" << x << "," << y << ") model " << int(model.Attr) << "/" << int(model.Char) << " shown "
             << int(shown.Attr()) << "/U+" << std::hex << shown.ch << std::dec << "\n";
      }
    }
  }
  *differences = diff.str();
  return count == 0;
}

// Runs draw on a TOutput in a child on a rows x columns terminal, waits until the emulator shows what
// the object's Cells say, then lets the child end and checks that it ended well.
void ExpectTerminalShowsModel(int rows, int columns, const std::function<void(TOutput&)>& draw,
                              const std::function<void(const VtermSession&)>& moreChecks = nullptr) {
  SharedBlock<Scene> scene;
  ASSERT_NE(scene.Get(), nullptr);
  VtermSession term(rows, columns, true);
  ASSERT_TRUE(term.StartFunction([&] {
    {
      TOutput out;
      out.Utf8Mode = true;
      draw(out);
      std::memcpy(scene->cells, out.Cells, sizeof out.Cells);
      scene->drawn = 1;
      char key;
      if (read(STDIN_FILENO, &key, 1) != 1) return 3;
    }
    return 0;
  }));
  std::string differences;
  const bool shown =
      term.WaitFor([&] { return scene->drawn == 1 && ShowsModel(term, *scene, &differences); }, kDeadlineMs);
  EXPECT_TRUE(shown) << differences << term.ScreenText();
  if (moreChecks) moreChecks(term);
  term.SendKeys("q");
  ASSERT_TRUE(term.WaitForExit(kDeadlineMs));
  EXPECT_EQ(term.ExitStatus(), 0) << term.Output();
}

// A small framed picture: a double box with a shaded inside, in several colours.
std::vector<std::uint8_t> BoxImage() {
  std::vector<std::uint8_t> image = {9, 201, 26, 19, 205, 187, 24};
  for (int row = 0; row < 3; ++row) {
    const std::vector<std::uint8_t> line = {9, 186, 17,  14,  25, 1,  176, 177, 178, 219, 25,
                                            5, 'T', 'a', 'v', 16, 25, 4,   9,   186, 24};
    image.insert(image.end(), line.begin(), line.end());
  }
  const std::vector<std::uint8_t> bottom = {9, 200, 26, 19, 205, 188, 7};
  image.insert(image.end(), bottom.begin(), bottom.end());
  return image;
}

TEST(OutputOnATerminal, ShowsACrunchedImageAndPlacedTextInUtf8) {
  const std::vector<std::uint8_t> image = BoxImage();
  ExpectTerminalShowsModel(
      25, 80,
      [&](TOutput& out) {
        out.DrawCrunched(image.data(), static_cast<std::int32_t>(image.size()), 80, 1, 1);
        out.WriteAtPiped(23, 13, 7, 45, "|08[|15\xFB|08] |07Done|08...");
        out.WriteAt(1, 20, 0x1E, "\xC4\xC4\xB3 \xDB\xB0 \xC9\xCD\xBB");
        out.WriteAtPiped(70, 22, 0x4F, 20, "|24blink|16 over the edge");
      },
      [](const VtermSession& term) {
        EXPECT_EQ(term.RowText(1).substr(0, 3 * 22), "╔════════════════════╗");
        EXPECT_EQ(term.Cell(1, 1).Attr(), 9);
        EXPECT_EQ(term.Cell(23, 13).Attr(), 8) << "dark grey: bold black";
        EXPECT_EQ(term.Cell(24, 13).ch, 0x221Au) << "character 251, the check mark";
        EXPECT_EQ(term.Cell(24, 13).Attr(), 15);
        EXPECT_TRUE(term.Cell(70, 22).blink);
        EXPECT_EQ(term.RowText(20).substr(0, 9), "──│");
        EXPECT_EQ(term.CursorX(), 23) << "placed text puts the cursor back where the image left it";
        EXPECT_EQ(term.CursorY(), 5);
      });
}

TEST(OutputOnATerminal, ScrollsTheWholeScreenAndAWindowLikeTheModel) {
  ExpectTerminalShowsModel(25, 80, [](TOutput& out) {
    char line[] = "line 00 |";
    for (int i = 0; i < 30; ++i) {
      line[5] = static_cast<char>('0' + i / 10);
      line[6] = static_cast<char>('0' + i % 10);
      out.SetAttr(static_cast<std::uint8_t>(0x10 + i % 7));
      out.WriteTextLine(line);
    }
    // A long text wraps and scrolls at the bottom row too (in attribute 7: a wrap scrolls in the
    // current background on the terminal, while the model's new row is black).
    out.SetAttr(7);
    out.WriteText(std::string(170, '#'));

    // A window from row 5 to row 10: the rows above it stay where they are.
    out.SetScrollRegion(5, 10);
    out.MoveCursor(1, 5);
    for (int i = 0; i < 12; ++i) {
      line[5] = static_cast<char>('a' + i);
      out.WriteTextLine(line);
    }
    out.SetScrollRegion(1, 25);
  });
}

TEST(OutputOnATerminal, RestoresTheSettingsItFoundAndLeavesTheCursorBelowTheOutput) {
  SharedBlock<std::atomic<int>> stage;
  VtermSession term(25, 80, true);
  ASSERT_TRUE(term.StartFunction([&] {
    {
      TOutput out;
      out.WriteAt(1, 1, 7, "ready");
      out.MoveCursor(1, 3);
      *stage = 1;
      char key;
      if (read(STDIN_FILENO, &key, 1) != 1) return 3;
    }
    return 0;
  }));
  ASSERT_TRUE(term.WaitFor([&] { return *stage == 1; }, kDeadlineMs));
  termios during{};
  ASSERT_TRUE(term.CurrentSettings(&during));
  EXPECT_TRUE(IsRaw(during));
  EXPECT_FALSE(IsRaw(term.InitialSettings()));

  term.SendKeys("x");
  ASSERT_TRUE(term.WaitForExit(kDeadlineMs));
  EXPECT_EQ(term.ExitStatus(), 0);
  termios after{};
  ASSERT_TRUE(term.CurrentSettings(&after));
  EXPECT_TRUE(SameTerminalModes(after, term.InitialSettings()));
  EXPECT_EQ(term.RowText(1).substr(0, 5), "ready");
  EXPECT_EQ(term.CursorY(), 4);
  EXPECT_EQ(term.CursorX(), 1);
  const std::string tail = "\r\n\x1b[4;1H\x1b[8;25;80t\x1b[r\x1b[0m\x1b[4;1H";
  ASSERT_GE(term.Output().size(), tail.size());
  EXPECT_EQ(term.Output().substr(term.Output().size() - tail.size()), tail);
}

}  // namespace

// The first screens a person sees: the codepage question with each answer, and the header screen
// drawn afterwards in raw code page 437 or in UTF-8.
#include <cstdio>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "support/version.h"
#include "tests/harness/process_wait.h"
#include "tests/harness/run_program.h"
#include "tests/screens/installer_session.h"

namespace {

constexpr std::string_view kTitle = "Tavrin BBS Installation Utility Version " INSTALLER_VERSION_TEXT;

// The frame line on row 25 as bytes on the wire: character 192, 77 characters 196, character 217.
std::string RawFrameLine() { return "\xC0" + std::string(77, '\xC4') + "\xD9"; }
std::string Utf8FrameLine() {
  std::string line = "\xE2\x94\x94";
  for (int i = 0; i < 77; ++i) line += "\xE2\x94\x80";
  return line + "\xE2\x94\x98";
}

// Row `row` without its trailing blanks.
std::string Line(const VtermSession& term, int row) {
  const std::string text = term.RowText(row);
  return text.substr(0, text.find_last_not_of(' ') + 1);
}

bool RowBlank(const VtermSession& term, int row) {
  for (int x = 1; x <= term.Columns(); ++x) {
    if (!term.Cell(x, row).Blank()) return false;
  }
  return true;
}

// End of a guarded area (EPA), and clearing the tab stop at the cursor (TBC 0).
constexpr std::string_view kUndoEightBit = "\x1bW\x1b[0g";

// The columns a tab takes the cursor to, one tab after the other from column 1 of row 1.
std::vector<int> TabStops(VtermSession& term) {
  term.Feed("\x1b[1;1H");
  std::vector<int> stops;
  for (int i = 0; i < 12; ++i) {
    term.Feed("\t");
    stops.push_back(term.CursorX());
  }
  return stops;
}

using CodepageTest = InstallerScreenTest;

// The 80-character title bar wraps the cursor to row 2 before its line end, so the question
// begins on row 3.
TEST_F(CodepageTest, AsksWhichBlockShowsAsAStreamOfLines) {
  ASSERT_NO_FATAL_FAILURE(Start());
  // On a terminal that takes bytes as code page 437, line (1) shows the block.
  const std::unique_ptr<VtermSession> cp437 = Cp437View(*term);
  for (const VtermSession* view : {term.get(), cp437.get()}) {
    SCOPED_TRACE(view == term.get() ? "UTF-8 terminal" : "code page 437 terminal");
    EXPECT_EQ(CellText(*view, 1, 1, 80), " Tavrin BBS Installation > Codepage Evaluation" + std::string(34, ' '));
    EXPECT_EQ(view->Cell(1, 1).Attr(), kSelected);
    EXPECT_EQ(view->Cell(80, 1).Attr(), kSelected);
    EXPECT_TRUE(RowBlank(*view, 2));
    EXPECT_EQ(Line(*view, 3), "Which line below shows a solid \"block\" character correctly?");
    EXPECT_EQ(view->Cell(1, 3).Attr(), kNormal);
    EXPECT_TRUE(RowBlank(*view, 4));
    EXPECT_EQ(Line(*view, 8), "(3) Neither line is showing blocks");
    EXPECT_TRUE(RowBlank(*view, 9));
    EXPECT_EQ(CellText(*view, 1, 10, 18), "Enter selection:  ");
    EXPECT_EQ(view->CursorX(), 18);
    EXPECT_EQ(view->CursorY(), 10);
  }
  // (A UTF-8 terminal shows the raw byte of line (1) as some replacement character.)
  EXPECT_TRUE(Line(*term, 6).ends_with("(2) Block: \u2588")) << Line(*term, 6);
  EXPECT_EQ(Line(*cp437, 5), "(1) Block: \u2588");
  // Both block lines go out as raw bytes: the output is not in UTF-8 mode yet.
  EXPECT_NE(term->Output().find("(1) Block: \xDB\r\n"), std::string::npos);
  // The second, followed by what undoes its bytes on an 8-bit terminal (see below).
  EXPECT_NE(term->Output().find("(2) Block: \xE2\x96\x88" + std::string(kUndoEightBit) + "\r\n"), std::string::npos);
}

// On an 8-bit terminal (xterm +u8, LANG=C; here libvterm with UTF-8 off) the test line's bytes 0x96
// and 0x88 are controls: the start of a guarded area, which erasing leaves alone, and a tab stop at
// column 13. The program undoes both right after the line: once it has ended, erasing works and the
// tab stops are a fresh terminal's.
TEST_F(CodepageTest, AnEightBitTerminalIsLeftAsItWas) {
  term = std::make_unique<VtermSession>(25, 80, false);
  ASSERT_TRUE(term->StartProgram(InstallBinary(), {}, work.Path()));
  ASSERT_TRUE(term->WaitForText("Enter selection:", kDeadlineMs)) << term->ScreenText();
  Send("1");
  ASSERT_TRUE(
      term->WaitFor([&] { return term->Output().find("ABORT INSTALLATION") != std::string::npos; }, kDeadlineMs));
  SendEsc();
  ASSERT_NO_FATAL_FAILURE(WaitExit());
  EXPECT_EQ(term->ExitStatus(), 0);

  VtermSession fresh(25, 80, false);
  EXPECT_EQ(TabStops(*term), TabStops(fresh));
  term->Feed("\x1b[5;5Hleft over\x1b[2J");
  for (int row = 1; row <= 25; ++row) EXPECT_TRUE(RowBlank(*term, row)) << "row " << row;
}

// Every answer leads to the header screen: title centred on row 13, copyright notice centred on
// row 14, the notice in columns 20-61 of row 23, the frame line on row 25, in raw CP437 for answers
// 1 and 3 and in UTF-8 for answer 2. Keys before the answer are ignored, among them Alt-N and
// Alt-M, extended keys whose codes are those of '1' and '2'.
TEST_F(CodepageTest, EachAnswerDrawsTheHeaderInItsEncoding) {
  const std::string ignored = std::string("a\r0") + std::string(keys::kUp) + std::string(keys::kF2) + "\x1bn\x1bm";
  for (const char answer : {'1', '2', '3'}) {
    SCOPED_TRACE(std::string("answer ") + answer);
    const bool utf8 = answer == '2';
    ASSERT_NO_FATAL_FAILURE(Start());
    Send(ignored);
    Send(std::string(1, answer));
    ASSERT_TRUE(WaitText(25, 20, "     %  ABORT INSTALLATION     ")) << term->ScreenText();

    const std::string& output = term->Output();
    const std::size_t header = output.find("Enter selection: ");
    ASSERT_NE(header, std::string::npos);
    if (utf8) {
      EXPECT_NE(output.find(Utf8FrameLine(), header), std::string::npos);
      EXPECT_EQ(output.find(RawFrameLine(), header), std::string::npos);
    } else {
      EXPECT_NE(output.find(RawFrameLine(), header), std::string::npos);
      EXPECT_EQ(output.find("\xE2\x94", header), std::string::npos) << "no UTF-8 after the answer";
    }

    // What the person sees: on a UTF-8 terminal in UTF-8 mode, on a CP437 terminal in raw mode.
    const std::unique_ptr<VtermSession> cp437 = utf8 ? nullptr : Cp437View(*term);
    const VtermSession& view = utf8 ? *term : *cp437;
    EXPECT_EQ(view.Cell(1, 25).ch, 0x2514u);
    for (int x = 2; x <= 78; ++x) ASSERT_EQ(view.Cell(x, 25).ch, 0x2500u) << "column " << x;
    EXPECT_EQ(view.Cell(79, 25).ch, 0x2518u);
    EXPECT_TRUE(view.Cell(80, 25).Blank());
    for (const int x : {1, 40, 79}) EXPECT_EQ(view.Cell(x, 25).Attr(), kDarkGrey) << "column " << x;

    EXPECT_EQ(CellText(view, 1, 13, 80), std::string(15, ' ') + std::string(kTitle) + std::string(17, ' '));
    EXPECT_EQ(view.Cell(16, 13).Attr(), kNormal);
    const std::string notice = CellText(view, 1, 14, 79);
    const std::size_t first = notice.find_first_not_of(' ');
    const std::size_t last = notice.find_last_not_of(' ');
    ASSERT_NE(first, std::string::npos) << "a copyright notice on row 14";
    EXPECT_EQ(first, (79 - (last - first + 1)) / 2) << notice;

    EXPECT_FALSE(view.Cell(20, 23).Blank());
    EXPECT_FALSE(view.Cell(61, 23).Blank());
    EXPECT_EQ(CellText(view, 1, 23, 19), std::string(19, ' '));
    EXPECT_EQ(CellText(view, 62, 23, 19), std::string(19, ' '));
    EXPECT_FALSE(RowBlank(view, 2)) << "logo art at the top";
    for (const int row : {12, 15, 16, 21, 22, 24}) EXPECT_TRUE(RowBlank(view, row)) << "row " << row;
    EXPECT_EQ(SelectedItem(), 2);
  }
}

// The code points of a UTF-8 text.
std::vector<std::uint32_t> CodePoints(std::string_view text) {
  std::vector<std::uint32_t> out;
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const int length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    std::uint32_t cp = length == 1 ? lead : lead & (0x3F >> (length - 1));
    for (int k = 1; k < length; ++k) cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    out.push_back(cp);
    i += static_cast<std::size_t>(length);
  }
  return out;
}

// The header screen is the drawing of the art file, character for character and colour for colour,
// wherever the title, the notice and the menu do not cover it: the build's crunched image holds
// exactly what the drawing shows.
// A line-mode client sends the answer with its Enter (CR, CR LF, LF, CR NUL): that Enter is the
// answer's, so the menu waits with its first selection and opens nothing; an Enter typed later is
// the menu's own.
TEST_F(CodepageTest, AnEnterSentWithTheAnswerBelongsToIt) {
  const std::string_view inputs[] = {"2\r", "2\r\n", "2\n", std::string_view("2\r\0", 3), "1\r", "3\r\n"};
  for (const std::string_view input : inputs) {
    SCOPED_TRACE(testing::PrintToString(std::string(input)));
    ASSERT_NO_FATAL_FAILURE(Start());
    Send(input);
    ASSERT_TRUE(
        term->WaitFor([&] { return term->Output().find("ABORT INSTALLATION") != std::string::npos; }, kDeadlineMs))
        << term->ScreenText();
    ASSERT_TRUE(WaitUntilProcessWaitsForInput(term->ChildPid(), kDeadlineMs));
    term->Pump(0);
    EXPECT_EQ(SelectedItem(), 2);
    EXPECT_EQ(term->Output().find("What is new"), std::string::npos) << "the viewer was not opened";
    Send(keys::kEnter);
    EXPECT_TRUE(term->WaitForText("What is new", kDeadlineMs)) << term->ScreenText();
    term.reset();
  }
}

TEST_F(CodepageTest, TheHeaderShowsTheDrawing) {
  std::vector<std::vector<std::uint32_t>> art;
  std::vector<std::string> paint;
  std::map<char, std::uint8_t> palette;
  std::vector<std::string>* block = nullptr;
  std::vector<std::string> artRows;
  std::istringstream drawing(ReadFileOrFail(HEADER_ART_FILE));
  for (std::string line; std::getline(drawing, line);) {
    unsigned attr = 0;
    char key = 0;
    if (line == "art") {
      block = &artRows;
    } else if (line == "paint") {
      block = &paint;
    } else if (line == "end") {
      block = nullptr;
    } else if (block != nullptr) {
      block->push_back(line.substr(1, line.rfind('|') - 1));
    } else if (std::sscanf(line.c_str(), "colour %c %x", &key, &attr) == 2) {
      palette[key] = static_cast<std::uint8_t>(attr);
    }
  }
  for (const std::string& row : artRows) art.push_back(CodePoints(row));
  ASSERT_EQ(art.size(), 25u);
  ASSERT_EQ(paint.size(), 25u);

  ASSERT_NO_FATAL_FAILURE(StartAndAnswer('2'));
  for (int row = 1; row <= 25; ++row) {
    if (row == 13 || row == 14 || (row >= 17 && row <= 20)) continue;
    for (int x = 1; x <= 80; ++x) {
      const std::uint32_t drawn = art[row - 1][x - 1];
      const VtermCell cell = term->Cell(x, row);
      ASSERT_EQ(cell.Blank() ? ' ' : cell.ch, drawn) << "column " << x << ", row " << row;
      const char key = paint[row - 1][x - 1];
      if (drawn != ' ') {
        ASSERT_EQ(cell.Attr(), key == ' ' ? kNormal : palette.at(key)) << "column " << x << ", row " << row;
      }
    }
  }
}

// A terminal that does not report its size starts with byte 127 as the Delete key; answer 2 makes
// it Backspace. In the form's first field, with the cursor at the end of "/tavrin/", Delete does
// nothing and Backspace removes the slash.
TEST_F(CodepageTest, AnswerTwoMakesDelABackspace) {
  const struct {
    char answer;
    const char* field;
  } cases[] = {{'1', "/tavrin/Z"}, {'2', "/tavrinZ"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("answer ") + c.answer);
    ASSERT_NO_FATAL_FAILURE(Start(25, 80, "stty rows 0 cols 0"));
    Send(std::string(1, c.answer));
    ASSERT_TRUE(WaitText(25, 20, "     %  ABORT INSTALLATION     ")) << term->ScreenText();
    MenuKey(keys::kUp);
    Send(keys::kEnter);
    ASSERT_TRUE(WaitCursor(38, 15)) << term->ScreenText();
    Send(keys::kDel);
    Send("Z");
    EXPECT_TRUE(WaitText(30, 15, c.field)) << term->ScreenText();
  }
}

}  // namespace

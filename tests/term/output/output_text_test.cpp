// Tests of text writing: teletype characters, placed text, colour codes and fixed widths.
#include <string>

#include "tests/term/output/output_fixture.h"

namespace {

TEST_F(OutputTest, WriteAtCutsAtTheRightEdgeAndPutsCursorAndAttributeBack) {
  out->MoveCursor(3, 4);
  Sent();
  out->WriteAt(79, 1, 7, "abcd");
  EXPECT_EQ(Writes(), (std::vector<std::string>{"\x1b[1;79H", "ab\x1b[4;3H"}));
  EXPECT_EQ(ModelText(1, 79, 80), "ab");
  EXPECT_EQ(Cell(1, 2).Char, ' ') << "nothing wraps";
  EXPECT_EQ(out->CursorX, 3);
  EXPECT_EQ(out->CursorY, 4);
  EXPECT_EQ(out->Attr, 7);

  out->WriteAt(81, 1, 0x1F, "x");
  EXPECT_TRUE(Writes().empty()) << "a column beyond the screen sends nothing at all";
  out->WriteAt(1, 26, 0x1F, "x");
  out->WriteAtPiped(81, 1, 0x1F, 5, "x");
  out->WriteAtPiped(1, 26, 0x1F, 5, "x");
  EXPECT_TRUE(Writes().empty()) << "nor does a row below it, or a piped text off the screen";
  EXPECT_EQ(Cell(80, 25).Char, ' ');
}

TEST_F(OutputTest, WriteAtStoresEveryCharacterAsItIsInTheGivenAttribute) {
  out->SetAttr(0x0E);
  out->WriteAt(10, 5, 0x1F, std::string("a\x07\xDB", 3));
  EXPECT_EQ(Sent(), std::string("\x1b[1;33m\x1b[5;10H\x1b[0;1;44ma\x07\xDB\x1b[0;1;33m\x1b[1;1H"));
  EXPECT_EQ(Cell(10, 5).Attr, 0x1F);
  EXPECT_EQ(ModelText(5, 10, 12), std::string("a\x07\xDB", 3));
  EXPECT_EQ(out->Attr, 0x0E);
}

TEST_F(OutputTest, WriteAtPipedDrawsTheProgressLineExample) {
  out->WriteAtPiped(23, 13, 7, 45, "|08[|15x|08] |07Done|08...");
  const std::vector<std::string> writes = Writes();
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_EQ(writes[0], "\x1b[13;23H");
  EXPECT_EQ(writes[1],
            "\x1b[1;30m[\x1b[0;1mx\x1b[0;1;30m] \x1b[0mDone\x1b[1;30m..." + std::string(34, ' ') + kReset + kHome);
  EXPECT_EQ(ModelText(13, 23, 33), "[x] Done...");
  const std::uint8_t attrs[11] = {8, 15, 8, 8, 7, 7, 7, 7, 8, 8, 8};
  for (int i = 0; i < 11; ++i) EXPECT_EQ(Cell(23 + i, 13).Attr, attrs[i]) << "column " << 23 + i;
  for (int x = 34; x <= 67; ++x) EXPECT_EQ(Cell(x, 13).Attr, 8) << "the filling takes the last colour";
  EXPECT_EQ(ModelText(13, 34, 67), std::string(34, ' '));
  EXPECT_EQ(Cell(68, 13).Attr, 7) << "nothing past the width";
  EXPECT_EQ(out->Attr, 7);
  EXPECT_EQ(out->CursorX, 1);
  EXPECT_EQ(out->CursorY, 1);
}

// What the two characters after a bar do, starting from yellow on red (0x4E).
TEST_F(OutputTest, WriteAtPipedColourCodeRule) {
  struct Case {
    const char* follow;
    bool code;
    std::uint8_t attr;  // for a code: the attribute the following text is drawn in
  };
  const Case cases[] = {
      {"07", true, 0x47}, {"7 ", true, 0x47}, {" 7", true, 0x47}, {"+7", true, 0x47}, {"x7", true, 0x47},
      {"15", true, 0x4F}, {"00", true, 0x40}, {"17", true, 0x1E}, {"28", true, 0xCE}, {"%1", true, 0x41},
      {"0 ", false, 0},   {"32", false, 0},   {"99", false, 0},   {"-1", false, 0},   {"1a", false, 0},
      {"$7", false, 0},   {"&7", false, 0},   {"", false, 0},
  };
  for (const Case& c : cases) {
    const std::string text = std::string("|") + c.follow + "Z";
    out->WriteAtPiped(1, 3, 0x4E, 0, text);
    if (c.code) {
      EXPECT_EQ(Cell(1, 3).Char, 'Z') << "|" << c.follow;
      EXPECT_EQ(Cell(1, 3).Attr, c.attr) << "|" << c.follow;
    } else {
      EXPECT_EQ(ModelText(3, 1, static_cast<int>(text.size())), text);
      EXPECT_EQ(Cell(1, 3).Attr, 0x4E) << "|" << c.follow;
    }
    out->ClearDisplay();
  }
  out->WriteAtPiped(1, 3, 0x4E, 0, "|");
  EXPECT_EQ(ModelText(3, 1, 2), "| ") << "a bar that ends the text is drawn";
}

TEST_F(OutputTest, WriteAtPipedCountsVisibleCellsAgainstTheWidth) {
  struct Case {
    const char* text;
    std::int32_t width;
    const char* drawn;  // columns 1-8 of the row afterwards
    std::uint8_t fillAttr;
  };
  const Case cases[] = {
      {"abcdef", 3, "abc     ", 7}, {"a|b", 5, "a|b     ", 7},      {"50|", 4, "50|     ", 7},
      {"|1", 3, "        ", 1},     {"|15ab|07", 4, "ab      ", 7}, {"ab", 0, "ab      ", 7},
      {"ab", -5, "ab      ", 7},    {"|0|15x", 2, "|0      ", 7},
  };
  for (const Case& c : cases) {
    for (auto& cell : out->Cells[0]) cell = ScreenCell{7, '.'};
    out->WriteAtPiped(1, 1, 7, c.width, c.text);
    std::string expected = c.drawn;
    // Cells the call did not reach keep their dots.
    const int reached = c.width > 0 ? c.width : static_cast<int>(std::string(c.drawn).find(' '));
    for (int i = reached; i < 8; ++i) expected[static_cast<std::size_t>(i)] = '.';
    EXPECT_EQ(ModelText(1, 1, 8), expected) << c.text << " width " << c.width;
    if (c.width > 0) {
      EXPECT_EQ(Cell(c.width, 1).Attr, c.fillAttr) << c.text;
    }
  }
}

TEST_F(OutputTest, WriteAtPipedAtTheRightEdgeStillCountsButSendsNothingBeyond) {
  Sent();
  out->WriteAtPiped(78, 2, 7, 6, "abcdef");
  EXPECT_EQ(Sent(), "\x1b[2;78Habc\x1b[1;1H");
  EXPECT_EQ(ModelText(2, 78, 80), "abc");
  EXPECT_EQ(Cell(1, 3).Char, ' ');
  EXPECT_EQ(out->CursorX, 1);
}

TEST_F(OutputTest, WriteAtPipedCutsTextsAt255Characters) {
  const std::string text = std::string(255, 'a') + "|15";
  out->WriteAtPiped(1, 1, 7, 0, text);
  EXPECT_EQ(Sent().find("\x1b[1m"), std::string::npos) << "the code after character 255 is not read";
}

TEST_F(OutputTest, LineFeedOnTheWindowBottomScrollsInAttribute7) {
  out->MoveCursor(5, 25);
  out->Cells[24][0] = ScreenCell{0x1F, 'Q'};
  out->SetAttr(0x1F);
  out->Flush();
  Sent();
  out->PutChar(10);
  EXPECT_EQ(Writes(), std::vector<std::string>{"\x1b[0m\n\x1b[1;44m\x1b[25;1H"});
  EXPECT_EQ(Cell(1, 24).Char, 'Q');
  EXPECT_EQ(Cell(1, 25).Attr, 0);
  EXPECT_EQ(Cell(1, 25).Char, 0);
  EXPECT_EQ(out->CursorX, 1);
  EXPECT_EQ(out->CursorY, 25);
  EXPECT_EQ(out->Attr, 0x1F);
}

TEST_F(OutputTest, PutCharWrapsWithoutFlushingUnlessItScrolls) {
  out->MoveCursor(80, 10);
  Sent();
  out->PutChar('x');
  EXPECT_TRUE(Writes().empty());
  EXPECT_EQ(out->OutCount, 1);
  EXPECT_EQ(Cell(80, 10).Char, 'x');
  EXPECT_EQ(out->CursorX, 1);
  EXPECT_EQ(out->CursorY, 11);

  out->MoveCursor(80, 25);
  Sent();
  out->Cells[24][0] = ScreenCell{7, 'Q'};
  out->PutChar('y');
  EXPECT_EQ(Writes(), std::vector<std::string>{"y"}) << "a wrap that scrolls flushes";
  EXPECT_EQ(Cell(80, 24).Char, 'y');
  EXPECT_EQ(Cell(1, 24).Char, 'Q');
  EXPECT_EQ(out->CursorX, 1);
  EXPECT_EQ(out->CursorY, 25);
}

TEST_F(OutputTest, BackspaceAndCarriageReturnOnlyMoveTheCursor) {
  out->PutChar(8);
  EXPECT_EQ(out->CursorX, 1);
  out->MoveCursor(5, 3);
  Sent();
  out->PutChar(8);
  EXPECT_EQ(out->CursorX, 4);
  out->PutChar(13);
  EXPECT_EQ(out->CursorX, 1);
  EXPECT_EQ(out->CursorY, 3);
  out->Flush();
  EXPECT_EQ(Sent(), "\b\r");
  EXPECT_EQ(ModelText(3, 1, 5), "     ");
}

TEST_F(OutputTest, WriteTextLineEndsTheLineInFull) {
  out->WriteTextLine("");
  EXPECT_EQ(Sent(), "\r\n\x1b[2;1H");

  // 300 characters: cut to 255 (three full rows and 15 on the fourth), and the line end still comes.
  out->WriteTextLine(std::string(300, 'a'));
  const std::string sent = Sent();
  EXPECT_EQ(sent, std::string(255, 'a') + "\r\n\x1b[6;1H");
  EXPECT_EQ(ModelText(5, 1, 16), std::string(15, 'a') + " ");
  EXPECT_EQ(out->CursorY, 6);
}

TEST_F(OutputTest, WriteTextFlushesOnceAtTheEnd) {
  out->WriteText("ab\rc");
  EXPECT_EQ(Writes(), std::vector<std::string>{"ab\rc"});
  EXPECT_EQ(ModelText(1, 1, 2), "cb");
  EXPECT_EQ(out->CursorX, 2);
}

// Positions outside the screen: the text goes where the terminal's clamped cursor puts it, never
// outside Cells.
TEST_F(OutputTest, PlacedTextAtRowOrColumnZeroStartsAtTheEdgeAndBelowTheScreenIsDropped) {
  out->WriteAt(0, 0, 7, "ab");
  EXPECT_EQ(ModelText(1, 1, 2), "ab");
  out->WriteAtPiped(0, 2, 7, 2, "ef");
  EXPECT_EQ(ModelText(2, 1, 2), "ef");
  Sent();
  // A screen shorter than the installer's 25 rows shows what fits; nothing lands on its last row.
  out->WriteAt(5, 200, 7, "cd");
  out->WriteAtPiped(1, 61, 7, 2, "gh");
  EXPECT_EQ(Sent(), "");
  EXPECT_EQ(ModelText(25, 5, 6), "  ");
  EXPECT_EQ(ModelText(25, 1, 2), "  ");
  EXPECT_EQ(out->CursorX, 1);
  EXPECT_EQ(out->CursorY, 1);
}

// In UTF-8 a placed character of several bytes goes out as it came, with the marks after it, and
// takes the cells it shows in: the model keeps its code page 437 form ('?' where the code page has
// none) in its first cell and a blank in a wide character's second.
TEST_F(OutputTest, WriteAtUtf8TakesTheCellsEachCharacterShowsIn) {
  const std::string zhong = "\xE4\xB8\xAD", wen = "\xE6\x96\x87", acute = "\xCC\x81";
  const struct {
    const char* what;
    std::uint8_t x;
    std::string text;
    std::string sent;   // between the placement and the cursor's return
    std::string model;  // the cells from x on
  } cases[] = {
      {"precomposed e acute", 1, "\xC3\xA9x", "\xC3\xA9x", "\x82x"},
      {"e and a combining acute: one cell", 1, "e" + acute + "x", "e" + acute + "x", "ex "},
      {"wide characters: two cells each", 1, zhong + wen + "x", zhong + wen + "x", "? ? x "},
      {"a mark with no letter: over a blank", 1, acute + "x", " " + acute + "x", " x"},
      {"a byte that forms no character", 1, "\xC3x", "\xE2\x94\x9Cx", "\xC3x"},
      {"a mark after a byte that forms none", 1, "\xC3" + acute, "\xE2\x94\x9C" + acute, "\xC3 "},
      {"a wide character fits the last two cells", 79, zhong, zhong, "? "},
      {"the right edge would cut it: left out", 80, zhong + "x", "", " "},
      {"left out with what follows", 79, "a" + zhong + "b", "a", "a "},
  };
  out->Utf8Mode = true;
  for (const auto& c : cases) {
    out->ClearDisplay();
    (void)Sent();
    out->WriteAtUtf8(c.x, 5, 7, c.text);
    EXPECT_EQ(Writes(), (std::vector<std::string>{"\x1b[5;" + std::to_string(c.x) + "H", c.sent + kHome})) << c.what;
    EXPECT_EQ(ModelText(5, c.x, c.x + static_cast<int>(c.model.size()) - 1), c.model) << c.what;
    EXPECT_EQ(out->CursorX, 1) << c.what;
  }
}

// Teletype writing in UTF-8 moves the cursor by the cells a character takes; a wide character that
// would begin in the last column begins the next row (scrolling at the window's bottom), as the
// terminal puts it.
TEST_F(OutputTest, WriteTextUtf8MovesByCellsAndWrapsAWideCharacterWhole) {
  const std::string zhong = "\xE4\xB8\xAD", acute = "\xCC\x81";
  const struct {
    const char* what;
    std::uint16_t x, y;
    std::string text;
    std::uint16_t endX, endY;  // the cursor afterwards
    int cellX, cellY;          // where the last character's first cell is
    std::uint8_t cellChar;
  } cases[] = {
      {"a mark takes no cell", 10, 3, "e" + acute + "f", 12, 3, 11, 3, 'f'},
      {"a wide character takes two", 10, 3, zhong + "f", 13, 3, 12, 3, 'f'},
      {"ending in the last column", 79, 3, zhong, 1, 4, 79, 3, '?'},
      {"beginning in the last column: the next row", 80, 3, zhong, 3, 4, 1, 4, '?'},
      {"after a letter in column 79", 79, 3, "a" + zhong, 3, 4, 1, 4, '?'},
      {"on the bottom row: the screen scrolls", 80, 25, zhong, 3, 25, 1, 25, '?'},
  };
  out->Utf8Mode = true;
  for (const auto& c : cases) {
    out->ClearDisplay();
    out->MoveCursor(c.x, c.y);
    (void)Sent();
    out->WriteTextUtf8(c.text);
    const std::string sent = Sent();
    EXPECT_EQ(sent, c.text) << c.what << ": the characters as they came, nothing between them";
    EXPECT_EQ(out->CursorX, c.endX) << c.what;
    EXPECT_EQ(out->CursorY, c.endY) << c.what;
    EXPECT_EQ(Cell(c.cellX, c.cellY).Char, c.cellChar) << c.what;
  }
  EXPECT_EQ(Cell(80, 24).Char, ' ') << "the row a wide character wrapped from keeps its last column blank";
  out->ClearDisplay();
  out->MoveCursor(1, 7);
  (void)Sent();
  out->WriteTextLineUtf8("\xC3\xA9");
  EXPECT_EQ(Sent(), "\xC3\xA9\r\n\x1b[8;1H");
  EXPECT_EQ(Cell(1, 7).Char, 0x82);
}

}  // namespace

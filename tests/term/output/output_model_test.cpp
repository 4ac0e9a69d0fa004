// Tests of the cell model: scrolling, the scrolling window and clearing a window.
#include <string>

#include "tests/term/output/output_fixture.h"

namespace {

// Marks every cell of rows 1..rows with its row number, so that moved rows can be recognised.
void MarkRows(TOutput& out, int rows) {
  for (int r = 1; r <= rows; ++r) {
    for (auto& cell : out.Cells[r - 1])
      cell = ScreenCell{static_cast<std::uint8_t>(r), static_cast<std::uint8_t>('A' + r)};
  }
}

TEST_F(OutputTest, ScrollUpMovesTheWindowRowsAndZeroesTheBottomRow) {
  MarkRows(*out, 30);
  out->ScrollUp();
  EXPECT_TRUE(Writes().empty()) << "scrolling the model sends nothing";
  EXPECT_EQ(Cell(1, 1).Char, 'A' + 2);
  EXPECT_EQ(Cell(160, 24).Char, 'A' + 25) << "row 24 holds what row 25 held, all 160 cells";
  for (int x = 1; x <= 160; ++x) {
    ASSERT_EQ(Cell(x, 25).Attr, 0);
    ASSERT_EQ(Cell(x, 25).Char, 0);
  }
  EXPECT_EQ(Cell(1, 26).Char, 'A' + 26) << "rows below the window stay";
}

// For a window whose top row is not 1 the model follows the terminal: only the window's rows move.
TEST_F(OutputTest, ScrollUpInAWindowBelowTheTopKeepsTheRowsAboveIt) {
  out->SetScrollRegion(5, 10);
  MarkRows(*out, 12);
  out->ScrollUp();
  EXPECT_EQ(Cell(1, 4).Char, 'A' + 4);
  EXPECT_EQ(Cell(1, 5).Char, 'A' + 6);
  EXPECT_EQ(Cell(1, 9).Char, 'A' + 10);
  EXPECT_EQ(Cell(1, 10).Char, 0);
  EXPECT_EQ(Cell(1, 11).Char, 'A' + 11);
}

TEST_F(OutputTest, SetScrollRegionPullsUpOnlyACursorBelowTheNewWindow) {
  out->MoveCursor(7, 22);
  Sent();
  out->SetScrollRegion(1, 20);
  EXPECT_EQ(Writes(), (std::vector<std::string>{"\x1b[1;20r", "\x1b[20;7H"}));
  EXPECT_EQ(out->CursorX, 7);
  EXPECT_EQ(out->CursorY, 20);

  out->SetScrollRegion(1, 25);
  out->MoveCursor(7, 10);
  Sent();
  out->SetScrollRegion(1, 20);
  EXPECT_EQ(Writes(), std::vector<std::string>{"\x1b[1;20r"});
  EXPECT_EQ(out->CursorX, 7);
  EXPECT_EQ(out->CursorY, 10);
  EXPECT_EQ(out->WindowTop, 1);
  EXPECT_EQ(out->WindowBottom, 20);
}

TEST_F(OutputTest, ClearDisplayOfAPartialWindowErasesItsRowsLineByLine) {
  MarkRows(*out, 8);
  out->SetScrollRegion(3, 5);
  out->SetAttr(0x1F);
  out->Flush();
  Sent();
  out->ClearDisplay();
  EXPECT_EQ(Writes(), std::vector<std::string>{"\x1b[3;1H\x1b[K\x1b[4;1H\x1b[K\x1b[5;1H\x1b[K\x1b[3;1H"});
  for (int r = 3; r <= 5; ++r) {
    for (int x = 1; x <= 160; ++x) {
      ASSERT_EQ(Cell(x, r).Attr, 0x1F);
      ASSERT_EQ(Cell(x, r).Char, ' ');
    }
  }
  EXPECT_EQ(Cell(1, 2).Char, 'A' + 2);
  EXPECT_EQ(Cell(1, 6).Char, 'A' + 6);
  EXPECT_EQ(out->CursorX, 1);
  EXPECT_EQ(out->CursorY, 3);
}

TEST_F(OutputTest, ClearDisplayOfTheWholeScreenTakesTheCurrentAttribute) {
  MarkRows(*out, 60);
  out->SetAttr(0x17);
  out->ClearDisplay();
  EXPECT_EQ(Sent(), std::string("\x1b[0;44m") + kClear + kHome);
  EXPECT_EQ(Cell(160, 60).Attr, 0x17);
  EXPECT_EQ(Cell(160, 60).Char, ' ');
}

// A window the installer never sets (bottom beyond the screen, or 0 after the cut to 8 bits) still
// keeps the cursor on the screen and every store inside Cells.
TEST_F(OutputTest, AnOddWindowNeverTakesTheCursorOffTheScreen) {
  for (const std::uint16_t bottom : {std::uint16_t{200}, std::uint16_t{256}, std::uint16_t{0}}) {
    out->SetScrollRegion(1, bottom);
    out->MoveCursor(1, 100);
    EXPECT_GE(out->CursorY, 1);
    EXPECT_LE(out->CursorY, 25);
    for (int i = 0; i < 200; ++i) out->PutChar(i % 3 == 0 ? 10 : 'x');
    out->ClearDisplay();
    out->ScrollUp();
    EXPECT_LE(out->CursorY, 25);
  }
}

}  // namespace

// Tests of crunched screen images: the decoding table, the drawn rectangle and the data limits.
#include <string>
#include <vector>

#include "tests/term/output/output_fixture.h"

namespace {

// Each test starts on a fresh 80 x 25 screen in attribute 7. SetUp has already taken the creation
// bytes, so the first write a test sees comes from its own calls.
class CrunchedTest : public OutputTest {
 protected:
  // Draws the bytes from an allocation of exactly their size, so that a read past the end is caught
  // by the address sanitizer.
  void Draw(const std::vector<std::uint8_t>& bytes, unsigned lastColumn = 80, unsigned firstColumn = 1,
            unsigned firstRow = 1) {
    const std::unique_ptr<std::uint8_t[]> data(new std::uint8_t[bytes.size() + 1]);
    std::copy(bytes.begin(), bytes.end(), data.get());
    // The last column comes before the first column and row: Draw(data, 80, 3, 2) covers columns 3
    // to 80 from row 2 down.
    out->DrawCrunched(data.get(), static_cast<std::int32_t>(bytes.size()), lastColumn, firstColumn, firstRow);
  }
  // Reads the object's model, not the bytes sent. Cells extends past the 80 x 25 screen, so tests
  // can look for stray stores at column 81 or row 26.
  bool CellIs(int x, int y, std::uint8_t attr, std::uint8_t ch) const {
    return Cell(x, y).Attr == attr && Cell(x, y).Char == ch;
  }
};

TEST_F(CrunchedTest, TwoRowImageIsSentRowByRowWithOneSequencePerColourRun) {
  // Bytes 14 and 1 set the foreground, and 24 starts the next row. A takes one cell, so the other
  // 79 go out as blanks in attribute 0. After B's blanks, attribute 1 is sent again so that the
  // terminal agrees with Attr.
  Draw({14, 65, 24, 1, 66});
  const std::string blanks(79, ' ');
  EXPECT_EQ(Writes(), (std::vector<std::string>{
                          "\x1b[1;25r",
                          "\x1b[1;1H",
                          "\x1b[1;33mA\x1b[0;30m" + blanks + "\x1b[2;1H",
                          "\x1b[0;34mB\x1b[0;30m" + blanks + "\x1b[0;34m\x1b[2;2H",
                          "\x1b[1;25r",
                      }));
  EXPECT_TRUE(CellIs(1, 1, 14, 'A'));
  EXPECT_TRUE(CellIs(1, 2, 1, 'B'));
  EXPECT_TRUE(CellIs(2, 1, 0, 0)) << "unreached cells are copied as zero";
  EXPECT_TRUE(CellIs(1, 3, 7, ' ')) << "rows below the image are untouched";
  EXPECT_EQ(out->CursorX, 2);
  EXPECT_EQ(out->CursorY, 2);
  EXPECT_EQ(out->Attr, 1);
}

TEST_F(CrunchedTest, DecodingTable) {
  struct Case {
    std::vector<std::uint8_t> data;
    std::vector<ScreenCell> row1;  // the first cells of row 1
    int cursorX;
  };
  // Run counts are stored less one: 25, 2 gives three blanks and 26, 4, 196 gives five characters.
  // Byte 20 sets background 4, so 14 then 20 makes 0x4E, and 9 changes the foreground alone, to
  // 0x49. The next case expects 7 after that 0x49, so decoding starts from 7, not from the
  // object's Attr.
  const Case cases[] = {
      {{25, 2}, {{7, ' '}, {7, ' '}, {7, ' '}, {0, 0}}, 4},
      {{26, 4, 196}, {{7, 196}, {7, 196}, {7, 196}, {7, 196}, {7, 196}, {0, 0}}, 6},
      {{25, 255, 'x'}, {{7, ' '}}, 256},  // 256 blanks: the column stops counting at the record's limit
      {{14, 20, 'a', 9, 'b'}, {{0x4E, 'a'}, {0x49, 'b'}}, 3},
      {{27, 28, 29, 30, 31, 'a', 27}, {{7, 'a'}, {0, 0}}, 2},
      {{15, 23, 0xDB}, {{0x7F, 0xDB}}, 2},
      {{20, 0}, {{0, 0}}, 1},
  };
  for (const Case& c : cases) {
    out->ClearDisplay();
    Draw(c.data);
    for (std::size_t i = 0; i < c.row1.size(); ++i) {
      const int x = static_cast<int>(i) + 1;
      EXPECT_TRUE(CellIs(x, 1, c.row1[i].Attr, c.row1[i].Char))
          << "case " << &c - cases << " column " << x << ": " << int(Cell(x, 1).Attr) << "/" << int(Cell(x, 1).Char);
    }
    EXPECT_EQ(out->CursorX, c.cursorX > 80 ? 80 : c.cursorX) << "case " << &c - cases;
  }
}

TEST_F(CrunchedTest, DataEndingWithANewRowDrawsThatRowBlackUnlessTheScreenEnds) {
  Draw({'a', 24});
  EXPECT_TRUE(CellIs(1, 2, 0, 0));
  EXPECT_TRUE(CellIs(80, 2, 0, 0));
  EXPECT_TRUE(CellIs(1, 3, 7, ' '));
  EXPECT_EQ(out->CursorX, 1);
  EXPECT_EQ(out->CursorY, 2);

  // 25 rows and a final 24: the last row is clamped to the screen's, no 26th row is drawn.
  std::vector<std::uint8_t> full;
  for (int r = 0; r < 25; ++r) {
    full.push_back('r');
    full.push_back(24);
  }
  out->ClearDisplay();
  Sent();
  Draw(full);
  EXPECT_TRUE(CellIs(1, 25, 7, 'r'));
  EXPECT_TRUE(CellIs(2, 25, 0, 0)) << "row 25 is the clamped last row";
  EXPECT_EQ(Cell(1, 26).Char, ' ');
  EXPECT_EQ(out->CursorY, 25);
  EXPECT_EQ(Sent().find("\x1b[26;"), std::string::npos);
}

TEST_F(CrunchedTest, TheRectangleCutsTheImageButDoesNotMoveIt) {
  std::vector<std::uint8_t> data(100, 'x');  // 100 columns on row 1
  data.push_back(24);
  data.push_back('y');
  // The y belongs to column 1 of row 2, left of first column 3, and the x run lies on row 1, above
  // first row 2. What is left of the image is black cells.
  Draw(data, 80, 3, 2);
  EXPECT_TRUE(CellIs(81, 1, 7, ' ')) << "beyond the last column: neither drawn nor stored";
  EXPECT_TRUE(CellIs(3, 1, 7, ' ')) << "above the first row";
  EXPECT_TRUE(CellIs(1, 2, 7, ' ')) << "left of the first column";
  EXPECT_TRUE(CellIs(3, 2, 0, 0));
  const std::string sent = Sent();
  EXPECT_NE(sent.find("\x1b[2;3H"), std::string::npos);
  EXPECT_EQ(sent.find('x'), std::string::npos);
  EXPECT_EQ(sent.find('y'), std::string::npos);
}

TEST_F(CrunchedTest, TheWindowIsPutBackAndTheWholeScreenUsedMeanwhile) {
  out->SetScrollRegion(1, 20);
  Sent();
  Draw({'a'});
  const std::string sent = Sent();
  EXPECT_EQ(sent.substr(0, 7), "\x1b[1;25r");
  EXPECT_EQ(sent.substr(sent.size() - 7), "\x1b[1;20r");
  EXPECT_EQ(out->WindowTop, 1);
  EXPECT_EQ(out->WindowBottom, 20);
}

TEST_F(CrunchedTest, EmptyDataDrawsRowOneBlackOnlyFromRowOne) {
  Draw({}, 80, 1, 1);
  EXPECT_TRUE(CellIs(1, 1, 0, 0));
  EXPECT_TRUE(CellIs(80, 1, 0, 0));
  EXPECT_EQ(out->Attr, 7);
  out->ClearDisplay();
  // Empty data still counts as one blank row. Starting at row 2, the range ends before it begins
  // and nothing is drawn.
  Draw({}, 80, 1, 2);
  EXPECT_TRUE(CellIs(1, 1, 7, ' '));
  EXPECT_TRUE(CellIs(1, 2, 7, ' '));
}

// Data the decoder does not trust: cut commands, and cells beyond 160 columns and 60 rows.
TEST_F(CrunchedTest, DataBeyondItsLimitsIsDroppedNeverWrittenElsewhere) {
  Draw({'a', 25});
  EXPECT_TRUE(CellIs(1, 1, 7, 'a'));
  EXPECT_TRUE(CellIs(2, 1, 0, 0)) << "a run cut off by the end of the data draws nothing";
  Draw({'a', 26, 3});
  EXPECT_TRUE(CellIs(2, 1, 0, 0));

  std::vector<std::uint8_t> wide(170, 'x');
  wide.push_back(24);
  wide.push_back('y');
  // The ten characters past column 160 would land in columns 1 to 10 of row 2 if they spilled. The
  // y then covers column 1, so column 2 is the one that tells.
  Draw(wide, 80, 1, 1);
  EXPECT_TRUE(CellIs(1, 2, 7, 'y'));
  EXPECT_TRUE(CellIs(2, 2, 0, 0)) << "columns past 160 do not spill into the next row";

  std::vector<std::uint8_t> tall(70, 24);
  tall.push_back('z');
  // The z falls on row 71, past the 60 stored rows. The cursor row is still brought back to 25,
  // and a first row and column of 0 still reach cell (1, 1).
  Draw(tall, 255, 0, 0);
  EXPECT_EQ(out->CursorY, 25);
  EXPECT_TRUE(CellIs(1, 1, 0, 0));
}

}  // namespace

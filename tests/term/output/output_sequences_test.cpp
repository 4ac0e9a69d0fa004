// Byte-exact tests of the output object's creation, buffer, attribute sequences and cursor clamps.
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vterm.h>

#include "support/unique_fd.h"
#include "tests/harness/temp_dir.h"
#include "tests/harness/vterm_session.h"
#include "tests/term/output/output_fixture.h"

namespace {

TEST_F(OutputTest, CreationClearsInOneWriteAndSetsTheStartingModel) {
  ASSERT_EQ(creation.size(), 1u);
  EXPECT_EQ(creation[0], std::string(kClear) + kHome);
  EXPECT_EQ(out->ScreenWidth, 80);
  EXPECT_EQ(out->ScreenHeight, 25);
  EXPECT_EQ(out->TermColumns, 80);
  EXPECT_EQ(out->TermRows, 25);
  EXPECT_EQ(out->WindowTop, 1);
  EXPECT_EQ(out->WindowBottom, 25);
  EXPECT_EQ(out->CursorX, 1);
  EXPECT_EQ(out->CursorY, 1);
  EXPECT_EQ(out->Attr, 7);
  EXPECT_EQ(out->OutCount, 0);
  EXPECT_FALSE(out->Utf8Mode);
  // Every cell, including those beyond the measured 80 x 25.
  int notBlank = 0;
  for (const auto& row : out->Cells) {
    // Adds 1 for a cell that differs in either part, so a broken model gives one failure with a
    // count instead of one per cell.
    for (const ScreenCell& cell : row) notBlank += cell.Attr != 7 || cell.Char != ' ';
  }
  EXPECT_EQ(notBlank, 0);
}

TEST_F(OutputTest, AttributeSequencesFollowTheirTable) {
  struct Case {
    std::uint8_t from, to;
    const char* sequence;
  };
  // The low three bits are the foreground, 0x08 is bold, 0x70 the background and 0x80 blink. The
  // colour numbers run in another order than the terminal's: 1 is sent as 34 and 6 as 33.
  // Foreground 7 is not spelled out but reached by a reset, so 0x1F to 0x9F is 0 (reset), 1
  // (bold), 5 (blink), 44 (background 1).
  const Case cases[] = {
      {0x07, 0x0F, "\x1b[1m"},        {0x07, 0x0E, "\x1b[1;33m"},
      {0x07, 0x01, "\x1b[34m"},       {0x07, 0x70, "\x1b[30;47m"},
      {0x07, 0x17, "\x1b[0;44m"},     {0x07, 0x1F, "\x1b[1;44m"},
      {0x17, 0x1F, "\x1b[1m"},        {0x1F, 0x07, "\x1b[0m"},
      {0x0E, 0x07, "\x1b[0m"},        {0x0F, 0x0E, "\x1b[0;1;33m"},
      {0x08, 0x0F, "\x1b[0;1m"},      {0x01, 0x02, "\x1b[0;32m"},
      {0x07, 0x87, "\x1b[0;5m"},      {0x07, 0x8F, "\x1b[1;5m"},
      {0x1F, 0x9F, "\x1b[0;1;5;44m"}, {0x4E, 0x4E, ""},
  };
  for (const Case& c : cases) {
    // Setting Attr directly sends nothing, so the bytes captured below belong to the one change
    // under test.
    out->Attr = c.from;
    out->SetAttr(c.to);
    EXPECT_EQ(out->OutCount, std::string(c.sequence).size()) << "SetAttr leaves its bytes in the buffer";
    out->Flush();
    EXPECT_EQ(Sent(), c.sequence) << std::hex << int(c.from) << " -> " << int(c.to);
    EXPECT_EQ(out->Attr, c.to);
  }
}

TEST_F(OutputTest, SetAttrSendsNothingForTheAttributeInForce) {
  out->SetAttr(7);
  out->SetAttr(0x1F);
  out->SetAttr(0x1F);
  out->SetAttr(7);
  out->Flush();
  EXPECT_EQ(Sent(), "\x1b[1;44m\x1b[0m");
}

// Every change between any two attributes leaves a real terminal showing what Attr says.
TEST(AttributeSequence, EveryTransitionReachesTheNewAttributeOnATerminal) {
  CapturedOutput capture;
  TOutput out(capture.WriterFd());
  VtermSession term(1, 4);
  int wrong = 0;
  for (int from = 0; from < 256; ++from) {
    for (int to = 0; to < 256; ++to) {
      // Each sequence depends on the attribute in force. The first call takes object and terminal
      // to from, and the second must start there. Going home first puts every x in the same cell,
      // so the one-row terminal neither wraps nor scrolls.
      std::string bytes = "\x1b[H";
      bytes += out.AttrSequence(static_cast<std::uint8_t>(from)).View();
      bytes += out.AttrSequence(static_cast<std::uint8_t>(to)).View();
      bytes += "x";
      term.Feed(bytes);
      // The count rises on a mismatch alone. The first four are described and the rest just
      // counted, as there are 65536 pairs.
      if (term.Cell(1, 1).Attr() != to && ++wrong < 5) {
        ADD_FAILURE() << "from " << from << " to " << to << " shows " << int(term.Cell(1, 1).Attr());
      }
    }
  }
  EXPECT_EQ(wrong, 0);
}

TEST_F(OutputTest, CursorPlacementsClampDifferently) {
  struct Case {
    bool move;  // MoveCursor (window bottom) or PlaceCursor (screen height)
    std::uint16_t x, y;
    std::uint8_t windowBottom;
    const char* sequence;
    std::uint16_t cursorX, cursorY;
  };
  // Row 25 with a window bottom of 20 shows the difference: PlaceCursor keeps 25, MoveCursor stops
  // at 20. Both raise 0 to 1 and cut columns to 80.
  const Case cases[] = {
      {false, 0, 0, 25, "\x1b[1;1H", 1, 1},    {false, 500, 500, 25, "\x1b[25;80H", 80, 25},
      {false, 1, 25, 20, "\x1b[25;1H", 1, 25}, {true, 1, 25, 20, "\x1b[20;1H", 1, 20},
      {true, 0, 0, 20, "\x1b[1;1H", 1, 1},     {true, 81, 3, 20, "\x1b[3;80H", 80, 3},
  };
  for (const Case& c : cases) {
    // Written straight to the field, because SetScrollRegion would send a sequence of its own and
    // break the count of one write.
    out->WindowBottom = c.windowBottom;
    if (c.move) {
      out->MoveCursor(c.x, c.y);
    } else {
      out->PlaceCursor(c.x, c.y);
    }
    const std::vector<std::string> writes = Writes();
    ASSERT_EQ(writes.size(), 1u) << "the placement flushes";
    EXPECT_EQ(writes[0], c.sequence);
    EXPECT_EQ(out->CursorX, c.cursorX);
    EXPECT_EQ(out->CursorY, c.cursorY);
  }
}

TEST_F(OutputTest, AFullBufferGoesOutInOneWriteOfExactly8192Bytes) {
  for (int i = 0; i < 8200; ++i) out->QueueChar('a');
  const std::vector<std::string> writes = Writes();
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0], std::string(8192, 'a'));
  EXPECT_EQ(out->OutCount, 8);
  out->Flush();
  EXPECT_EQ(Writes(), std::vector<std::string>{std::string(8, 'a')});
  out->Flush();
  EXPECT_TRUE(Writes().empty()) << "an empty buffer writes nothing";
}

TEST_F(OutputTest, Utf8ModeExpandsCharactersButNotSequences) {
  out->Utf8Mode = true;
  out->QueueChar(219);
  out->QueueChar(65);
  out->QueueText("\x1b[1;1H");
  out->QueueChar(196);
  out->Flush();
  // The expected text is split around A because A is a hex digit and would otherwise be read as
  // part of the escape before it.
  EXPECT_EQ(Sent(),
            "\xE2\x96\x88"
            "A"
            "\x1b[1;1H"
            "\xE2\x94\x80");

  // A character that does not fit the buffer any more is split between two writes.
  for (int i = 0; i < 8191; ++i) out->QueueChar('a');
  // With 8191 bytes queued there is room for the first of the three bytes; the full buffer goes
  // out and the other two begin the next one.
  out->QueueChar(219);
  out->Flush();
  const std::vector<std::string> writes = Writes();
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_EQ(writes[0], std::string(8191, 'a') + "\xE2");
  EXPECT_EQ(writes[1], "\x96\x88");
}

TEST_F(OutputTest, WriteRawBypassesTheBufferAndTheEncoding) {
  out->Utf8Mode = true;
  out->QueueChar('q');
  // The raw bytes overtake the queued q, which stays in the buffer. A caller that needs them in
  // order must flush first.
  out->WriteRaw("\x1b[8;25;80t\xDB");
  EXPECT_EQ(Writes(), std::vector<std::string>{"\x1b[8;25;80t\xDB"});
  EXPECT_EQ(out->OutCount, 1);
}

TEST_F(OutputTest, DestructionEndsTheLineAndResetsTheTerminal) {
  out->MoveCursor(5, 10);
  Sent();
  out.reset();
  // The cursor is placed last because resetting the scrolling region sends a terminal's cursor
  // home. The capture outlives the object, so these bytes can still be read.
  EXPECT_EQ(Writes(), (std::vector<std::string>{"\r\n\x1b[11;1H", "\x1b[8;25;80t", "\x1b[r\x1b[0m\x1b[11;1H"}));
}

TEST_F(OutputTest, DestructionOnTheBottomRowScrollsInAttribute7) {
  out->MoveCursor(1, 25);
  out->SetAttr(0x1F);
  out->Flush();
  Sent();
  out.reset();
  // The line feed on row 25 scrolls, and many terminals fill the new row with the current
  // background. Attribute 7 is therefore set before it and 0x1F put back after.
  EXPECT_EQ(Sent(),
            "\r\x1b[0m\n\x1b[1;44m\x1b[25;1H"
            "\x1b[8;25;80t"
            "\x1b[r\x1b[0m\x1b[25;1H");
}

TEST(OutputRedirected, ToAFileEverythingWorksOn80x25AndTheBytesGoThere) {
  TempDir dir;
  const std::string path = dir / "screen.out";
  UniqueFd file(open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  ASSERT_TRUE(file.Valid());
  {
    // The inner scope destroys the object before the file is read, so the closing sequences are in
    // it too. WriteAt returns the cursor to row 1, which is why the line end leads to row 2.
    TOutput out(file.Get());
    out.WriteAt(1, 2, 0x0E, "hi");
  }
  EXPECT_EQ(ReadFileOrFail(path), std::string(kClear) + kHome +
                                      "\x1b[2;1H"
                                      "\x1b[1;33mhi\x1b[0m\x1b[1;1H"
                                      "\r\n\x1b[2;1H"
                                      "\x1b[8;25;80t"
                                      "\x1b[r\x1b[0m\x1b[2;1H");
}

TEST(OutputRedirected, WithTheOutputClosedEveryOperationCompletes) {
  // A descriptor number far above any the tests use, closed.
  UniqueFd probe(fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 700));
  ASSERT_TRUE(probe.Valid());
  const int closed = probe.Get();
  probe.Reset();
  bool emptied = true;
  {
    // Writes to this descriptor fail, yet the buffer must still empty, or queued bytes would pile
    // up. The scope also runs the destructor on the closed descriptor.
    TOutput out(closed);
    emptied = emptied && out.OutCount == 0;
    out.WriteAtPiped(1, 1, 7, 10, "|15abc");
    out.WriteTextLine("line");
    for (int i = 0; i < 9000; ++i) out.QueueChar('x');
    // The 808 bytes left also show that the two text calls before the loop had left nothing
    // queued.
    emptied = emptied && out.OutCount == 9000 - 8192;
    out.Flush();
    emptied = emptied && out.OutCount == 0;
    const std::uint8_t image[] = {14, 65, 24, 66};
    out.DrawCrunched(image, sizeof image, 80, 1, 1);
    emptied = emptied && out.OutCount == 0;
  }
  EXPECT_TRUE(emptied);
}

}  // namespace

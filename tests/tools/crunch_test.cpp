// The header art encoder: drawings parse, crunch and decode back to the same screen; the
// installer's header art keeps its layout.
#include "tools/crunch/crunch_encoder.h"

#include <gtest/gtest.h>

#include <memory>

#include "screens/header_image.h"
#include "term/output/output_linux.h"
#include "tests/harness/captured_output.h"

namespace {

// Decodes crunched bytes through the screen object (its output captured: an 80 x 25 screen).
class DecodedImage {
 public:
  DecodedImage(const std::uint8_t* data, int length) { out->DrawCrunched(data, length, 80, 1, 1); }
  const ScreenCell& At(int x, int y) const { return out->Cells[y - 1][x - 1]; }
  // The attribute the image leaves the screen in.
  std::uint8_t Attr() const { return out->Attr; }
  // A cell that shows nothing: a blank or never drawn, on black.
  bool Empty(int x, int y) const { return (At(x, y).Char == ' ' || At(x, y).Char == 0) && (At(x, y).Attr & 0x70) == 0; }

 private:
  CapturedOutput capture;
  std::unique_ptr<TOutput> out = std::make_unique<TOutput>(capture.WriterFd());
};

TEST(Crunch, DrawingsDecodeToWhatWasDrawn) {
  const std::string drawing =
      "colour r 4F   # white on red\n"
      "colour b 19\n"
      "art\n"
      "|╔═══════════╗ ░▒▓█   x|\n"
      "|║ Hello ░░░ ║        y|\n"
      "|                      |\n"
      "|──────────────────────────────────────────────────────────────────────────────|\n"
      "end\n"
      "paint\n"
      "|bbbbbbbbbbbbb rrrr   b|\n"
      "|brrrrrrrrrrrb        r|\n"
      "|rrrrr                 |\n"
      "|bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb|\n"
      "end\n";
  ArtRows rows;
  std::string error;
  ASSERT_TRUE(ParseArt(drawing, rows, error)) << error;
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0][0].ch, 201);
  EXPECT_EQ(rows[0][0].attr, 0x19);
  EXPECT_EQ(rows[0][14].ch, 176);

  const std::vector<std::uint8_t> bytes = CrunchArt(rows);
  DecodedImage image(bytes.data(), static_cast<int>(bytes.size()));
  for (std::size_t y = 0; y < rows.size(); ++y) {
    for (std::size_t x = 0; x < 80; ++x) {
      const int column = static_cast<int>(x) + 1, row = static_cast<int>(y) + 1;
      if (x >= rows[y].size() || (rows[y][x].ch == ' ' && (rows[y][x].attr & 0x70) == 0)) {
        EXPECT_TRUE(image.Empty(column, row)) << column << "," << row;
      } else if (rows[y][x].ch == ' ') {  // a blank shows only its background
        EXPECT_EQ(image.At(column, row).Char, ' ');
        EXPECT_EQ(image.At(column, row).Attr & 0x70, rows[y][x].attr & 0x70) << column << "," << row;
      } else {
        EXPECT_EQ(image.At(column, row).Char, rows[y][x].ch) << column << "," << row;
        EXPECT_EQ(image.At(column, row).Attr, rows[y][x].attr) << column << "," << row;
      }
    }
  }
  // Runs are crunched: the 78-character line costs a colour and one run, not 78 bytes.
  EXPECT_LT(bytes.size(), 80u);
  // The last cells were light blue on blue; the image still ends in the resting light grey.
  EXPECT_EQ(image.Attr(), 7);
}

TEST(Crunch, MalformedDrawingsNameTheirLine) {
  struct Case {
    const char* drawing;
    const char* error;
  } cases[] = {
      {"art\n|ab|\nend\npaint\n|a|\nend\n", "art and paint rows differ in width"},
      {"art\n|ab|\nend\npaint\n|xx|\nend\n", "a paint key without a colour"},
      {"art\n|a€|\nend\npaint\n|  |\nend\n", "outside code page 437"},
      {"art\n|ab|\n", "a block has no end"},
      {"art\nab\nend\n", "line 2: a row must stand between two '|'"},
      {"colour x 8F\n", "no blinking colours"},
      {"picture\n", "line 1: unknown line 'picture'"},
  };
  for (const Case& c : cases) {
    ArtRows rows;
    std::string error;
    EXPECT_FALSE(ParseArt(c.drawing, rows, error)) << c.drawing;
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
  }
}

TEST(HeaderImage, KeepsTheHeaderScreensLayout) {
  DecodedImage image(HeaderImage, HeaderImageLength);
  // The frame line: a corner, 77 lines, a corner, all dark grey; column 80 stays empty.
  EXPECT_EQ(image.At(1, 25).Char, 192);
  for (int x = 2; x <= 78; ++x) EXPECT_EQ(image.At(x, 25).Char, 196) << x;
  EXPECT_EQ(image.At(79, 25).Char, 217);
  for (int x = 1; x <= 79; ++x) EXPECT_EQ(image.At(x, 25).Attr, 8) << x;
  EXPECT_TRUE(image.Empty(80, 25));
  // The frame line is dark grey, but the screen rests in light grey after the image.
  EXPECT_EQ(image.Attr(), 7);
  // Logo art only in rows 1-11, the notice only in columns 20-61 of row 23, nothing else.
  int logoCells = 0, noticeCells = 0;
  for (int y = 1; y <= 24; ++y) {
    for (int x = 1; x <= 80; ++x) {
      if (image.Empty(x, y)) continue;
      if (y <= 11) {
        ++logoCells;
      } else {
        EXPECT_TRUE(y == 23 && x >= 20 && x <= 61) << "art at " << x << "," << y;
        ++noticeCells;
      }
    }
  }
  EXPECT_GT(logoCells, 100);
  EXPECT_GT(noticeCells, 20);
}

}  // namespace

// Display widths: the width of single code points at the edges of the table's ranges, and text split
// into shown characters, counted, cut and filled in cells, in UTF-8 and in code page 437.
#include "support/display_width.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Ranges are probed on both sides of an edge where the width changes: 0x2FF is 1 and 0x300 is 0,
// 0x36F is 0 and 0x370 is 1, 0x2E7F is 1 and 0x2E80 is 2. A range in the table that is off by one
// fails on one row of such a pair. The Hangul rows let a syllable spelled in parts add up to two
// cells: 2 for the leading consonant, 0 for the vowel and the final.
TEST(DisplayWidth, CodePointWidths) {
  const struct {
    std::int32_t cp;
    int width;
    const char* what;
  } cases[] = {
      {0x41, 1, "A"},
      {0xE9, 1, "e acute"},
      {0xAD, 1, "soft hyphen (a format character that shows)"},
      {0x2FF, 1, "the last code point before the combining marks"},
      {0x300, 0, "combining grave accent, the first mark"},
      {0x301, 0, "combining acute accent"},
      {0x36F, 0, "the last combining diacritical mark"},
      {0x370, 1, "Greek, after the marks"},
      {0x488, 0, "an enclosing mark"},
      {0x600, 1, "a prepended concatenation mark (shows)"},
      {0x5D0, 1, "Hebrew alef"},
      {0x5B4, 0, "Hebrew point hiriq"},
      {0x93C, 0, "Devanagari nukta"},
      {0x1100, 2, "Hangul choseong, a leading consonant"},
      {0x1160, 0, "Hangul jungseong filler, a vowel"},
      {0x11FF, 0, "the last Hangul jongseong"},
      {0x200B, 0, "zero width space"},
      {0x200D, 0, "zero width joiner"},
      {0x2010, 1, "hyphen"},
      {0x20AC, 1, "euro sign"},
      {0x20D7, 0, "combining right arrow above"},
      {0x2500, 1, "box drawing (ambiguous: narrow)"},
      {0x2E7F, 1, "the code point before the CJK radicals"},
      {0x2E80, 2, "the first CJK radical"},
      {0x3000, 2, "ideographic space"},
      {0x302A, 0, "an ideographic tone mark"},
      {0x3042, 2, "hiragana a"},
      {0x3099, 0, "combining kana voiced mark"},
      {0x4E2D, 2, "the ideograph zhong"},
      {0x6587, 2, "the ideograph wen"},
      {0x9FFF, 2, "the last unified ideograph"},
      {0xA4D0, 1, "Lisu, after the Yi block"},
      {0xAC00, 2, "the first Hangul syllable"},
      {0xD7A3, 2, "the last Hangul syllable"},
      {0xD7B0, 0, "a Hangul jungseong of Jamo Extended-B"},
      {0xF900, 2, "a compatibility ideograph"},
      {0xFE0F, 0, "variation selector 16"},
      {0xFEFF, 0, "zero width no-break space"},
      {0xFF01, 2, "fullwidth exclamation mark"},
      {0xFF61, 1, "halfwidth ideographic full stop"},
      {0xFFFD, 1, "replacement character"},
      {0x1F600, 2, "grinning face"},
      {0x1F1E6, 1, "a regional indicator (neutral)"},
      {0x1D167, 0, "a combining musical mark"},
      {0x20000, 2, "plane 2"},
      {0x2FFFD, 2, "plane 2's last"},
      {0x3FFFD, 2, "plane 3's last"},
      {0xE0001, 0, "language tag"},
      {0xE0100, 0, "variation selector 17"},
      {0x10FFFF, 1, "the last code point"},
  };
  for (const auto& c : cases) EXPECT_EQ(CodePointWidth(c.cp), c.width) << c.what;
}

// The same letter in two spellings: this one is a single code point of two bytes, while "e" +
// kAcute is two code points in three bytes. Both must take one cell.
const std::string kEAcute = "\xC3\xA9";        // U+00E9, precomposed
const std::string kAcute = "\xCC\x81";         // U+0301, combining
const std::string kZhong = "\xE4\xB8\xAD";     // U+4E2D
const std::string kWen = "\xE6\x96\x87";       // U+6587
const std::string kGrin = "\xF0\x9F\x98\x80";  // U+1F600
const std::string kVs16 = "\xEF\xB8\x8F";      // U+FE0F

TEST(DisplayWidth, ShownCharacters) {
  const struct {
    const char* what;
    std::string text;
    bool utf8;
    // Expected length in bytes, width in cells, and whether the character is a mark with no letter
    // to sit on. Such a bare mark counts one cell, although its code point alone has width 0.
    // Empty text gives length 0 but width 1, so a loop that steps by length has to stop at the end
    // of the text by itself.
    ShownChar first;
    // Cells of the whole text, not just of its first character: the bare mark and "x" make 1 + 1 =
    // 2. In code page 437 every byte is a cell, so the same kind of text gives 3 + 1 + 2 = 6.
    std::size_t cells;
  } cases[] = {
      {"empty", "", true, {0, 1, false}, 0},
      {"ASCII", "ab", true, {1, 1, false}, 2},
      {"precomposed e acute", kEAcute + "x", true, {2, 1, false}, 2},
      {"e and a combining acute: one character", "e" + kAcute + "x", true, {3, 1, false}, 2},
      {"two marks stay with their letter", "e" + kAcute + kAcute, true, {5, 1, false}, 1},
      {"a mark with no letter before it", kAcute + "x", true, {2, 1, true}, 2},
      {"a wide character", kZhong + kWen, true, {3, 2, false}, 4},
      {"an emoji and its variation selector", kGrin + kVs16, true, {7, 2, false}, 2},
      {"a byte that forms no character", "\xC3x", true, {1, 1, false}, 2},
      {"a mark after a byte that forms none", "\xFF" + kAcute, true, {3, 1, false}, 1},
      {"code page 437: a byte a cell", kZhong + "e" + kAcute, false, {1, 1, false}, 6},
  };
  for (const auto& c : cases) {
    const ShownChar shown = ShownCharAt(c.text, c.utf8);
    EXPECT_EQ(shown.length, c.first.length) << c.what;
    EXPECT_EQ(shown.width, c.first.width) << c.what;
    EXPECT_EQ(shown.bare, c.first.bare) << c.what;
    EXPECT_EQ(CellCount(c.text, c.utf8), c.cells) << c.what;
  }
}

// Cutting never splits a shown character, so the result may be narrower than asked; fitting and
// centring then make up the difference with spaces. The six-cell text cut to 5 keeps two
// ideographs, 4 cells, as the third would end at 6, and one space fills the fifth cell.
TEST(DisplayWidth, CutAndFilledInCells) {
  const std::string wide = kZhong + kWen + kZhong;  // 6 cells
  const struct {
    const char* what;
    std::string text;
    std::size_t cells;
    bool utf8;
    // A mark that follows the last letter that fits is kept, since it needs no cell: "abe" fills
    // all 3 cells and its accent still comes along.
    std::string cut;
    std::string fitted;
    // Half the surplus, rounded down, goes to the left: a two-cell ideograph in 5 cells leaves 3,
    // so 1 space before it and 2 after.
    std::string centred;
  } cases[] = {
      {"fits", "ab", 4, true, "ab", "ab  ", " ab "},
      {"cut", "abcdef", 3, true, "abc", "abc", "abc"},
      {"a wide character is not split", wide, 5, true, kZhong + kWen, kZhong + kWen + " ", kZhong + kWen + " "},
      {"wide characters that fit", wide, 6, true, wide, wide, wide},
      {"a mark stays with its letter", "ab" + std::string("e") + kAcute + "cd", 3, true, "abe" + kAcute, "abe" + kAcute,
       "abe" + kAcute},
      {"odd surplus to the right", kZhong, 5, true, kZhong, kZhong + "   ", " " + kZhong + "  "},
      {"code page 437 cuts bytes", kEAcute + "xyz", 3, false, kEAcute + "x", kEAcute + "x", kEAcute + "x"},
      {"code page 437 fills by bytes", kEAcute, 4, false, kEAcute, kEAcute + "  ", " " + kEAcute + " "},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CutToCells(c.text, c.cells, c.utf8), c.cut) << c.what;
    EXPECT_EQ(FitToCells(c.text, c.cells, c.utf8), c.fitted) << c.what;
    EXPECT_EQ(CenterInCells(c.text, c.cells, c.utf8), c.centred) << c.what;
  }
}

}  // namespace

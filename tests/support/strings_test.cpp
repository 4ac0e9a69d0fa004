// Text routines: fixed-width fields, case folding, numbers, option splitting, trimming.
#include "support/strings.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>

namespace {

// Pins down the text routines with tables of inputs and exact results, mostly at the edges: empty
// text, text of exactly the field width, bytes above 127 and the limits of 64-bit numbers. The
// routines are called directly and share no state, so the tests can run in any order. NextWord()
// is the one whose argument is checked afterwards too, because it shortens the text it is given.
TEST(Padding, CutsOrFillsToWidth) {
  struct Case {
    std::string got, want;
  } cases[] = {
      {PadRight("abcdef", 3, ' '), "abc"},
      {PadRight("ab", 5, '.'), "ab..."},
      {PadRight("", 0, '.'), ""},
      {PadLeft("7", 3, ' '), "  7"},
      {PadLeft("1234", 3, ' '), "123"},
      {PadLeft("123", 3, ' '), "123"},
      {PadCenter("abc", 8, ' ', true), "  abc   "},
      {PadCenter("abc", 8, ' ', false), "  abc"},
      {PadCenter(std::string(90, 'x'), 79, ' ', true), std::string(79, 'x')},
      {PadCenter("Tavrin BBS Installation Utility Version 1.12 A47", 79, ' ', true),
       std::string(15, ' ') + "Tavrin BBS Installation Utility Version 1.12 A47" + std::string(16, ' ')},
  };
  // Text that is too long loses its end, even in PadLeft(). When centring leaves an odd number of
  // columns, the extra one goes to the right: 8 less 3 is 5, so 2 before and 3 after.
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(FitWidth, KeepsTheEndOfLongPaths) {
  const std::string path70 = "/" + std::string(68, 'd') + "z";
  // Two dots and the last 60 characters make up the 62 columns. Of 70 characters the first 10 are
  // dropped, hence substr(10).
  EXPECT_EQ(FitWidth(path70, 62, ' '), ".." + path70.substr(10));
  EXPECT_EQ(FitWidth(path70, 62, ' ').size(), 62u);
  EXPECT_EQ(FitWidth("readme.txt", 62, ' '), "readme.txt" + std::string(52, ' '));
  EXPECT_EQ(FitWidth(std::string(62, 'a'), 62, ' '), std::string(62, 'a'));
  EXPECT_EQ(FitWidth("abcdef", 2, ' '), "..");
}

TEST(CaseFolding, ChangesOnlyAsciiLetters) {
  const std::string high = "\x80\xC7\xFF";
  EXPECT_EQ(LowerStr("MiXeD-123" + high), "mixed-123" + high);
  // The characters @ [ ` { lie directly beside the letter ranges in ASCII, so a range check that
  // is off by one would change them.
  EXPECT_EQ(UpperStr("MiXeD-123@[`{" + high), "MIXED-123@[`{" + high);
  EXPECT_EQ(LowerChar('Q'), 'q');
  EXPECT_EQ(LowerChar('['), '[');
}

TEST(IntStr, WritesPlainDecimal) {
  EXPECT_EQ(IntStr(-12), "-12");
  EXPECT_EQ(IntStr(0), "0");
  EXPECT_EQ(IntStr(8192), "8192");
  EXPECT_EQ(IntStr(INT64_MIN), "-9223372036854775808");
  EXPECT_EQ(IntStr(INT64_MAX), "9223372036854775807");
}

TEST(StrInt, ReadsNumbersAndGivesZeroForTheRest) {
  // Prefixes choose the base: $, x and 0x hexadecimal, & octal, % binary, so &17 is 15. Blanks may
  // stand at both ends but a tab just in front. Sixteen hexadecimal digits fill all 64 bits and
  // may come out negative; a value that does not fit gives 0.
  struct Case {
    const char* text;
    std::int64_t want;
  } cases[] = {
      {" 42 ", 42},
      {"-7", -7},
      {"$1F", 31},
      {"x7", 7},
      {"0x1f", 31},
      {"0X10", 16},
      {"&17", 15},
      {"%101", 5},
      {"+7", 7},
      {"07", 7},
      {"7 ", 7},
      {" 7", 7},
      {" \t9", 9},
      {"4x", 0},
      {"4 2", 0},
      {"", 0},
      {"   ", 0},
      {"1a", 0},
      {"9\t", 0},
      {"-", 0},
      {"$", 0},
      {"0x", 0},
      {"&8", 0},
      {"%2", 0},
      {"-$10", -16},
      {"9223372036854775807", INT64_MAX},
      {"9223372036854775808", 0},
      {"-9223372036854775808", INT64_MIN},
      {"$FFFFFFFFFFFFFFFF", -1},
      {"$10000000000000000", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(StrInt(c.text), c.want) << '"' << c.text << '"';
}

TEST(NextWord, SplitsAtTheFirstSeparator) {
  struct Case {
    const char* source;
    const char* word;
    const char* rest;
  } cases[] = {
      {"data=/srv/x", "data", "/srv/x"},
      {"overwrite", "overwrite", ""},
      {"a=b=c", "a", "b=c"},
      {"=v", "", "v"},
      {"k=", "k", ""},
  };
  for (const Case& c : cases) {
    // NextWord() takes the word and the separator off its argument, so each row needs a copy that
    // can be changed.
    std::string source = c.source;
    EXPECT_EQ(NextWord(source, '='), c.word) << c.source;
    EXPECT_EQ(source, c.rest) << c.source;
  }
}

TEST(StripControls, RemovesEveryControlCharacter) {
  // The literal is split because \x02b would be read as one hexadecimal escape. DEL and bytes
  // above 127 are kept.
  EXPECT_EQ(StripControls(std::string("a\x01\x02"
                                      "b\tc\x1f\x7f\xff",
                                      9)),
            "abc\x7f\xff");
  EXPECT_EQ(StripControls(std::string("\0\0", 2)), "");
}

TEST(ReplaceAll, RescansAfterEachReplacement) {
  // After a replacement the search sees the new text again: four slashes become three, then two,
  // then one. A single pass would stop at two.
  EXPECT_EQ(ReplaceAll("a////b", "//", "/"), "a/b");
  EXPECT_EQ(ReplaceAll("x\\\\y\\", "\\", "/"), "x//y/");
  EXPECT_EQ(ReplaceAll("abc", "", "z"), "abc");
  // A replacement that contains the search text is applied once per occurrence, not for ever.
  EXPECT_EQ(ReplaceAll("a.b", ".", ".."), "a..b");
}

TEST(Trim, RemovesTheCharacterAtTheEnds) {
  EXPECT_EQ(TrimChar("  x  ", ' '), "x");
  EXPECT_EQ(TrimLeftChar("  x  ", ' '), "x  ");
  EXPECT_EQ(TrimRightChar("  x  ", ' '), "  x");
  EXPECT_EQ(TrimChar("    ", ' '), "");
  EXPECT_EQ(TrimChar(" a b ", ' '), "a b");
}

TEST(Delay, WaitsAboutTheGivenTime) {
  const auto start = std::chrono::steady_clock::now();
  Delay(30);
  const auto elapsed = std::chrono::steady_clock::now() - start;
  // One millisecond less than asked for, as a margin for rounding in the timer.
  EXPECT_GE(elapsed, std::chrono::milliseconds(29));
  Delay(0);  // returns at once
}

}  // namespace

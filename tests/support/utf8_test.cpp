// UTF-8 lengths and decoding: well-formed characters of every length, and the byte runs that are
// none (overlong forms, surrogates, values past U+10FFFF, cut or over-long runs).
#include "support/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Utf8, LengthFromTheFirstByte) {
  const struct {
    int byte;
    int length;
  } cases[] = {
      {0x00, 1}, {0x41, 1}, {0x7F, 1}, {0x80, 0}, {0xBF, 0}, {0xC0, 0}, {0xC1, 0}, {0xC2, 2},
      {0xDF, 2}, {0xE0, 3}, {0xEF, 3}, {0xF0, 4}, {0xF4, 4}, {0xF5, 0}, {0xFF, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Utf8Length(static_cast<std::uint8_t>(c.byte)), c.length) << c.byte;
    EXPECT_EQ(IsUtf8Continuation(static_cast<std::uint8_t>(c.byte)), c.byte >= 0x80 && c.byte <= 0xBF) << c.byte;
  }
}

TEST(Utf8, DecodesOneWellFormedCharacterOnly) {
  const struct {
    std::string bytes;
    std::int32_t cp;    // -1: not one character
    std::size_t multi;  // the length of the character of several bytes they start with, or 0
  } cases[] = {
      {"A", 0x41, 0},
      {"\xC3\xA9", 0xE9, 2},              // e acute
      {"\xC2\x80", 0x80, 2},              // the smallest two-byte character
      {"\xE2\x82\xAC", 0x20AC, 3},        // the euro sign
      {"\xE2\x96\x88", 0x2588, 3},        // the full block
      {"\xEF\xBF\xBD", 0xFFFD, 3},        // the replacement character
      {"\xF0\x9F\x98\x80", 0x1F600, 4},   // four bytes
      {"\xF4\x8F\xBF\xBF", 0x10FFFF, 4},  // the last code point
      {"", -1, 0},
      {"\xA9", -1, 0},                  // a continuation byte alone
      {"\xC3", -1, 0},                  // cut short
      {"\xE2\x82", -1, 0},              // cut short
      {"\xC3\xA9x", -1, 2},             // more than one character
      {"\xC3x", -1, 0},                 // a plain byte where a continuation byte belongs
      {"\xC0\xAF", -1, 0},              // overlong '/'
      {"\xC1\xBF", -1, 0},              // overlong
      {"\xE0\x80\xAF", -1, 0},          // overlong '/'
      {"\xE0\x9F\xBF", -1, 0},          // overlong
      {"\xF0\x8F\xBF\xBF", -1, 0},      // overlong
      {"\xED\xA0\x80", -1, 0},          // a surrogate
      {"\xED\xBF\xBF", -1, 0},          // a surrogate
      {"\xF4\x90\x80\x80", -1, 0},      // past U+10FFFF
      {"\xF8\x88\x80\x80\x80", -1, 0},  // five bytes
      {"\xFF", -1, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DecodeUtf8Char(c.bytes), c.cp) << testing::PrintToString(c.bytes);
    EXPECT_EQ(MultiByteCharAt(c.bytes + "z"), c.multi) << testing::PrintToString(c.bytes);
  }
}

}  // namespace

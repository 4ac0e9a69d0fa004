// Code page 437 characters as UTF-8.
#include "support/cp437.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

// Uppercase hex, two digits a byte with single spaces between: the bytes 0xC3 0x87 give "C3 87",
// no bytes give "".
std::string Hex(std::string_view bytes) {
  std::string out;
  char buf[4];
  for (const char b : bytes) {
    // Where char is signed, 0xC3 would widen to a negative int and print as FFFFFFC3, cut short by
    // buf; the cast keeps every byte at two digits.
    std::snprintf(buf, sizeof buf, "%02X", static_cast<unsigned char>(b));
    if (!out.empty()) out += ' ';
    out += buf;
  }
  return out;
}

// Control codes stay the bytes they are, and 0 must give a view one byte long, not an empty one.
TEST(Cp437ToUtf8, EncodesTheAnchorCharacters) {
  struct Case {
    int ch;
    const char* hex;
  } cases[] = {
      {65, "41"},        {0, "00"},         {127, "7F"},       {27, "1B"},        {13, "0D"},
      {10, "0A"},        {128, "C3 87"},    {155, "C2 A2"},    {224, "CE B1"},    {255, "C2 A0"},
      {158, "E2 82 A7"}, {196, "E2 94 80"}, {219, "E2 96 88"}, {254, "E2 96 A0"}, {176, "E2 96 91"},
      {192, "E2 94 94"}, {217, "E2 94 98"}, {250, "C2 B7"},    {251, "E2 88 9A"}, {220, "E2 96 84"},
  };
  for (const Case& c : cases) EXPECT_EQ(Hex(Cp437ToUtf8(static_cast<std::uint8_t>(c.ch)).View()), c.hex) << c.ch;
}

TEST(Cp437ToUtf8, MapsEveryCharacterToADistinctValidCodePoint) {
  int twoByte = 0, threeByte = 0;
  std::set<std::int32_t> seen;
  for (int ch = 0; ch < 256; ++ch) {
    const Utf8Char u = Cp437ToUtf8(static_cast<std::uint8_t>(ch));
    if (ch < 128) {
      EXPECT_EQ(u.length, 1);
      EXPECT_EQ(static_cast<unsigned char>(u.bytes[0]), ch);
    }
    twoByte += u.length == 2;
    threeByte += u.length == 3;
    EXPECT_TRUE(seen.insert(kCp437Table[ch]).second) << "duplicate code point for " << ch;
  }
  // 66 + 62 = 128, the whole upper half: with the 128 single bytes below, no character takes four
  // bytes.
  EXPECT_EQ(twoByte, 66);
  EXPECT_EQ(threeByte, 62);
}

// Every character found again from its code point; code points the code page lacks give -1.
TEST(Cp437FromCodePoint, FindsEveryCharacterAndNoOther) {
  for (int ch = 0; ch < 256; ++ch) EXPECT_EQ(Cp437FromCodePoint(kCp437Table[ch]), ch) << ch;
  EXPECT_EQ(Cp437FromCodePoint(0xE9), 130);    // e acute
  EXPECT_EQ(Cp437FromCodePoint(0x2588), 219);  // the full block
  EXPECT_EQ(Cp437FromCodePoint(0x20AC), -1);   // the euro sign
  // Past 16 bits, so a lookup that cut the code point down would search for 0xF600.
  EXPECT_EQ(Cp437FromCodePoint(0x1F600), -1);
  EXPECT_EQ(Cp437FromCodePoint(-1), -1);
}

}  // namespace

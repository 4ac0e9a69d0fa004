// Code page 437 characters as UTF-8, for terminals that expect UTF-8.
#pragma once

#include <cstdint>
#include <string_view>

// The UTF-8 bytes of one character: 1 to 3 of them, held inline (no allocation).
struct Utf8Char {
  std::uint8_t length;
  char bytes[3];
  std::string_view View() const { return std::string_view(bytes, length); }
};

// The Unicode code point of each code page 437 character; 0-127 map to themselves. Every one lies
// in the Basic Multilingual Plane.
extern const std::uint16_t kCp437Table[256];

// One table look-up: 0-127 give one byte, the rest two or three.
Utf8Char Cp437ToUtf8(std::uint8_t ch);
// The code page 437 character of a Unicode code point, or -1 when the code page has none.
int Cp437FromCodePoint(std::int32_t cp);

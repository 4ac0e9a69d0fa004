// Text routines shared by the whole program: fixed-width fields, case folding, number conversion,
// option splitting, trimming, a millisecond wait.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// A bounded string holds at most this many characters unless a field says less.
inline constexpr std::size_t kBoundedMax = 255;

// The first `capacity` characters of text: how a longer value is stored into a bounded field.
inline std::string Bounded(std::string_view text, std::size_t capacity = kBoundedMax) {
  return std::string(text.substr(0, capacity));
}

// Exactly `width` characters: cut at the right, or filled on the right (PadRight) / left (PadLeft).
std::string PadRight(std::string_view text, std::uint8_t width, char fill);
std::string PadLeft(std::string_view text, std::uint8_t width, char fill);
// Centred in `width`; an odd surplus goes right. Without fillRight only the left fill is added.
std::string PadCenter(std::string_view text, std::uint8_t width, char fill, bool fillRight);
// PadCenter's fillRight, said by name where it is true.
inline constexpr bool kFillBothSides = true;
// PadRight, or ".." and the last width-2 characters when the text is longer than width.
std::string FitWidth(std::string_view text, std::uint8_t width, char fill);

// ASCII case folding; every other byte passes unchanged.
std::string LowerStr(std::string_view text);
std::string UpperStr(std::string_view text);
char LowerChar(char ch);

std::string IntStr(std::int64_t n);
// Decimal, or with a prefix $ x X 0x 0X (hex), & (octal), % (binary); 0 for anything malformed.
std::int64_t StrInt(std::string_view text);

// The text before the first separator; source keeps what follows it (or becomes empty).
std::string NextWord(std::string& source, char separator);
// The text without its characters 0-31.
std::string StripControls(std::string_view text);
// Replaces the first occurrence again and again until none is left.
std::string ReplaceAll(std::string_view text, std::string_view search, std::string_view replacement);
std::string TrimLeftChar(std::string_view text, char ch);
std::string TrimRightChar(std::string_view text, char ch);
std::string TrimChar(std::string_view text, char ch);

// Blocks for ms milliseconds; a signal ends the wait early.
void Delay(std::uint16_t ms);

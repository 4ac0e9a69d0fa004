// How many terminal cells text takes: the width of each Unicode character (combining marks none,
// East Asian wide characters two), and text split into the characters a screen shows one by one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// The cells a terminal gives a code point: 0 for the combining and enclosing marks, the invisible
// format characters and the conjoining vowels and final consonants of Hangul; 2 for the East Asian
// wide and fullwidth characters (ideographs, kana, Hangul syllables, most emoji); 1 for the rest.
// From the Unicode 14 character data; no locale is consulted.
int CodePointWidth(std::int32_t cp);

// One character as it is shown: its bytes at the start of the text and the cells it takes.
struct ShownChar {
  std::size_t length;  // 1 or more; 0 only for an empty text
  int width;           // 1 or 2
  bool bare;           // a combining mark with no character before it: shown over a blank
};

// The character at the start of text. In code page 437 (utf8 false) a byte. In UTF-8 a well-formed
// character together with the zero-width characters that follow it (an accent stays with its
// letter), or a byte that forms no character, shown as its code page 437 character in one cell.
ShownChar ShownCharAt(std::string_view text, bool utf8);
// The cells the whole text takes.
std::size_t CellCount(std::string_view text, bool utf8);
// The text's first whole characters that fit in `cells` cells (a wide character that would take
// the last cell and one more is left out).
std::string CutToCells(std::string_view text, std::size_t cells, bool utf8);
// CutToCells, then blanks up to exactly `cells` cells.
std::string FitToCells(std::string_view text, std::size_t cells, bool utf8);
// CutToCells, then centred in exactly `cells` cells with blanks, an odd blank to the right.
std::string CenterInCells(std::string_view text, std::size_t cells, bool utf8);

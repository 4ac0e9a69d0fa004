// Turns a text-and-colour drawing into a crunched screen image (the byte code the screen object
// decodes: colour commands, runs of blanks and of one character, row ends).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct ArtCell {
  std::uint8_t ch = ' ';  // code page 437
  std::uint8_t attr = 7;  // foreground in bits 0-3, background in bits 4-6; no blink
};
using ArtRows = std::vector<std::vector<ArtCell>>;

// Reads a drawing (format in art_format.md beside this file). False with a message naming the
// line when it is malformed.
bool ParseArt(const std::string& text, ArtRows& rows, std::string& error);

// The crunched bytes that draw the rows from column 1, row 1. Trailing blanks on a black
// background are left out (undrawn cells show as such blanks), no row end follows the last row,
// and the bytes end in attribute 7 (light grey on black), whatever colour the last cell had.
std::vector<std::uint8_t> CrunchArt(const ArtRows& rows);

// The list lines that install extract and install replace print for each entry, as the tests expect them.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "support/display_width.h"
#include "support/utf8.h"

// A path as the console shows it (escapes already in it), cut into the pieces a list line never
// parts, each with the columns it takes: an escape (a backslash and three octal digits; no test path
// has a backslash of its own before digits) four, a character its width, and a mark of no width
// joined to the character before it.
struct ShownPiece {
  std::string bytes;
  std::size_t cells;
  bool escape;
};

inline std::vector<ShownPiece> ShownPieces(const std::string& shown) {
  const auto octal = [](char c) { return c >= '0' && c <= '7'; };
  std::vector<ShownPiece> pieces;
  for (std::size_t i = 0; i < shown.size();) {
    if (shown[i] == '\\' && i + 3 < shown.size() && octal(shown[i + 1]) && octal(shown[i + 2]) && octal(shown[i + 3])) {
      pieces.push_back({shown.substr(i, 4), 4, true});
      i += 4;
      continue;
    }
    const std::size_t length = std::max<std::size_t>(MultiByteCharAt(std::string_view(shown).substr(i)), 1);
    const std::string bytes = shown.substr(i, length);
    const int width = length == 1 ? 1 : CodePointWidth(DecodeUtf8Char(bytes));
    i += length;
    if (width == 0 && !pieces.empty() && !pieces.back().escape) {
      pieces.back().bytes += bytes;
    } else {
      pieces.push_back({bytes, static_cast<std::size_t>(width), false});
    }
  }
  return pieces;
}

// The label ("Extracting: " or "Replacing: "), the path padded with blanks to 62 columns or, when
// it takes more, ".." and the pieces of its end that fit in 60 columns (a blank after them where a
// wide character did not fit), then the result ("OK" or "ERROR") and a line feed.
inline std::string ExpectedListLine(const std::string& label, const std::string& path, const std::string& result) {
  const std::vector<ShownPiece> pieces = ShownPieces(path);
  std::size_t cells = 0;
  for (const ShownPiece& p : pieces) cells += p.cells;
  if (cells <= 62) return label + path + std::string(62 - cells, ' ') + result + "\n";
  std::string tail;
  std::size_t used = 0;
  for (auto p = pieces.rbegin(); p != pieces.rend() && used + p->cells <= 60; ++p) {
    tail.insert(0, p->bytes);
    used += p->cells;
  }
  return label + ".." + tail + std::string(60 - used, ' ') + result + "\n";
}

// The lines that follow a list line ending in ERROR.
inline const std::string kExpectedEntryError = "\nError occured extracting file. Disk full or access denied?\n\n";

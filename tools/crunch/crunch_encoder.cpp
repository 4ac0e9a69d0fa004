// Turns a text-and-colour drawing into a crunched screen image.
#include "tools/crunch/crunch_encoder.h"

#include <map>
#include <sstream>
#include <string_view>

#include "support/cp437.h"
#include "support/utf8.h"

namespace {

// Command bytes of the crunched format.
constexpr std::uint8_t kNextRow = 24;
constexpr std::uint8_t kBlankRun = 25;
constexpr std::uint8_t kCharRun = 26;
constexpr std::uint8_t kBackgroundBase = 16;

// Decodes one UTF-8 line into code points; false on malformed bytes.
bool DecodeUtf8(const std::string& text, std::vector<std::uint32_t>& out) {
  for (std::size_t i = 0; i < text.size();) {
    const auto length = static_cast<std::size_t>(Utf8Length(static_cast<std::uint8_t>(text[i])));
    const std::int32_t cp = length == 0 ? -1 : DecodeUtf8Char(std::string_view(text).substr(i, length));
    if (cp < 0) return false;
    out.push_back(static_cast<std::uint32_t>(cp));
    i += length;
  }
  return true;
}

bool ToCp437(std::uint32_t cp, std::uint8_t& ch) {
  const int found = Cp437FromCodePoint(static_cast<std::int32_t>(cp));
  if (found < 0) return false;
  ch = static_cast<std::uint8_t>(found);
  return true;
}

// The text between the first and the last '|' of a block line.
bool Framed(const std::string& line, std::string& inner) {
  const std::size_t open = line.find('|');
  const std::size_t close = line.rfind('|');
  if (open == std::string::npos || close == open) return false;
  if (line.find_first_not_of(" \t") != open || line.find_first_not_of(" \t", close + 1) != std::string::npos)
    return false;
  inner = line.substr(open + 1, close - open - 1);
  return true;
}

}  // namespace

bool ParseArt(const std::string& text, ArtRows& rows, std::string& error) {
  std::map<std::uint32_t, std::uint8_t> palette;
  std::vector<std::vector<std::uint32_t>> art, paint;
  std::vector<std::vector<std::uint32_t>>* block = nullptr;
  std::istringstream in(text);
  std::string line;
  int number = 0;
  auto fail = [&](const std::string& message) {
    error = "line " + std::to_string(number) + ": " + message;
    return false;
  };
  while (std::getline(in, line)) {
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (block != nullptr) {
      if (line == "end") {
        block = nullptr;
        continue;
      }
      std::string inner;
      std::vector<std::uint32_t> cells;
      if (!Framed(line, inner)) return fail("a row must stand between two '|'");
      if (!DecodeUtf8(inner, cells)) return fail("not UTF-8");
      if (cells.size() > 160) return fail("a row has more than 160 cells");
      block->push_back(std::move(cells));
      continue;
    }
    std::istringstream words(line);
    std::string verb;
    words >> verb;
    if (verb.empty() || verb[0] == '#') continue;
    if (verb == "art" || verb == "paint") {
      block = verb == "art" ? &art : &paint;
      if (!block->empty()) return fail("a second " + verb + " block");
      continue;
    }
    if (verb == "colour") {
      std::string key, value;
      std::vector<std::uint32_t> keyCells;
      if (!(words >> key >> value) || !DecodeUtf8(key, keyCells) || keyCells.size() != 1 || value.size() != 2) {
        return fail("colour needs a one-character key and two hex digits");
      }
      const unsigned long attr = std::stoul(value, nullptr, 16);
      if (attr > 0x7F) return fail("no blinking colours");
      palette[keyCells[0]] = static_cast<std::uint8_t>(attr);
      continue;
    }
    return fail("unknown line '" + verb + "'");
  }
  if (block != nullptr) return fail("a block has no end");
  if (art.size() != paint.size()) return fail("the art and paint blocks have different row counts");
  if (art.size() > 60) return fail("more than 60 rows");

  rows.assign(art.size(), {});
  for (std::size_t r = 0; r < art.size(); ++r) {
    number = static_cast<int>(r + 1);
    if (art[r].size() != paint[r].size())
      return fail("art and paint rows differ in width (row " + std::to_string(r + 1) + ")");
    for (std::size_t c = 0; c < art[r].size(); ++c) {
      ArtCell cell;
      if (!ToCp437(art[r][c], cell.ch))
        return fail("a character outside code page 437 (row " + std::to_string(r + 1) + ")");
      if (paint[r][c] != ' ') {
        const auto found = palette.find(paint[r][c]);
        if (found == palette.end()) return fail("a paint key without a colour (row " + std::to_string(r + 1) + ")");
        cell.attr = found->second;
      }
      rows[r].push_back(cell);
    }
  }
  return true;
}

std::vector<std::uint8_t> CrunchArt(const ArtRows& rows) {
  std::vector<std::uint8_t> out;
  std::uint8_t attr = 7;  // the decoder starts in attribute 7
  for (std::size_t r = 0; r < rows.size(); ++r) {
    if (r > 0) out.push_back(kNextRow);
    const std::vector<ArtCell>& row = rows[r];
    // Undrawn cells show as blanks on black: a row's trailing such blanks need no bytes.
    std::size_t end = row.size();
    while (end > 0 && (row[end - 1].ch == ' ' || row[end - 1].ch == 0) && (row[end - 1].attr & 0x70) == 0) --end;
    for (std::size_t c = 0; c < end;) {
      const ArtCell cell = row[c];
      std::size_t run = 1;
      while (c + run < end && run < 256 && row[c + run].ch == cell.ch && row[c + run].attr == cell.attr) ++run;
      const bool blank = cell.ch == ' ';
      // Foreground changes keep the background; a background change keeps the foreground. A
      // blank shows no foreground, so only its background needs setting.
      if (!blank && (cell.attr & 0x0F) != (attr & 0x0F)) {
        out.push_back(cell.attr & 0x0F);
        attr = static_cast<std::uint8_t>((attr & 0xF0) | (cell.attr & 0x0F));
      }
      if ((cell.attr & 0x70) != (attr & 0x70)) {
        out.push_back(static_cast<std::uint8_t>(kBackgroundBase + ((cell.attr >> 4) & 7)));
        attr = static_cast<std::uint8_t>((attr & 0x0F) | (cell.attr & 0x70));
      }
      if (blank && run >= 2) {
        out.push_back(kBlankRun);
        out.push_back(static_cast<std::uint8_t>(run - 1));
      } else if (cell.ch < 32 || run >= 4) {
        // Characters below 32 are command bytes: they can only be sent inside a run.
        out.push_back(kCharRun);
        out.push_back(static_cast<std::uint8_t>(run - 1));
        out.push_back(cell.ch);
      } else {
        out.insert(out.end(), run, cell.ch);
      }
      c += run;
    }
  }
  // The image ends in attribute 7, the screens' resting colour: whatever is written after it
  // starts from there, and the program never rests in the colour of the art's last cell.
  if ((attr & 0x0F) != 7) out.push_back(7);
  if ((attr & 0x70) != 0) out.push_back(kBackgroundBase);
  return out;
}

// The one-line text editor of the full-screen installer.
#include "screens/line_editor.h"

#include <algorithm>
#include <vector>

#include "screens/repaint.h"
#include "screens/screen_state.h"
#include "support/display_width.h"
#include "support/strings.h"
#include "support/utf8.h"

namespace {

constexpr std::uint8_t kFieldAttr = 31;  // white on blue

// The text being edited, one string a character as the screen shows it (ShownCharAt): a byte in
// code page 437; in UTF-8 a whole character with the combining marks that follow it, or a byte
// that starts none, as it came.
using Chars = std::vector<std::string>;

Chars SplitChars(std::string_view text, bool utf8) {
  Chars chars;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t length = ShownCharAt(text.substr(i), utf8).length;
    chars.emplace_back(text.substr(i, length));
    i += length;
  }
  return chars;
}

// The bytes of count characters from index first on (fewer where the text ends).
std::string Joined(const Chars& chars, std::size_t first = 0, std::size_t count = kBoundedMax) {
  std::string text;
  for (std::size_t i = first; i < chars.size() && i < first + count; ++i) text += chars[i];
  return text;
}

std::size_t ByteCount(const Chars& chars) { return Joined(chars).size(); }

// Code page 437 shows a character for every byte from 32 on, DEL (127) aside; of UTF-8 characters
// of several bytes, all but the C1 controls (U+0080-U+009F).
bool Printable(const std::string& ch) {
  if (ch.size() == 1) return static_cast<std::uint8_t>(ch[0]) >= 32 && ch[0] != 127;
  return DecodeUtf8Char(ch) >= 0xA0;
}

// Whether a typed UTF-8 character takes no cell of its own: a combining mark, which goes with the
// character before the cursor.
bool ZeroWidth(const std::string& ch) { return ch.size() > 1 && CodePointWidth(DecodeUtf8Char(ch)) == 0; }

}  // namespace

FieldView ViewField(const std::vector<int>& widths, std::size_t p, std::size_t width) {
  // The cells before the cursor, from the first character shown: the window starts at the text's
  // first character while the cursor's cell lies in the field, else as late as keeps it there.
  std::size_t first = 1;
  std::size_t before = 0;
  for (std::size_t i = 0; i + 1 < p && i < widths.size(); ++i) before += static_cast<std::size_t>(widths[i]);
  while (before + 1 > width && first < p) before -= static_cast<std::size_t>(widths[first++ - 1]);
  std::size_t count = 0;
  std::size_t cells = 0;
  while (first - 1 + count < widths.size() && cells + static_cast<std::size_t>(widths[first - 1 + count]) <= width) {
    cells += static_cast<std::size_t>(widths[first - 1 + count++]);
  }
  return {first, count, before};
}

namespace {

// Redraws the whole field: the visible window of the text ends at the cursor once the cursor would
// go past the field's last cell.
void DrawField(std::uint8_t column, std::uint8_t row, std::uint8_t width, const Chars& chars, std::size_t p,
               bool utf8) {
  std::vector<int> widths;
  widths.reserve(chars.size());
  for (const std::string& ch : chars) widths.push_back(ShownCharAt(ch, utf8).width);
  const FieldView view = ViewField(widths, p, width);
  Screen->WriteAt(column, row, kFieldAttr, std::string(width, ' '));
  const std::string visible = Joined(chars, view.first - 1, view.count);
  if (utf8) {
    Screen->WriteAtUtf8(column, row, kFieldAttr, visible);
  } else {
    Screen->WriteAt(column, row, kFieldAttr, visible);
  }
  Screen->MoveCursor(static_cast<std::uint16_t>(column + view.cursor), row);
}

// No key waiting to be acted on (see GatherUtf8).
constexpr int kNoKey = -1;

// Reads the rest of the UTF-8 character whose first byte is lead into ch. False when the bytes
// make no character: a key that is no continuation byte (a plain key, an extended key's 0) is left
// in next, to be acted on as typed.
bool GatherUtf8(std::uint8_t lead, std::string& ch, int& next) {
  const int length = Utf8Length(lead);
  if (length < 2) return false;  // a stray continuation byte, or a byte no character starts with
  ch.assign(1, static_cast<char>(lead));
  while (ch.size() < static_cast<std::size_t>(length)) {
    const std::uint8_t byte = ReadKey();
    if (!IsUtf8Continuation(byte)) {
      next = byte;
      return false;
    }
    ch.push_back(static_cast<char>(byte));
  }
  return DecodeUtf8Char(ch) >= 0;
}

}  // namespace

std::string EditField(std::uint8_t column, std::uint8_t row, std::uint8_t width, std::uint8_t maxLength,
                      std::string_view initial) {
  const bool utf8 = Screen->Utf8Mode;
  Chars chars = SplitChars(Bounded(initial), utf8);
  std::size_t p = chars.size() + 1;  // 1-based; chars.size() + 1 is after the last character
  LastKey = 0;
  const RepaintLayer layer(RepaintLayer::Covers::Part, [&] { DrawField(column, row, width, chars, p, utf8); });
  int next = kNoKey;  // a key read while gathering a character, to act on next
  for (;;) {
    DrawField(column, row, width, chars, p, utf8);
    const std::uint8_t key = next != kNoKey ? static_cast<std::uint8_t>(next) : ReadKey();
    next = kNoKey;
    if (key == 0) {
      switch (const std::uint8_t code = ReadKey()) {
        case KeyHome:
          p = 1;
          break;
        case KeyEnd:
          p = chars.size() + 1;
          break;
        case KeyLeft:
          if (p > 1) --p;
          break;
        case KeyRight:
          if (p < chars.size() + 1) ++p;
          break;
        case KeyDelete:
          if (p <= chars.size()) chars.erase(chars.begin() + static_cast<std::ptrdiff_t>(p - 1));
          break;
        case KeyUp:
        case KeyDown:
        case KeyPageUp:
        case KeyPageDown:
        case KeyF2:
          LastKey = code;
          return Joined(chars);
        default:
          break;  // other extended keys do nothing here
      }
      continue;
    }
    switch (key) {
      case kKeyBackspace:
        if (p > 1) chars.erase(chars.begin() + static_cast<std::ptrdiff_t>(--p - 1));
        break;
      case kKeyEnter:
        LastKey = KeyDown;  // Enter moves on like Down
        return Joined(chars);
      case kKeyCtrlS:
      case kKeyEscape:
        LastKey = key;
        return Joined(chars);
      default: {
        // In UTF-8 a byte above 127 starts a character of several bytes, taken whole or not at all.
        std::string ch(1, static_cast<char>(key));
        if (utf8 && key >= 0x80 && !GatherUtf8(key, ch, next)) break;
        // Only characters that show go in: a control character typed by habit (Ctrl-C) or a Tab
        // would end up in a directory name. The limit counts bytes, as the data files store them.
        if (!Printable(ch) || ByteCount(chars) + ch.size() > maxLength) break;
        if (utf8 && ZeroWidth(ch)) {
          // A mark joins the character before the cursor, and is moved over and deleted with it;
          // with none before the cursor there is nothing to carry it.
          if (p > 1) chars[p - 2] += ch;
        } else {
          chars.insert(chars.begin() + static_cast<std::ptrdiff_t>(p++ - 1), ch);
        }
        break;
      }
    }
  }
}

// The one-line text editor of the full-screen installer.
#include "screens/line_editor.h"

#include <algorithm>
#include <vector>

#include "screens/repaint.h"
#include "screens/screen_state.h"
#include "support/strings.h"
#include "support/utf8.h"

namespace {

constexpr std::uint8_t kFieldAttr = 31;  // white on blue

// The text being edited, one string a character: a byte in code page 437; in UTF-8 a whole
// character, or a byte that starts none, as it came.
using Chars = std::vector<std::string>;

Chars SplitChars(std::string_view text, bool utf8) {
  Chars chars;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t length = utf8 ? std::max<std::size_t>(MultiByteCharAt(text.substr(i)), 1) : 1;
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

// Redraws the whole field: the visible window of the text ends at the cursor once the cursor has
// gone past the field's width.
void DrawField(std::uint8_t column, std::uint8_t row, std::uint8_t width, const Chars& chars, std::size_t p,
               bool utf8) {
  Screen->WriteAt(column, row, kFieldAttr, std::string(width, ' '));
  const std::size_t first = p > width ? p - width + 1 : 1;
  const std::string visible = Joined(chars, first - 1, width);
  if (utf8) {
    Screen->WriteAtUtf8(column, row, kFieldAttr, visible);
  } else {
    Screen->WriteAt(column, row, kFieldAttr, visible);
  }
  const std::size_t x = p <= width ? column + p - 1 : column + width - 1u;
  Screen->MoveCursor(static_cast<std::uint16_t>(x), row);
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
        if (Printable(ch) && ByteCount(chars) + ch.size() <= maxLength) {
          chars.insert(chars.begin() + static_cast<std::ptrdiff_t>(p++ - 1), ch);
        }
        break;
      }
    }
  }
}

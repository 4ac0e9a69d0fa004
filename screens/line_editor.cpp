// The one-line text editor of the full-screen installer.
#include "screens/line_editor.h"

#include "screens/repaint.h"
#include "screens/screen_state.h"
#include "support/strings.h"

namespace {

constexpr std::uint8_t kFieldAttr = 31;  // white on blue

// Code page 437 shows a character for every byte from 32 on, DEL (127) aside.
bool Printable(std::uint8_t ch) { return ch >= 32 && ch != 127; }

// Redraws the whole field: the visible window of the text ends at the cursor once the cursor has
// gone past the field's width.
void DrawField(std::uint8_t column, std::uint8_t row, std::uint8_t width, const std::string& text, std::size_t p) {
  Screen->WriteAt(column, row, kFieldAttr, std::string(width, ' '));
  const std::size_t first = p > width ? p - width + 1 : 1;
  Screen->WriteAt(column, row, kFieldAttr, std::string_view(text).substr(first - 1, width));
  const std::size_t x = p <= width ? column + p - 1 : column + width - 1u;
  Screen->MoveCursor(static_cast<std::uint16_t>(x), row);
}

}  // namespace

std::string EditField(std::uint8_t column, std::uint8_t row, std::uint8_t width, std::uint8_t maxLength,
                      std::string_view initial) {
  std::string text = Bounded(initial);
  std::size_t p = text.size() + 1;  // 1-based; text.size() + 1 is after the last character
  LastKey = 0;
  const RepaintLayer layer(RepaintLayer::Covers::Part, [&] { DrawField(column, row, width, text, p); });
  for (;;) {
    DrawField(column, row, width, text, p);
    const std::uint8_t key = ReadKey();
    if (key == 0) {
      switch (const std::uint8_t code = ReadKey()) {
        case KeyHome:
          p = 1;
          break;
        case KeyEnd:
          p = text.size() + 1;
          break;
        case KeyLeft:
          if (p > 1) --p;
          break;
        case KeyRight:
          if (p < text.size() + 1) ++p;
          break;
        case KeyDelete:
          if (p <= text.size()) text.erase(p - 1, 1);
          break;
        case KeyUp:
        case KeyDown:
        case KeyPageUp:
        case KeyPageDown:
        case KeyF2:
          LastKey = code;
          return text;
        default:
          break;  // other extended keys do nothing here
      }
      continue;
    }
    switch (key) {
      case kKeyBackspace:
        if (p > 1) text.erase(--p - 1, 1);
        break;
      case kKeyEnter:
        LastKey = KeyDown;  // Enter moves on like Down
        return text;
      case kKeyCtrlS:
      case kKeyEscape:
        LastKey = key;
        return text;
      default:
        // Only characters that show go in: a control character typed by habit (Ctrl-C), the line
        // feed of an Enter sent as CR LF or a Tab would end up in a directory name.
        if (Printable(key) && text.size() < maxLength) text.insert(p++ - 1, 1, static_cast<char>(key));
        break;
    }
  }
}

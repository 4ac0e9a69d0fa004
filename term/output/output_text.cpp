// Text writing: teletype characters at the cursor, and placed text with colour codes.
#include "support/cp437.h"
#include "support/display_width.h"
#include "support/strings.h"
#include "support/utf8.h"
#include "term/output/output_linux.h"

void TOutputLinux::PutChar(std::uint8_t ch) {
  if (ch != 10) QueueChar(ch);
  switch (ch) {
    case 8:
      if (CursorX > 1) --CursorX;
      break;
    case 13:
      CursorX = 1;
      break;
    case 10:
      if (CursorY < WindowBottom) {
        QueueChar(10);
        ++CursorY;
      } else {
        // The terminal fills the new bottom line with the current background: make it black.
        const std::uint8_t remembered = Attr;
        SetAttr(7);
        QueueChar(10);
        ScrollUp();
        SetAttr(remembered);
      }
      // In raw mode a line feed keeps the column; the cursor placement returns the carriage.
      CursorX = 1;
      MoveCursor(1, CursorY);
      Flush();
      break;
    default:
      if (ScreenCell* cell = CellAt(CursorX, CursorY)) *cell = ScreenCell{Attr, ch};
      AdvanceCursor();
      break;
  }
}

void TOutputLinux::AdvanceCursor() {
  if (CursorX < ScreenWidth) {
    ++CursorX;
    return;
  }
  // The terminal wraps when the next character arrives; the model wraps now.
  CursorX = 1;
  if (CursorY < WindowBottom) {
    ++CursorY;
  } else {
    ScrollUp();
    Flush();
  }
}

namespace {

// The code page 437 character the model keeps for a shown character of several bytes: its first
// character's own where the code page has it (a byte that forms no character is one), else '?'; a
// blank under a mark that has no letter.
std::uint8_t ModelChar(std::string_view bytes, const ShownChar& shown) {
  if (shown.bare) return ' ';
  const std::size_t length = MultiByteCharAt(bytes);
  if (length == 0) return static_cast<std::uint8_t>(bytes[0]);
  const int cp437 = Cp437FromCodePoint(DecodeUtf8Char(bytes.substr(0, length)));
  return static_cast<std::uint8_t>(cp437 < 0 ? '?' : cp437);
}

}  // namespace

void TOutputLinux::QueueShown(std::string_view bytes, const ShownChar& shown) {
  if (shown.bare) QueueByte(' ');
  // A first byte that is a character of its own (ASCII, or one that forms none) is sent as code page
  // 437, as everywhere; the rest as it came.
  std::size_t sent = 0;
  if (MultiByteCharAt(bytes) == 0) {
    QueueChar(static_cast<std::uint8_t>(bytes[0]));
    sent = 1;
  }
  for (const char byte : bytes.substr(sent, shown.length - sent)) QueueByte(static_cast<std::uint8_t>(byte));
}

void TOutputLinux::PutShownChar(std::string_view bytes, const ShownChar& shown) {
  // A wide character that would begin in the last column goes to the next row: the terminal wraps
  // before it and leaves that column as it was.
  if (shown.width == 2 && CursorX >= ScreenWidth && ScreenWidth > 1) AdvanceCursor();
  QueueShown(bytes, shown);
  const std::uint8_t modelChar = ModelChar(bytes, shown);
  for (int cell = 0; cell < shown.width; ++cell) {
    // The right half of a wide character is kept as a blank.
    if (ScreenCell* target = CellAt(CursorX, CursorY))
      *target = ScreenCell{Attr, cell == 0 ? modelChar : std::uint8_t{' '}};
    AdvanceCursor();
  }
}

void TOutputLinux::WriteTextUtf8(std::string_view text) {
  text = text.substr(0, kBoundedMax);
  for (std::size_t i = 0; i < text.size();) {
    const ShownChar shown = ShownCharAt(text.substr(i), /*utf8=*/true);
    if (shown.length == 1) {
      PutChar(static_cast<std::uint8_t>(text[i]));  // ASCII, or a byte that forms no character
    } else {
      PutShownChar(text.substr(i), shown);
    }
    i += shown.length;
  }
  Flush();
}

void TOutputLinux::WriteTextLineUtf8(std::string_view text) {
  WriteTextUtf8(text);
  PutChar(13);
  PutChar(10);
  Flush();
}

void TOutputLinux::PutCell(std::uint8_t ch) {
  if (CursorX > ScreenWidth) return;
  if (ScreenCell* cell = CellAt(CursorX, CursorY)) *cell = ScreenCell{Attr, ch};
  QueueChar(ch);
  ++CursorX;
}

void TOutputLinux::WriteText(std::string_view text) {
  for (const char ch : text.substr(0, kBoundedMax)) PutChar(static_cast<std::uint8_t>(ch));
  Flush();
}

void TOutputLinux::WriteTextLine(std::string_view text) {
  // The text is cut to a bounded string; the line end is always written after it.
  for (const char ch : text.substr(0, kBoundedMax)) PutChar(static_cast<std::uint8_t>(ch));
  PutChar(13);
  PutChar(10);
  Flush();
}

void TOutputLinux::WriteAt(std::uint8_t x, std::uint8_t y, std::uint8_t attr, std::string_view text) {
  WriteCellsAt(x, y, attr, text, TextBytes::kCp437);
}

void TOutputLinux::WriteAtUtf8(std::uint8_t x, std::uint8_t y, std::uint8_t attr, std::string_view text) {
  WriteCellsAt(x, y, attr, text, TextBytes::kUtf8);
}

void TOutputLinux::WriteCellsAt(std::uint8_t x, std::uint8_t y, std::uint8_t attr, std::string_view text,
                                TextBytes bytes) {
  // A screen smaller than the installer's 80 x 25 shows what fits; nothing lands on another cell.
  if (x > ScreenWidth || y > ScreenHeight) return;
  const std::uint8_t rememberedAttr = Attr;
  const std::uint16_t rememberedX = CursorX;
  const std::uint16_t rememberedY = CursorY;
  PlaceCursor(x, y);
  SetAttr(attr);
  // The cells follow the terminal, which writes where the clamped cursor stands.
  int column = CursorX;
  const int row = CursorY;
  text = text.substr(0, kBoundedMax);
  for (std::size_t i = 0; i < text.size() && column <= ScreenWidth;) {
    const ShownChar shown = ShownCharAt(text.substr(i), bytes == TextBytes::kUtf8);
    // A wide character that the right edge would cut is left out, with what follows.
    if (column + shown.width - 1 > ScreenWidth) break;
    if (shown.length == 1) {
      const auto ch = static_cast<std::uint8_t>(text[i]);
      QueueChar(ch);
      if (ScreenCell* cell = CellAt(column, row)) *cell = ScreenCell{Attr, ch};
    } else {
      // The character as it came, with its marks; the model keeps its code page 437 form.
      QueueShown(text.substr(i), shown);
      const std::uint8_t modelChar = ModelChar(text.substr(i), shown);
      for (int cell = 0; cell < shown.width; ++cell) {
        if (ScreenCell* target = CellAt(column + cell, row))
          *target = ScreenCell{Attr, cell == 0 ? modelChar : std::uint8_t{' '}};
      }
    }
    column += shown.width;
    i += shown.length;
  }
  SetAttr(rememberedAttr);
  PlaceCursor(rememberedX, rememberedY);
  Flush();
}

namespace {

// Whether the (up to two) characters after a bar select a colour, and which.
bool ColourCode(std::string_view code, int* value) {
  const std::int64_t v = StrInt(code);
  if (code == "00") {
    *value = 0;
    return true;
  }
  if (v < 1 || v > 31 || code[0] == '&' || code[0] == '$') return false;
  *value = static_cast<int>(v);
  return true;
}

}  // namespace

void TOutputLinux::WriteAtPiped(std::uint16_t x, std::uint16_t y, std::uint8_t attr, std::int32_t width,
                                std::string_view text) {
  if (x > ScreenWidth || y > ScreenHeight) return;
  text = text.substr(0, kBoundedMax);
  const std::uint8_t rememberedAttr = Attr;
  const std::uint16_t rememberedX = CursorX;
  const std::uint16_t rememberedY = CursorY;
  PlaceCursor(x, y);
  SetAttr(attr);

  // A width of 0 or less sets no limit; counting down from it then never reaches 0.
  const bool limited = width > 0;
  std::int32_t left = limited ? width : 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    int value = 0;
    if (text[i] == '|' && ColourCode(text.substr(i + 1, 2), &value)) {
      i += text.substr(i + 1, 2).size();
      if (value < 16) {
        SetAttr(static_cast<std::uint8_t>((Attr & 0xF0) + value));
      } else {
        SetAttr(static_cast<std::uint8_t>((Attr & 0x0F) + (value - 16) * 16));
      }
      continue;
    }
    // A plain character, or a bar that starts no code: one cell; what follows a bar is scanned on.
    PutCell(static_cast<std::uint8_t>(text[i]));
    if (limited && --left == 0) break;
  }
  // The filling blanks take the colour in force; past the right edge PutCell drops them anyway.
  while (limited && left > 0 && CursorX <= ScreenWidth) {
    PutCell(' ');
    --left;
  }

  SetAttr(rememberedAttr);
  PlaceCursor(rememberedX, rememberedY);
  Flush();
}

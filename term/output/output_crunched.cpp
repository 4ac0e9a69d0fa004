// Crunched screen images: decoding the byte code into a ScreenImage and drawing a rectangle of it.
#include "term/output/output_linux.h"

namespace {

// The command bytes of the crunched format; 0-15 set the foreground, 16-23 the background.
constexpr std::uint8_t kNextRow = 24;
constexpr std::uint8_t kBlankRun = 25;   // then n: n + 1 blanks
constexpr std::uint8_t kCharRun = 26;    // then n, c: n + 1 copies of c
constexpr std::uint8_t kFirstChar = 32;  // 27-31 are ignored

// The decoder's position and attribute while it fills an image.
struct Decoder {
  ScreenImage* image;
  int column = 1;
  int row = 1;
  std::uint8_t attr = 7;

  // One cell at the current position; cells beyond the image's 160 x 60 are dropped. The column
  // stops counting at 256, which the record cannot tell from 255 anyway.
  void Put(std::uint8_t ch) {
    if (column <= kMaxScreenColumns && row <= kMaxScreenRows) {
      image->Cells[row - 1][column - 1] = ScreenCell{attr, ch};
    }
    if (column <= 255) ++column;
  }
  // Rows past the image end up as its last screen row, so counting stops beyond it.
  void NextRow() {
    if (row <= kMaxScreenRows) ++row;
    column = 1;
  }
  void PutRun(int count, std::uint8_t ch) {
    for (int i = 0; i < count; ++i) Put(ch);
  }
};

}  // namespace

void TOutputLinux::DrawCrunched(const std::uint8_t* data, std::int32_t length, unsigned lastColumn,
                                unsigned firstColumn, unsigned firstRow) {
  ScreenImage image;
  DecodeCrunched(data, length, lastColumn, firstColumn, firstRow, image);
  DrawImage(image);
}

void TOutputLinux::DecodeCrunched(const std::uint8_t* data, std::int32_t length, unsigned lastColumn,
                                  unsigned firstColumn, unsigned firstRow, ScreenImage& image) const {
  image = ScreenImage{};
  Decoder decoder{&image};
  for (std::int32_t i = 0; i < length; ++i) {
    const std::uint8_t b = data[i];
    if (b < 16) {
      decoder.attr = static_cast<std::uint8_t>((decoder.attr & 0xF0) + b);
    } else if (b < kNextRow) {
      decoder.attr = static_cast<std::uint8_t>((decoder.attr & 0x0F) + (b - 16) * 16);
    } else if (b == kNextRow) {
      decoder.NextRow();
    } else if (b == kBlankRun) {
      // A command cut off by the end of the data ends the decoding.
      if (length - i < 2) break;
      decoder.PutRun(data[i + 1] + 1, ' ');
      i += 1;
    } else if (b == kCharRun) {
      if (length - i < 3) break;
      decoder.PutRun(data[i + 1] + 1, data[i + 2]);
      i += 2;
    } else if (b >= kFirstChar) {
      decoder.Put(b);
    }
  }
  if (decoder.row > ScreenHeight) decoder.row = ScreenHeight;

  image.CursorX = static_cast<std::uint8_t>(decoder.column > 255 ? 255 : decoder.column);
  image.CursorY = static_cast<std::uint8_t>(decoder.row);
  image.Attr = decoder.attr;
  image.FirstColumn = static_cast<std::uint8_t>(firstColumn);
  image.LastColumn = static_cast<std::uint8_t>(lastColumn);
  image.FirstRow = static_cast<std::uint8_t>(firstRow);
  image.LastRow = static_cast<std::uint8_t>(decoder.row);
}

void TOutputLinux::DrawImage(const ScreenImage& image) {
  const std::uint16_t rememberedTop = WindowTop;
  const std::uint16_t rememberedBottom = WindowBottom;
  SetScrollRegion(1, ScreenHeight);

  // A first column or row of 0 is drawn from 1, where the terminal's cursor goes. Columns past the
  // screen's right edge are not sent: the terminal would wrap them onto the next row.
  const int firstColumn = image.FirstColumn < 1 ? 1 : image.FirstColumn;
  const int lastColumn = image.LastColumn > ScreenWidth ? ScreenWidth : image.LastColumn;
  const int firstRow = image.FirstRow < 1 ? 1 : image.FirstRow;
  const int lastRow = image.LastRow > ScreenHeight ? ScreenHeight : image.LastRow;
  for (int r = firstRow; r <= lastRow; ++r) {
    MoveCursor(static_cast<std::uint16_t>(firstColumn), static_cast<std::uint16_t>(r));
    for (int c = firstColumn; c <= lastColumn; ++c) {
      const ScreenCell& cell = image.Cells[r - 1][c - 1];
      SetAttr(cell.Attr);
      QueueChar(cell.Char == 0 ? ' ' : cell.Char);
      Cells[r - 1][c - 1] = cell;
    }
  }

  SetAttr(image.Attr);
  MoveCursor(image.CursorX, image.CursorY);
  SetScrollRegion(rememberedTop, rememberedBottom);
  Flush();
}

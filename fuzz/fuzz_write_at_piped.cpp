// Fuzzes WriteAtPiped's colour-code scan with arbitrary text, width and position; its output goes
// to /dev/null. Checks that only the target row changes, within the width, and that cursor,
// attribute and window come back.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "fuzz/output_fuzzing.h"

namespace {

// Input layout: x (2 bytes), y (2), attribute (1), width (4, signed), flags (1), then the text.
constexpr std::size_t kHeader = 10;

std::uint16_t Read16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < kHeader) return 0;
  const std::uint16_t x = Read16(data);
  const std::uint16_t y = Read16(data + 2);
  const std::uint8_t attr = data[4];
  std::int32_t width;
  std::memcpy(&width, data + 5, sizeof width);
  const std::uint8_t flags = data[9];
  const std::string_view text(reinterpret_cast<const char*>(data + kHeader), size - kHeader);

  TOutput out(NullOutput);
  out.Utf8Mode = (flags & 1) != 0;
  out.MoveCursor(static_cast<std::uint16_t>(1 + (flags >> 1) % 80), static_cast<std::uint16_t>(1 + flags % 25));
  out.SetAttr(static_cast<std::uint8_t>(flags * 37));
  const std::uint8_t attrBefore = out.Attr;
  const std::uint16_t cursorX = out.CursorX;
  const std::uint16_t cursorY = out.CursorY;
  const CellCopy before(out);

  out.WriteAtPiped(x, y, attr, width, text);

  // A position off the 80 x 25 screen draws and sends nothing (not even a flush); otherwise the
  // text lands on that row from that column (a 0 counting as 1).
  const bool offScreen = x > 80 || y > 25;
  Check(out.Attr == attrBefore);
  Check(out.CursorX == cursorX && out.CursorY == cursorY);
  Check(out.OutCount == 0 || offScreen);
  Check(out.WindowTop == 1 && out.WindowBottom == 25);
  const int row = y == 0 ? 1 : y;
  const int column = x == 0 ? 1 : x;
  const int limit = offScreen ? 0 : width > 0 ? width : 255;
  int changed = 0;
  before.ForEachChange([&](int r, int c, const ScreenCell&) {
    Check(r == row && c >= column && c <= 80);
    ++changed;
  });
  Check(changed <= limit);
  return 0;
}

// Fuzzes DrawCrunched on arbitrary bytes with an arbitrary rectangle and window; its output goes
// to /dev/null. Checks that the window comes back, the cursor stays on the screen, nothing outside
// the screen's columns changes and decoded attributes never blink.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <unistd.h>

#include "term/output/output_linux.h"

namespace {

// Input layout: last column, first column, first row, window top, window bottom, flags (1 byte
// each), then the image data.
constexpr std::size_t kHeader = 6;

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

ScreenCell before[kMaxScreenRows][kMaxScreenColumns];

// Where the object writes: /dev/null, opened once.
int nullOutput = -1;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  nullOutput = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (nullOutput < 0) __builtin_trap();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < kHeader) return 0;
  // The image in an allocation of its exact size, so that a read past its end is caught.
  const std::size_t length = size - kHeader;
  const std::unique_ptr<std::uint8_t[]> image(new std::uint8_t[length]);
  std::memcpy(image.get(), data + kHeader, length);

  TOutput out(nullOutput);
  out.Utf8Mode = (data[5] & 1) != 0;
  const std::uint16_t top = static_cast<std::uint16_t>(1 + data[3] % 25);
  const std::uint16_t bottom = static_cast<std::uint16_t>(top + data[4] % (26 - top));
  out.SetScrollRegion(top, bottom);
  std::memcpy(before, out.Cells, sizeof before);

  out.DrawCrunched(image.get(), static_cast<std::int32_t>(length), data[0], data[1], data[2]);

  Check(out.WindowTop == top && out.WindowBottom == bottom);
  Check(out.CursorX >= 1 && out.CursorX <= out.ScreenWidth);
  Check(out.CursorY >= 1 && out.CursorY <= out.ScreenHeight);
  Check(out.OutCount == 0);
  Check(out.Attr < 0x80);
  for (int r = 1; r <= kMaxScreenRows; ++r) {
    for (int c = 1; c <= kMaxScreenColumns; ++c) {
      const ScreenCell& a = before[r - 1][c - 1];
      const ScreenCell& b = out.Cells[r - 1][c - 1];
      if (a.Attr == b.Attr && a.Char == b.Char) continue;
      Check(r <= out.ScreenHeight && c <= out.ScreenWidth && b.Attr < 0x80);
    }
  }
  return 0;
}

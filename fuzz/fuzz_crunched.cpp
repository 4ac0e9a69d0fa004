// Fuzzes DrawCrunched on arbitrary bytes with an arbitrary rectangle and window; its output goes to
// /dev/null. Checks that the window comes back, the cursor stays on the screen, nothing outside
// the screen's columns changes and decoded attributes never blink.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "fuzz/output_fuzzing.h"

namespace {

// Input layout: last column, first column, first row, window top, window bottom, flags (1 byte
// each), then the image data.
constexpr std::size_t kHeader = 6;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < kHeader) return 0;
  // The image in an allocation of its exact size, so that a read past its end is caught.
  const std::size_t length = size - kHeader;
  const std::unique_ptr<std::uint8_t[]> image(new std::uint8_t[length]);
  std::memcpy(image.get(), data + kHeader, length);

  TOutput out(NullOutput);
  out.Utf8Mode = (data[5] & 1) != 0;
  const std::uint16_t top = static_cast<std::uint16_t>(1 + data[3] % 25);
  const std::uint16_t bottom = static_cast<std::uint16_t>(top + data[4] % (26 - top));
  out.SetScrollRegion(top, bottom);
  const CellCopy before(out);

  out.DrawCrunched(image.get(), static_cast<std::int32_t>(length), data[0], data[1], data[2]);

  Check(out.WindowTop == top && out.WindowBottom == bottom);
  Check(out.CursorX >= 1 && out.CursorX <= out.ScreenWidth);
  Check(out.CursorY >= 1 && out.CursorY <= out.ScreenHeight);
  Check(out.OutCount == 0);
  Check(out.Attr < 0x80);
  before.ForEachChange([&](int r, int c, const ScreenCell& now) {
    Check(r <= out.ScreenHeight && c <= out.ScreenWidth && now.Attr < 0x80);
  });
  return 0;
}

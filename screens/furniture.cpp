// The frame every full-screen screen shares.
#include "screens/furniture.h"

#include <algorithm>
#include <iterator>
#include <string>

#include "screens/header_image.h"
#include "screens/repaint.h"
#include "screens/screen_state.h"
#include "support/display_width.h"
#include "support/strings.h"

std::uint8_t BottomRow() { return static_cast<std::uint8_t>(std::min<int>(kLayoutRows, Screen->ScreenHeight)); }

std::uint8_t WorkAreaBottom() { return Screen->ScreenHeight >= kLayoutRows ? kLayoutRows - 1 : kMinRows; }

void ShowHeader() {
  Screen->ClearDisplay();
  if (Screen->ScreenHeight >= kLayoutRows) {
    Screen->DrawCrunched(HeaderImage, HeaderImageLength, 80, 1, 1);
  } else {
    // The image ends at the screen's last row. At 24 rows its frame line takes the place of the
    // blank row above it; at 23 the notice row is the last and the frame line is left out.
    ScreenImage image;
    Screen->DecodeCrunched(HeaderImage, HeaderImageLength, 80, 1, 1, image);
    if (Screen->ScreenHeight == kLayoutRows - 1) {
      std::copy(std::begin(image.Cells[kLayoutRows - 1]), std::end(image.Cells[kLayoutRows - 1]),
                std::begin(image.Cells[kLayoutRows - 2]));
    }
    Screen->DrawImage(image);
  }
  Screen->WriteAt(1, 13, 7, PadCenter(kTitleText, 79, ' ', kFillBothSides));
  Screen->WriteAt(1, 14, 7, PadCenter(kCopyrightText, 79, ' ', kFillBothSides));
}

void ClearWorkArea() {
  // On a screen narrower than 80 columns the blanks stop short of the last column, so that the
  // cursor never wraps (and on the bottom row never scrolls).
  const int width = std::min<int>(79, Screen->ScreenWidth - 1);
  const std::string blanks(static_cast<std::size_t>(std::max(width, 0)), ' ');
  for (int row = 13; row <= WorkAreaBottom(); ++row) {
    Screen->MoveCursor(1, static_cast<std::uint16_t>(row));
    Screen->WriteText(blanks);
  }
}

namespace {

constexpr std::uint8_t kWipeDot = 250;
constexpr std::uint8_t kWipeDash = 196;

// Character 250, '-', `dashes` characters 196, '-', '-', character 250.
std::string WipeLine(int dashes) {
  std::string line;
  line.push_back(static_cast<char>(kWipeDot));
  line.push_back('-');
  line.append(static_cast<std::size_t>(dashes), static_cast<char>(kWipeDash));
  line += "--";
  line.push_back(static_cast<char>(kWipeDot));
  return line;
}

}  // namespace

void WipeScreen() {
  const std::string line = WipeLine(75);
  const std::string blanks(80, ' ');
  // Two lines close in on the middle row from the top and the bottom edge...
  for (int k = 1; k <= 13; ++k) {
    if (k >= 2) {
      Screen->WriteAt(1, static_cast<std::uint8_t>(k - 1), 0, blanks);
      Screen->WriteAt(1, static_cast<std::uint8_t>(27 - k), 0, blanks);
    }
    Screen->WriteAt(1, static_cast<std::uint8_t>(k), 8, line);
    Screen->WriteAt(1, static_cast<std::uint8_t>(26 - k), 8, line);
    Delay(15);
  }
  // ...then the line left there shrinks to nothing.
  for (int n = 74; n >= 0; n -= 2) {
    Screen->WriteAt(1, 13, 8, PadCenter(WipeLine(n), 80, ' ', kFillBothSides));
    Delay(7);
  }
  Screen->SetAttr(7);
  Screen->ClearDisplay();
}

namespace {

// The error box over a cleared work area.
void DrawErrorBox(std::string_view message) {
  ClearWorkArea();
  const std::string line = Bounded("ERROR: " + std::string(message));
  // The message may name the operator's directory: in UTF-8 it is shown as typed, centred by cells.
  if (Screen->Utf8Mode) {
    Screen->WriteAtUtf8(11, 15, 12, CenterInCells(line, 60, /*utf8=*/true));
  } else {
    Screen->WriteAt(11, 15, 12, PadCenter(line, 60, ' ', kFillBothSides));
  }
  Screen->WriteAt(19, 19, 7, "An error has occured.  Press any key to exit");
}

}  // namespace

void ShowErrorBox(std::string_view message) { DrawErrorBox(message); }

void FatalError(std::string_view message) {
  DrawErrorBox(message);
  {
    // The box is drawn over the header's logo, whatever screen showed it.
    const RepaintLayer layer(RepaintLayer::Covers::WholeScreen, [message] {
      ShowHeader();
      DrawErrorBox(message);
    });
    (void)ReadKey();
  }
  WipeScreen();
}

// The pager for the release documents.
#include "screens/text_viewer.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "screens/furniture.h"
#include "screens/repaint.h"
#include "screens/screen_state.h"
#include "support/files.h"
#include "support/io.h"
#include "support/strings.h"
#include "support/unique_fd.h"

namespace {

constexpr std::size_t kLineCapacity = 79;
constexpr std::size_t kMaxLines = 10000;
constexpr int kFirstRow = 11;

// The text rows from row 11 down to the status bar: 13, or 12 on a 23-row screen.
int WindowRows() { return std::min(13, BottomRow() - kFirstRow); }
// One line less than the window stays in view across a page step.
int PageStep() { return WindowRows() - 1; }

// The bar's cells: column, character and attribute of each filled one.
struct BarCell {
  std::uint8_t column, ch, attr;
};
constexpr BarCell kBarCells[10] = {
    {66, 178, 1},  {67, 176, 25}, {68, 177, 25}, {69, 178, 25}, {70, 219, 25},
    {71, 176, 27}, {72, 177, 27}, {73, 178, 27}, {74, 219, 11}, {75, 219, 15},
};

// Adds one character of a document line as the viewer shows it, up to 79 cells. The terminal would
// act on a control character instead of showing it (a tab moves the cursor over old text, an ESC
// starts a sequence), so a tab becomes blanks up to the next multiple of 8 and any other control
// character one blank.
void AppendShown(std::string& line, char ch) {
  const auto byte = static_cast<unsigned char>(ch);
  const std::size_t cells = ch == '\t' ? 8 - line.size() % 8 : 1;
  const bool control = byte < 32 || byte == 127;
  for (std::size_t i = 0; i < cells && line.size() < kLineCapacity; ++i) line.push_back(control ? ' ' : ch);
}

// The file's lines (ended by LF, CR LF or a lone CR), each cut to 79 characters. False when the
// file cannot be opened or read, or is no regular file: a pipe would be waited on for ever, a device
// such as /dev/zero read without end.
bool LoadLines(std::string_view fileName, std::vector<std::string>& lines) {
  UniqueFd fd;
  if (OpenRegularFile(fileName, ReadAccess::kFollowLinks, fd)) return false;
  std::string line;
  bool pendingLine = false;  // characters (or a line start) seen since the last line end
  bool afterCr = false;
  const int error = ReadToEnd(fd.Get(), [&](const char* data, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
      const char ch = data[i];
      if (ch == '\n' && afterCr) {  // the LF of a CR LF pair
        afterCr = false;
        continue;
      }
      afterCr = ch == '\r';
      if (ch == '\n' || ch == '\r') {
        if (lines.size() < kMaxLines) lines.push_back(line);
        line.clear();
        pendingLine = false;
        continue;
      }
      AppendShown(line, ch);
      pendingLine = true;
    }
    return 0;
  });
  if (error != 0) return false;
  if (pendingLine && lines.size() < kMaxLines) lines.push_back(line);
  return true;
}

std::uint8_t LineAttr(std::string_view line) {
  if (line.size() >= 9 && line.substr(3, 6) == "<ALPHA") return 9;
  if (line.size() >= 10 && line.substr(3, 7) == "<STABLE") return 10;
  return 7;
}

void DrawBar(int cells) {
  Screen->WriteAt(64, BottomRow(), 8, " [" + std::string(10, static_cast<char>(176)) + "] ");
  for (int i = 0; i < cells; ++i) {
    const BarCell& cell = kBarCells[i];
    Screen->WriteAt(cell.column, BottomRow(), cell.attr, std::string(1, static_cast<char>(cell.ch)));
  }
}

// The document on the screen: which line is on top, and how much of the bar was drawn last.
class Page {
 public:
  Page(std::string_view fileName, const std::vector<std::string>& lines)
      : fileName_(fileName), lines_(lines), n_(static_cast<int>(lines.size())) {}

  // The header, and the status bar's base with the file name on the bottom line.
  void DrawFrame() const {
    ShowHeader();
    // The status bar on the bottom line: row 25, or the last row of a shorter screen.
    Screen->WriteAt(1, BottomRow(), 8, std::string(79, static_cast<char>(220)));
    // Labels are built by appending: GCC 12 at -O3 takes the insert at the front that
    // `" " + std::string(...)` makes for an overlapping copy, and warns (-Wrestrict).
    Screen->WriteAt(2, BottomRow(), 7, std::string(" ").append(fileName_).append(" "));
  }

  // Brings the top line back within the document, then draws the percentage, the bar (only when
  // it changed since it was drawn last) and the text rows.
  void DrawPage() {
    const int step = PageStep();
    top_ = std::max(1, std::min(top_, n_ - step));
    // A document that fits the window is shown whole: 100 and a full bar.
    const int percent =
        n_ <= step ? 100 : static_cast<int>(std::nearbyint(static_cast<double>(top_) / (n_ - step) * 100.0));
    Screen->WriteAt(53, BottomRow(), 8, std::string(" [").append(PadLeft(IntStr(percent), 3, ' ')).append("%] "));
    if (percent / 10 != barState_) {
      barState_ = percent / 10;
      DrawBar(barState_);
    }
    for (int i = 0; i < WindowRows(); ++i) {
      const int index = top_ + i - 1;
      const std::string_view line =
          index < n_ ? std::string_view(lines_[static_cast<std::size_t>(index)]) : std::string_view();
      Screen->WriteAt(1, static_cast<std::uint8_t>(kFirstRow + i), LineAttr(line), PadRight(line, 80, ' '));
    }
  }

  // Everything anew, for a screen that shows something else.
  void Repaint() {
    DrawFrame();
    barState_ = -1;
    DrawPage();
  }

  // Moves the top line as the extended key says; the next DrawPage brings it within limits.
  void Apply(std::uint8_t code) {
    switch (code) {
      case KeyHome:
        top_ = 1;
        break;
      case KeyEnd:
        top_ = n_ - PageStep();
        break;
      case KeyUp:
        --top_;
        break;
      case KeyDown:
        ++top_;
        break;
      case KeyPageUp:
      case KeyLeft:
        top_ -= PageStep();
        break;
      case KeyPageDown:
      case KeyRight:
        top_ += PageStep();
        break;
      default:
        break;
    }
  }

 private:
  std::string_view fileName_;
  const std::vector<std::string>& lines_;
  int n_;
  int top_ = 1;
  int barState_ = -1;  // filled cells drawn last; -1 before the first drawing
};

}  // namespace

void ViewTextFile(std::string_view fileName) {
  std::vector<std::string> lines;
  if (!LoadLines(fileName, lines)) return;
  Page page(fileName, lines);
  page.DrawFrame();
  const RepaintLayer layer(RepaintLayer::Covers::WholeScreen, [&page] { page.Repaint(); });
  for (;;) {
    page.DrawPage();
    const std::uint8_t key = ReadKey();
    if (key == kKeyEscape) return;
    if (key != 0) continue;
    page.Apply(ReadKey());
  }
}

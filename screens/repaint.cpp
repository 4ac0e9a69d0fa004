// Repainting the showing screen, and waiting while the terminal is too small.
#include "screens/repaint.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <utility>
#include <vector>

#include "screens/furniture.h"
#include "screens/screen_state.h"
#include "term/output/signal_restore.h"

namespace {

// The newest layer; layers live on the stack of the screens that make them.
RepaintLayer* Top = nullptr;

bool LargeEnough(const TerminalSize& size) { return size.Columns >= kMinColumns && size.Rows >= kMinRows; }

// The notice, on a cleared screen in the default colours. It goes past the output's model, which
// keeps the picture to repaint later.
void ShowTooSmall(const TerminalSize& size) {
  Screen->SetAttr(7);
  Screen->QueueText("\x1b[1;1H\x1b[2J");
  const std::vector<std::string> lines = TooSmallNotice(size, Screen->ScreenWidth);
  for (std::size_t i = 0; i < lines.size() && i < Screen->ScreenHeight; ++i) {
    Screen->QueueText("\x1b[" + std::to_string(i + 1) + ";1H");
    Screen->QueueText(lines[i]);
  }
  Screen->Flush();
}

// Reads what was typed while the notice shows and drops it: a screen that cannot be seen takes no
// key. True when the way out was typed: ESC (alone, not the start of a cursor key's sequence) or
// Ctrl-C.
bool WayOutTyped() {
  for (std::uint8_t key = 0; TakeTypedKeyNow(key);) {
    if (key == kKeyEscape || key == kKeyCtrlC) return true;
  }
  return false;
}

// A window being dragged sends a resize after resize: the repaint waits until none has come for
// this long, so that a burst gets one repaint at the size it ends with (over a slow link every
// repaint in between would still be on its way long after the window has settled).
constexpr int kResizeQuietMs = 100;

// Takes further repaint requests until none has come for kResizeQuietMs.
void AwaitQuietAfterRequest() {
  const int wake = RepaintWakeFd();
  if (wake < 0) return;
  for (;;) {
    pollfd fd = {wake, POLLIN, 0};
    const int ready = poll(&fd, 1, kResizeQuietMs);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0 || !TakeRepaintRequest()) return;
  }
}

enum class TooSmallEnd { Resized, WayOut, InputEnded };

// Waits while the notice shows: until a repaint is requested again, the way out is typed, or the
// terminal hangs up (its input ends).
TooSmallEnd WaitWhileTooSmall() {
  const int wake = RepaintWakeFd();
  if (wake < 0) return TooSmallEnd::InputEnded;
  for (;;) {
    // A hang-up or a closed descriptor is reported whatever is asked: the read then ends the input.
    pollfd fds[2] = {{wake, POLLIN, 0}, {Keyboard->InputFd, POLLIN, 0}};
    const int ready = poll(fds, 2, -1);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return TooSmallEnd::InputEnded;
    if (fds[1].revents != 0) {
      if (WayOutTyped()) return TooSmallEnd::WayOut;
      if (!Keyboard->InputAlive) return TooSmallEnd::InputEnded;
    }
    if ((fds[0].revents & POLLIN) != 0 && TakeRepaintRequest()) return TooSmallEnd::Resized;
  }
}

}  // namespace

RepaintLayer::RepaintLayer(Covers covers, std::function<void()> draw)
    : covers_(covers), draw_(std::move(draw)), below_(Top) {
  Top = this;
}

RepaintLayer::~RepaintLayer() { Top = below_; }

void RepaintLayer::DrawUpTo(const RepaintLayer* layer) {
  if (layer == nullptr) {
    Screen->Repaint();
    return;
  }
  if (layer->covers_ == Covers::Part) DrawUpTo(layer->below_);
  layer->draw_();
}

void RepaintLayer::RepaintScreen() { DrawUpTo(Top); }

void RepaintIfRequested() {
  if (!TakeRepaintRequest()) return;
  AwaitQuietAfterRequest();
  // Taken before measuring, which pulls the cursor onto a smaller screen; the screen model puts it
  // back there when it is what is sent again.
  const std::uint16_t x = Screen->CursorX;
  const std::uint16_t y = Screen->CursorY;
  for (TerminalSize size = Screen->MeasureAgain(); !LargeEnough(size); size = Screen->MeasureAgain()) {
    ShowTooSmall(size);
    switch (WaitWhileTooSmall()) {
      case TooSmallEnd::Resized:
        AwaitQuietAfterRequest();
        break;
      case TooSmallEnd::WayOut:
        // Every screen leaves as ESC leaves it, as when the input ends, and so the installer ends.
        Keyboard->EndInput();
        return;
      case TooSmallEnd::InputEnded:
        return;
    }
  }
  Screen->CursorX = std::min(x, Screen->ScreenWidth);
  Screen->CursorY = std::min(y, Screen->ScreenHeight);
  RepaintLayer::RepaintScreen();
}

std::vector<std::string> TooSmallNotice(const TerminalSize& size, int width) {
  const std::size_t most = static_cast<std::size_t>(std::max(width, 1));
  std::vector<std::string> lines;
  // Two paragraphs, the way out on a line of its own.
  for (const std::string& paragraph : {TooSmallText(size) + ".", std::string(kWayOutText)}) {
    std::string line;
    for (std::size_t start = 0; start < paragraph.size();) {
      std::size_t end = paragraph.find(' ', start);
      if (end == std::string::npos) end = paragraph.size();
      const std::string word = paragraph.substr(start, std::min(end - start, most));
      start = end + 1;
      if (!line.empty() && line.size() + 1 + word.size() > most) {
        lines.push_back(line);
        line.clear();
      }
      if (!line.empty()) line += ' ';
      line += word;
    }
    lines.push_back(line);
  }
  return lines;
}

std::string TooSmallText(const TerminalSize& size) {
  return "The installer needs a terminal of at least " + std::to_string(kMinColumns) + "x" + std::to_string(kMinRows) +
         "; this one is " + std::to_string(size.Columns) + "x" + std::to_string(size.Rows);
}

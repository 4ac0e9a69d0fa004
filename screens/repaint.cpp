// Repainting the showing screen, and waiting while the terminal is too small.
#include "screens/repaint.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "screens/furniture.h"
#include "screens/screen_state.h"
#include "term/output/signal_restore.h"

namespace {

// The newest layer; layers live on the stack of the screens that make them.
RepaintLayer* Top = nullptr;

bool LargeEnough(const TerminalSize& size) { return size.Columns >= kMinColumns && size.Rows >= kMinRows; }

// The one line of a terminal too small for the screens, cut to its width, on a cleared screen in
// the default colours. It goes past the output's model, which keeps the picture to repaint later.
void ShowTooSmall(const TerminalSize& size) {
  Screen->SetAttr(7);
  Screen->QueueText("\x1b[1;1H\x1b[2J");
  const std::string line = TooSmallText(size) + ".";
  Screen->QueueText(std::string_view(line).substr(0, Screen->ScreenWidth));
  Screen->Flush();
}

// Waits until a repaint is requested again (true) or the terminal hangs up (false). Keys are left
// where they are: they act once the screen is back.
bool WaitForRepaintRequest() {
  const int wake = RepaintWakeFd();
  if (wake < 0) return false;
  // No events asked of the input: poll still reports its hang-up or a closed descriptor.
  pollfd fds[2] = {{wake, POLLIN, 0}, {Keyboard->InputFd, 0, 0}};
  for (;;) {
    const int ready = poll(fds, 2, -1);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0 || fds[1].revents != 0) return false;
    if ((fds[0].revents & POLLIN) != 0 && TakeRepaintRequest()) return true;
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
  // Taken before measuring, which pulls the cursor onto a smaller screen; the screen model puts it
  // back there when it is what is sent again.
  const std::uint16_t x = Screen->CursorX;
  const std::uint16_t y = Screen->CursorY;
  for (TerminalSize size = Screen->MeasureAgain(); !LargeEnough(size); size = Screen->MeasureAgain()) {
    ShowTooSmall(size);
    if (!WaitForRepaintRequest()) return;
  }
  Screen->CursorX = std::min(x, Screen->ScreenWidth);
  Screen->CursorY = std::min(y, Screen->ScreenHeight);
  RepaintLayer::RepaintScreen();
}

std::string TooSmallText(const TerminalSize& size) {
  return "The installer needs a terminal of at least " + std::to_string(kMinColumns) + "x" + std::to_string(kMinRows) +
         "; this one is " + std::to_string(size.Columns) + "x" + std::to_string(size.Rows);
}

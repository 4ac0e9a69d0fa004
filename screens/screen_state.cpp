// The full-screen installer's program-wide objects.
#include "screens/screen_state.h"

#include "term/output/signal_restore.h"

TOutput* Screen = nullptr;
TInput* Keyboard = nullptr;
std::uint8_t LastKey = 0;

bool KeyboardInputEnded() {
  return !Keyboard->InputAlive && Keyboard->QueueReadPos == Keyboard->QueueWritePos && Keyboard->RawCount == 0;
}

std::uint8_t ReadKey() {
  const std::uint8_t key = Keyboard->GetKey();
  if (key == 0 && KeyboardInputEnded()) return kKeyEscape;
  return key;
}

namespace {

void RepaintIfContinued() {
  if (TakeRepaintRequest() && Screen != nullptr) Screen->Repaint();
}

}  // namespace

void RepaintAfterStops() {
  Keyboard->WakeFd = RepaintWakeFd();
  Keyboard->OnWake = RepaintIfContinued;
}

void EndInteractive() {
  // The wake descriptor goes with the screen.
  if (Keyboard != nullptr) Keyboard->WakeFd = -1;
  delete Screen;
  Screen = nullptr;
  delete Keyboard;
  Keyboard = nullptr;
}

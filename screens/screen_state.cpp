// The full-screen installer's program-wide objects.
#include "screens/screen_state.h"

#include <string>

#include "support/console.h"

TOutput* Screen = nullptr;
TInput* Keyboard = nullptr;
std::uint8_t LastKey = 0;

namespace {

// The cause line waiting for the terminal; the path is empty while there is none.
std::string pendingPath, pendingReason;

}  // namespace

void ReportCauseAfterScreen(std::string_view path, std::string_view reason) {
  pendingPath = path;
  pendingReason = reason;
}

bool KeyboardInputEnded() {
  return !Keyboard->InputAlive && Keyboard->QueueReadPos == Keyboard->QueueWritePos && Keyboard->RawCount == 0;
}

std::uint8_t ReadKey() {
  const std::uint8_t key = Keyboard->GetKey();
  if (key == 0 && KeyboardInputEnded()) return kKeyEscape;
  return key;
}

void EndInteractive() {
  delete Screen;
  Screen = nullptr;
  delete Keyboard;
  Keyboard = nullptr;
  if (!pendingPath.empty()) ReportCause(pendingPath, pendingReason);
  pendingPath.clear();
}

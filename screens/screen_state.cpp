// The full-screen installer's program-wide objects.
#include "screens/screen_state.h"

#include <csignal>

#include "screens/repaint.h"
#include "support/interrupts.h"
#include "term/output/signal_restore.h"

TOutput* Screen = nullptr;
TInput* Keyboard = nullptr;
std::uint8_t LastKey = 0;

bool KeyboardInputEnded() {
  return !Keyboard->InputAlive && Keyboard->QueueReadPos == Keyboard->QueueWritePos && Keyboard->RawCount == 0;
}

namespace {

// The last key handed out was the 0 of an extended key: the next is its code, whatever its value.
bool CodeFollows = false;

}  // namespace

std::uint8_t NextKey() {
  for (;;) {
    // A resize noticed while the screen was busy is acted on before the key that follows it.
    RepaintIfRequested();
    const std::uint8_t key = Keyboard->GetKey();
    const bool code = CodeFollows;
    CodeFollows = key == 0 && !code && !KeyboardInputEnded();
    if (key == kKeyCtrlL && !code) {
      RepaintLayer::RepaintScreen();
      continue;
    }
    return key;
  }
}

std::uint8_t ReadKey() {
  const std::uint8_t key = NextKey();
  if (key == 0 && KeyboardInputEnded()) return kKeyEscape;
  return key;
}

bool TakeTypedKeyNow(std::uint8_t& key) {
  if (!Keyboard->KeyAvailable()) return false;
  key = Keyboard->ReadRawByte();
  if (key != kKeyEscape) return true;
  // Decoded into the queue to tell a lone ESC from a sequence, then taken out again.
  const std::int32_t mark = Keyboard->QueueWritePos;
  Keyboard->DecodeEscape();
  const bool alone = Keyboard->QueueWritePos != mark && Keyboard->KeyQueue[mark] == kKeyEscape;
  Keyboard->QueueWritePos = mark;
  key = alone ? kKeyEscape : 0;
  return true;
}

void ServeWhileBusy(CtrlC ctrlC) {
  RepaintIfRequested();
  bool repaint = false;
  for (std::uint8_t key = 0; TakeTypedKeyNow(key);) {
    if (key == kKeyCtrlL) repaint = true;
    // Ctrl-C cancels the run as SIGINT does (the terminal is raw: it comes as a key).
    if (key == kKeyCtrlC && ctrlC == CtrlC::kCancels) NoteSignal(SIGINT);
  }
  if (repaint) RepaintLayer::RepaintScreen();
}

void ServeWhileFinishing() {
  RepaintIfRequested();
  while (Keyboard->KeyAvailable()) {
    const std::uint8_t key = Keyboard->ReadRawByte();
    if (key == kKeyEscape) {
      Keyboard->DecodeEscape();  // queued, sequence and all
    } else if (key == kKeyCtrlC) {
      NoteSignal(SIGINT);
    } else if (key == kKeyCtrlL) {
      RepaintLayer::RepaintScreen();
    } else {
      Keyboard->PushKey(key);
    }
  }
}

void RepaintOnRequests() {
  Keyboard->WakeFd = RepaintWakeFd();
  Keyboard->OnWake = RepaintIfRequested;
}

void EndInteractive() {
  // The wake descriptor goes with the screen.
  if (Keyboard != nullptr) Keyboard->WakeFd = -1;
  delete Screen;
  Screen = nullptr;
  delete Keyboard;
  Keyboard = nullptr;
}

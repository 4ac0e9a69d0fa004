// Arbitrary bytes through a pipe into the keyboard object, read key by key until the end of input:
// no input may crash it, make it read past its buffers, or keep it from ending. And whatever the
// bytes, a plain letter typed after a pause longer than the decoder's 10 ms wait is the last key
// delivered, as itself: no sequence, cut short or not, takes it.
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>

#include "support/io.h"
#include "term/input/input_linux.h"

namespace {

constexpr char kLetter = 'q';

bool KeyQueued(const TInputLinux& keys) { return keys.QueueReadPos != keys.QueueWritePos; }

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

// The pause before the letter. While it is held back, a timed wait on input that has all been
// read runs out at once (the pause outlasts it); the first wait without a limit is where the
// keyboard has finished with everything before the pause, so the letter arrives then, followed by
// the end of input.
struct Pause {
  bool holding = false;
  int reader = -1;
  int writer = -1;
};
Pause held;

// A pipe holding the input (cut to what the pipe can hold, so that no write waits on the reader).
bool FillPipe(const std::uint8_t* data, std::size_t size, int ends[2]) {
  if (pipe2(ends, O_CLOEXEC) != 0) return false;
  const int capacity = fcntl(ends[1], F_SETPIPE_SZ, 1 << 20);
  if (capacity > 0 && size > static_cast<std::size_t>(capacity)) size = static_cast<std::size_t>(capacity);
  return WriteAll(ends[1], data, size);
}

void CheckRings(const TInputLinux& keys) {
  Check(keys.RawCount >= 0 && keys.RawCount <= 256);
  Check(keys.RawReadPos >= 0 && keys.RawReadPos <= 255 && keys.RawWritePos >= 0 && keys.RawWritePos <= 255);
}

// Every key byte until the end of input; traps when the keyboard will not end.
std::string KeysUntilEnd(TInputLinux& keys, std::size_t size) {
  // Every call takes at least one input byte, or a queued byte, or meets the end; one byte
  // queues at most two.
  const std::size_t maxCalls = 4 * size + 16;
  std::string out;
  for (std::size_t calls = 0;; ++calls) {
    Check(calls <= maxCalls);
    const std::uint8_t key = keys.GetKey();
    CheckRings(keys);
    if (key == 0 && !keys.InputAlive && !KeyQueued(keys)) break;
    out.push_back(static_cast<char>(key));
  }
  Check(keys.RawCount == 0);
  for (int i = 0; i < 3; ++i) Check(keys.GetKey() == 0);
  return out;
}

}  // namespace

// The keyboard's waits come here; outside the pause they go straight to the system. (The C library
// declares poll as only writing its array, so GCC takes the read of fds[0].fd for an uninitialised one.)
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
extern "C" int poll(pollfd* fds, nfds_t count, int timeout) {
  if (held.holding && count == 1 && fds[0].fd == held.reader && timeout != 0) {
    int unread = 0;
    if (ioctl(held.reader, FIONREAD, &unread) == 0 && unread == 0) {
      if (timeout > 0) return 0;
      held.holding = false;
      if (write(held.writer, &kLetter, 1) != 1) __builtin_trap();
      close(held.writer);
      held.writer = -1;
    }
  }
  timespec limit{timeout / 1000, (timeout % 1000) * 1000000L};
  return static_cast<int>(syscall(SYS_ppoll, fds, count, timeout < 0 ? nullptr : &limit, nullptr, 8));
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const bool delAsBackspace = size > 0 && (data[0] & 1) != 0;
  int ends[2];

  // The input, then its end.
  if (!FillPipe(data, size, ends)) __builtin_trap();
  close(ends[1]);
  {
    TInput keys(ends[0], ends[0]);
    keys.DelAsBackspace = delAsBackspace;
    (void)KeysUntilEnd(keys, size);
  }
  close(ends[0]);

  // The input, a pause, the letter, the end.
  if (!FillPipe(data, size, ends)) __builtin_trap();
  held = Pause{true, ends[0], ends[1]};
  {
    TInput keys(ends[0], ends[0]);
    keys.DelAsBackspace = delAsBackspace;
    const std::string got = KeysUntilEnd(keys, size + 1);
    Check(!held.holding);
    // Walked key by key, the last one is the letter and not the code of an extended key.
    std::size_t last = 0;
    for (std::size_t i = 0; i < got.size(); i += got[i] == '\0' ? 2 : 1) last = i;
    Check(!got.empty() && last == got.size() - 1 && got[last] == kLetter);
  }
  close(ends[0]);
  held = Pause{};
  return 0;
}

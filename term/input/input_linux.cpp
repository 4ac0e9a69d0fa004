// The keyboard object's raw ring, key queue and waits on the input descriptor.
#include "term/input/input_linux.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

namespace {

constexpr std::int32_t kRawSize = sizeof(TInputLinux::RawBuffer);
constexpr std::int32_t kQueueSize = sizeof(TInputLinux::KeyQueue);

std::int64_t MonotonicMs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

}  // namespace

TInputLinux::TInputLinux(int inputFd, int sizeFd) : InputFd(inputFd) {
  // A terminal that reports its size is taken to be one whose Backspace key sends 127.
  winsize size{};
  if (ioctl(sizeFd, TIOCGWINSZ, &size) == 0 && size.ws_row > 0 && size.ws_col > 0) {
    DelAsBackspace = true;
  }
}

TInputLinux::~TInputLinux() = default;

bool TInputLinux::PollInput(std::int32_t ms) {
  const bool unlimited = ms < 0;
  const std::int64_t deadline = unlimited ? 0 : MonotonicMs() + ms;
  std::int32_t timeout = unlimited ? -1 : ms;
  // Only a wait without a limit wakes for the caller's descriptor: a short one ends soon anyway.
  const bool wakes = unlimited && WakeFd >= 0 && OnWake != nullptr;
  for (;;) {
    pollfd fds[2] = {{InputFd, POLLIN, 0}, {WakeFd, POLLIN, 0}};
    const int ready = poll(fds, wakes ? 2 : 1, timeout);
    if (ready > 0 && wakes && fds[1].revents != 0) {
      OnWake();
      // The wake may have ended the input (EndInput): nothing more is waited for.
      if (!InputAlive) return false;
      if (fds[0].revents == 0) continue;
    }
    // Hang-up, error and a closed descriptor also count as readable: the read that follows
    // tells end of input from data.
    if (ready > 0) return true;
    if (ready == 0) return false;
    if (errno != EINTR) {
      InputAlive = false;
      return false;
    }
    if (!unlimited) {
      const std::int64_t left = deadline - MonotonicMs();
      timeout = left > 0 ? static_cast<std::int32_t>(left) : 0;
    }
  }
}

bool TInputLinux::FillRawBuffer() {
  if (RawCount > 0) return true;
  // Once ended, the descriptor is never read again: nothing may block or spin on it.
  if (!InputAlive) return false;
  for (;;) {
    // The ring is empty here, so a read up to the end of the buffer never overwrites unread bytes
    // and never wraps.
    const ssize_t got = read(InputFd, RawBuffer + RawWritePos, static_cast<std::size_t>(kRawSize - RawWritePos));
    if (got > 0) {
      RawCount += static_cast<std::int32_t>(got);
      RawWritePos += static_cast<std::int32_t>(got);
      if (RawWritePos == kRawSize) RawWritePos = 0;
      return true;
    }
    if (got == 0) {
      // Nothing read while the descriptor polls readable is end of input (a closed pipe, the
      // end of a file, a hung-up terminal); otherwise the terminal merely had nothing yet.
      if (PollInput(0)) InputAlive = false;
      return false;
    }
    if (errno == EINTR) continue;
    // A descriptor left non-blocking by whoever shares it: wait for the byte as a blocking read would.
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      if (PollInput(-1)) continue;
      return false;
    }
    InputAlive = false;
    return false;
  }
}

std::uint8_t TInputLinux::ReadRawByte() {
  if (!FillRawBuffer()) return 0;
  const std::uint8_t byte = RawBuffer[RawReadPos];
  --RawCount;
  if (++RawReadPos == kRawSize) RawReadPos = 0;
  return byte;
}

void TInputLinux::UnreadRawByte() {
  // The byte just read is still in the ring: a refill happens only on the read after it.
  RawReadPos = RawReadPos == 0 ? kRawSize - 1 : RawReadPos - 1;
  ++RawCount;
}

void TInputLinux::PushKey(std::uint8_t key) {
  std::int32_t next = QueueWritePos + 1;
  if (next == kQueueSize) next = 0;
  if (next == QueueReadPos) return;
  KeyQueue[QueueWritePos] = key;
  QueueWritePos = next;
}

std::uint8_t TInputLinux::PopKey() {
  if (QueueReadPos == QueueWritePos) return 0;
  const std::uint8_t key = KeyQueue[QueueReadPos];
  if (++QueueReadPos == kQueueSize) QueueReadPos = 0;
  return key;
}

void TInputLinux::PushExtendedKey(std::uint8_t code) {
  PushKey(0);
  PushKey(code);
}

bool TInputLinux::TakeEnterIfNext(std::int32_t ms) {
  if (QueueReadPos != QueueWritePos) {
    if (KeyQueue[QueueReadPos] != kKeyEnter) return false;
    (void)PopKey();
    return true;
  }
  if (!WaitForKey(ms) || !FillRawBuffer()) return false;
  const std::uint8_t next = RawBuffer[RawReadPos];
  if (next != kCarriageReturn && next != kLineFeed) return false;
  // GetKey takes it as Enter, and the LF or NUL after a CR as part of it.
  (void)GetKey();
  return true;
}

void TInputLinux::EndInput() {
  InputAlive = false;
  RawCount = 0;
  RawReadPos = RawWritePos = 0;
  QueueReadPos = QueueWritePos = 0;
}

bool TInputLinux::KeyAvailable() {
  if (RawCount > 0) return true;
  if (!InputAlive) return false;
  return PollInput(0);
}

bool TInputLinux::WaitForKey(std::int32_t ms) {
  if (QueueReadPos != QueueWritePos || RawCount > 0) return true;
  if (!InputAlive) return false;
  return PollInput(ms);
}

std::uint8_t TInputLinux::GetKey() {
  // Input that stands for no key (a sequence no table knows, a mouse report, a NUL) is used up and
  // the wait goes on: a 0 is only ever the start of an extended key, or the sign that input ended.
  while (QueueReadPos == QueueWritePos) {
    if (!InputAlive) return 0;
    if (!KeyAvailable() && InputAlive) PollInput(-1);
    if (!FillRawBuffer()) continue;  // nothing yet, or the end (seen at the top)
    const std::uint8_t byte = ReadRawByte();
    const bool afterCr = AfterCr;
    AfterCr = byte == kCarriageReturn;
    if (byte == kKeyEscape) {
      DecodeEscape();
    } else if (byte == kDel) {
      if (DelAsBackspace) {
        PushKey(kKeyBackspace);
      } else {
        PushExtendedKey(KeyDelete);
      }
    } else if (byte == kLineFeed) {
      // The line feed of CR LF is part of the Enter already given; alone it is Enter itself.
      if (!afterCr) PushKey(kKeyEnter);
    } else if (byte != 0) {
      PushKey(byte);  // a NUL, also the one of CR NUL, stands for no key
    }
  }
  return PopKey();
}

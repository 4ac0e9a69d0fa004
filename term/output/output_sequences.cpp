// The output buffer with its flush rule, UTF-8 expansion, attribute sequences and cursor placement.
#include <cerrno>
#include <unistd.h>

#include "support/cp437.h"
#include "term/output/output_linux.h"
#include "term/output/sequence_text.h"

namespace {

// The ANSI colour digit of each PC colour 0-7.
constexpr char kAnsiColourDigits[] = "04261537";

// One write of the bytes; its result does not matter to the caller.
void WriteOnce(int fd, const void* data, std::size_t size) {
  // A signal that arrives before anything was written must not cost the bytes.
  while (write(fd, data, size) < 0 && errno == EINTR) {
  }
}

}  // namespace

void TOutputLinux::Flush() {
  if (OutCount == 0) return;
  WriteOnce(OutputFd, OutBuf, OutCount);
  OutCount = 0;
}

void TOutputLinux::WriteRaw(std::string_view text) {
  text = text.substr(0, 255);
  if (!text.empty()) WriteOnce(OutputFd, text.data(), text.size());
}

void TOutputLinux::QueueByte(std::uint8_t byte) {
  OutBuf[OutCount++] = byte;
  if (OutCount >= kOutBufSize) Flush();
}

void TOutputLinux::QueueChar(std::uint8_t ch) {
  if (!Utf8Mode) {
    QueueByte(ch);
    return;
  }
  // A character may be split between two writes; the terminal joins the bytes again.
  const Utf8Char utf8 = Cp437ToUtf8(ch);
  for (std::uint8_t i = 0; i < utf8.length; ++i) QueueByte(static_cast<std::uint8_t>(utf8.bytes[i]));
}

void TOutputLinux::QueueText(std::string_view text) {
  for (const char ch : text.substr(0, 255)) QueueChar(static_cast<std::uint8_t>(ch));
}

void TOutputLinux::SetAttr(std::uint8_t a) {
  if (a == Attr) return;
  QueueText(AttrSequence(a).View());
}

AttrCodes TOutputLinux::AttrSequence(std::uint8_t newAttr) {
  AttrCodes result{};
  if (newAttr == Attr) return result;

  const int newFg = newAttr & 0x0F;
  const int newBg = newAttr >> 4;  // background colour in bits 0-2, blink in bit 3
  int curFg = Attr & 0x0F;
  int curBg = Attr >> 4;

  char codes[12];
  int count = 0;
  const auto add = [&](char code) {
    if (count > 0) codes[count++] = ';';
    codes[count++] = code;
  };
  // Bold and blink can only be switched off by a full reset; the reset is also taken whenever the
  // foreground leaves 7 or returns to it.
  if (curFg != 7 || newFg == 7 || (curBg >= 8 && newBg < 8)) {
    add('0');
    curFg = 7;
    curBg = 0;
  }
  if (newFg >= 8 && curFg < 8) {
    add('1');
    curFg |= 8;
  }
  if ((newBg & 8) != (curBg & 8)) {
    add('5');
    curBg |= 8;
  }
  if (curFg != newFg) {
    add('3');
    codes[count++] = kAnsiColourDigits[newFg & 7];
  }
  if (curBg != newBg) {
    add('4');
    codes[count++] = kAnsiColourDigits[newBg & 7];
  }
  Attr = newAttr;

  result.bytes[0] = '\x1b';
  result.bytes[1] = '[';
  result.length = 2;
  for (int i = 0; i < count; ++i) result.bytes[result.length++] = codes[i];
  result.bytes[result.length++] = 'm';
  return result;
}

void TOutputLinux::SendCursor(std::uint16_t x, std::uint16_t y, std::uint16_t rowLimit) {
  if (y == 0) y = 1;
  if (y > rowLimit) y = rowLimit;
  // A window bottom of 0 or below the screen (never set by the installer) must still leave the
  // cursor on the screen.
  if (y == 0) y = 1;
  if (y > ScreenHeight) y = ScreenHeight;
  if (x == 0) x = 1;
  if (x > ScreenWidth) x = ScreenWidth;

  SequenceText cup;
  cup.Add("\x1b[").AddNumber(y).Add(";").AddNumber(x).Add("H");
  QueueText(cup.View());
  Flush();
  CursorX = x;
  CursorY = y;
}

void TOutputLinux::PlaceCursor(std::uint16_t x, std::uint16_t y) { SendCursor(x, y, ScreenHeight); }

void TOutputLinux::MoveCursor(std::uint16_t x, std::uint16_t y) { SendCursor(x, y, WindowBottom); }

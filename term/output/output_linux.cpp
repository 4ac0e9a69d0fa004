// The output object's life: raw mode, measuring the screen, clearing, scrolling and the window.
#include "term/output/output_linux.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <sys/ioctl.h>
#include <unistd.h>

#include "term/output/sequence_text.h"
#include "term/output/signal_restore.h"
#include "term/output/terminal_reset.h"

namespace {

// What the screen is taken to be when the terminal reports no size.
constexpr int kDefaultColumns = 80;
constexpr int kDefaultRows = 25;

// The raw settings made from the ones found (what cfmakeraw makes).
termios RawSettings(const termios& found) {
  termios raw = found;
  // Input: no break handling, parity marking, stripping, CR/NL translation or flow control.
  raw.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
  // Output: bytes go out as they are; a line feed does not return the carriage.
  raw.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  // Local: no echo, no line editing, no signal keys, no extended input processing.
  raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  // Control: eight data bits, no parity.
  raw.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
  raw.c_cflag |= CS8;
  // A read returns as soon as one byte is there.
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  return raw;
}

}  // namespace

TOutputLinux::TOutputLinux(int outputFd)
    : SavedTermios{},
      TermColumns(0),
      TermRows(0),
      OutBuf{},
      Attr(7),
      WindowTop(1),
      CursorX(0),
      CursorY(0),
      OutCount(0),
      ScreenWidth(kDefaultColumns),
      ScreenHeight(kDefaultRows),
      Cells{},
      WindowBottom(kDefaultRows),
      Utf8Mode(false),
      OutputFd(outputFd) {
  // No handler may see the terminal half taken.
  const SignalHold hold;
  SetRawMode(/*on=*/true);

  TakeSize(MeasureTerminal(OutputFd));

  // From here a signal that ends or stops the program puts the terminal back first.
  if (isatty(OutputFd)) {
    TerminalRestore restore{};
    restore.Fd = OutputFd;
    restore.Saved = SavedTermios;
    restore.Raw = RawSettings(SavedTermios);
    PrepareRestoreBytes(restore, TermRows);
    ArmSignalRestore(restore);
  }

  // The terminal is taken to show attribute 7 with its scrolling region on the whole screen, so
  // neither is sent: the first bytes are those of the clear.
  ClearDisplay();
}

TOutputLinux::~TOutputLinux() {
  // A signal that comes while the terminal is handed back acts once it is back.
  const SignalHold hold;
  // The size it has now, whether or not a resize was seen: the size request below must not undo
  // what the user did to the window meanwhile.
  MeasureAgain();
  // The line ends as a carriage return and a line feed end it; the line feed flushes.
  PutChar(13);
  PutChar(10);

  // Asks the terminal for the size it reported last (its own, not the model's cut one, so that a
  // terminal that honours the request does not shrink).
  SequenceText resize;
  resize.Add("\x1b[8;").AddNumber(static_cast<std::uint32_t>(TermRows)).Add(";");
  resize.AddNumber(static_cast<std::uint32_t>(TermColumns)).Add("t");
  WriteRaw(resize.View());

  // The whole screen scrolls again, whatever its size is by now, and the terminal is handed back
  // in its default colours, never in the last colour drawn.
  QueueText(kWholeScreenRegion);
  WindowTop = 1;
  WindowBottom = static_cast<std::uint8_t>(ScreenHeight);
  QueueText(kResetAttributes);
  Attr = 7;
  // On a screen taller than 25 rows the cursor goes down by the extra rows. On a shorter one it
  // stays on its fresh line, below the last row written: up by the missing rows, the shell's prompt
  // would overwrite what the screen ended with (at 23 rows, the closing text's last line).
  MoveCursor(CursorX, static_cast<std::uint16_t>(CursorY + std::max(TermRows - kDefaultRows, 0)));
  SetRawMode(/*on=*/false);
  DisarmSignalRestore();
}

TerminalSize MeasureTerminal(int fd) {
  TerminalSize size{kDefaultColumns, kDefaultRows};
  winsize reported{};
  if (ioctl(fd, TIOCGWINSZ, &reported) == 0) {
    if (reported.ws_col != 0) size.Columns = reported.ws_col;
    if (reported.ws_row != 0) size.Rows = reported.ws_row;
  }
  return size;
}

TerminalSize TOutputLinux::MeasureAgain() {
  const TerminalSize size = MeasureTerminal(OutputFd);
  TakeSize(size);
  UpdateRestoreRows(TermRows);
  return size;
}

void TOutputLinux::TakeSize(const TerminalSize& size) {
  // The terminal's own size is kept for the end; the screen model takes at most 160 x 60 of it.
  TermColumns = size.Columns;
  TermRows = size.Rows;
  ScreenWidth = static_cast<std::uint16_t>(size.Columns > kMaxScreenColumns ? kMaxScreenColumns : size.Columns);
  ScreenHeight = static_cast<std::uint16_t>(size.Rows > kMaxScreenRows ? kMaxScreenRows : size.Rows);
  // A resized terminal scrolls its whole screen; the installer sets no smaller window but while it
  // draws an image.
  WindowTop = 1;
  WindowBottom = static_cast<std::uint8_t>(ScreenHeight);
  if (CursorX > ScreenWidth) CursorX = ScreenWidth;
  if (CursorY > ScreenHeight) CursorY = ScreenHeight;
}

void TOutputLinux::SetRawMode(bool on) {
  if (!on) {
    tcsetattr(OutputFd, TCSANOW, &SavedTermios);
    return;
  }
  // Without the settings in hand there is nothing to put back later: leave the device alone.
  if (tcgetattr(OutputFd, &SavedTermios) != 0) return;
  const termios raw = RawSettings(SavedTermios);
  tcsetattr(OutputFd, TCSANOW, &raw);
}

void TOutputLinux::Repaint() {
  // The terminal shows something else by now, in unknown colours: whatever was waiting to go out
  // belongs to the old picture, and every cell is sent again from the model.
  OutCount = 0;
  const std::uint8_t attr = Attr;
  const std::uint16_t x = CursorX;
  const std::uint16_t y = CursorY;
  QueueText(kResetAttributes);
  Attr = 7;
  QueueText(kWholeScreenRegion);
  QueueText("\x1b[1;1H\x1b[2J");
  for (int row = 1; row <= ScreenHeight; ++row) {
    SequenceText start;
    start.Add("\x1b[").AddNumber(static_cast<std::uint32_t>(row)).Add(";1H");
    QueueText(start.View());
    for (int column = 1; column <= ScreenWidth; ++column) {
      const ScreenCell cell = Cells[row - 1][column - 1];
      SetAttr(cell.Attr);
      QueueChar(cell.Char == 0 ? ' ' : cell.Char);
    }
  }
  if (WindowTop != 1 || WindowBottom != ScreenHeight) SetScrollRegion(WindowTop, WindowBottom);
  SetAttr(attr);
  PlaceCursor(x, y);
}

ScreenCell* TOutputLinux::CellAt(int x, int y) {
  if (x < 1 || x > kMaxScreenColumns || y < 1 || y > kMaxScreenRows) return nullptr;
  return &Cells[y - 1][x - 1];
}

void TOutputLinux::ClearDisplay() {
  Flush();
  if (WindowTop == 1 && WindowBottom == ScreenHeight) {
    QueueText("\x1b[1;1H\x1b[2J");
    for (auto& row : Cells) {
      for (auto& cell : row) cell = ScreenCell{Attr, ' '};
    }
  } else {
    for (int r = WindowTop; r <= WindowBottom; ++r) {
      SequenceText line;
      line.Add("\x1b[").AddNumber(static_cast<std::uint32_t>(r)).Add(";1H\x1b[K");
      QueueText(line.View());
      // The terminal erases with the current background, so the model takes the current attribute.
      if (r >= 1 && r <= kMaxScreenRows) {
        for (auto& cell : Cells[r - 1]) cell = ScreenCell{Attr, ' '};
      }
    }
  }
  MoveCursor(1, WindowTop);
}

void TOutputLinux::ScrollUp() {
  // The terminal scrolls only the window's rows, so the model does the same: with the window on
  // the whole screen (the only window the installer scrolls) that is rows 1..WindowBottom.
  const int top = WindowTop < 1 ? 1 : WindowTop;
  const int bottom = WindowBottom > kMaxScreenRows ? kMaxScreenRows : WindowBottom;
  if (top > bottom) return;
  if (bottom > top) {
    std::memmove(&Cells[top - 1][0], &Cells[top][0], sizeof(Cells[0]) * static_cast<std::size_t>(bottom - top));
  }
  std::memset(&Cells[bottom - 1][0], 0, sizeof(Cells[0]));
}

void TOutputLinux::SetScrollRegion(std::uint16_t top, std::uint16_t bottom) {
  WindowTop = top;
  WindowBottom = static_cast<std::uint8_t>(bottom);
  SequenceText region;
  region.Add("\x1b[").AddNumber(top).Add(";").AddNumber(bottom).Add("r");
  QueueText(region.View());
  Flush();
  // Terminals home their cursor on this sequence; the model keeps its position, since every caller
  // places the cursor again before writing. Only a cursor below the new window is pulled up.
  if (bottom < CursorY) MoveCursor(CursorX, bottom);
}

// The terminal output object: raw mode, screen size, the cell model and buffered ANSI output.
#pragma once

#include <cstdint>
#include <string_view>
#include <termios.h>

#include "support/display_width.h"

// The model's fixed shape, whatever the measured screen: a cell is found with one multiplication.
inline constexpr int kMaxScreenColumns = 160;
inline constexpr int kMaxScreenRows = 60;
// Bytes of terminal output collected before one write.
inline constexpr int kOutBufSize = 8192;

// One character cell: the attribute byte first, then the code page 437 character.
struct ScreenCell {
  std::uint8_t Attr;
  std::uint8_t Char;
};

// A decoded crunched image (see DrawCrunched) and the rectangle of it to draw.
struct ScreenImage {
  ScreenCell Cells[kMaxScreenRows][kMaxScreenColumns];  // unreached cells are (0, 0)
  std::uint8_t CursorX;                                 // column after the last decoded cell (255 when beyond)
  std::uint8_t CursorY;                                 // row after decoding, at most ScreenHeight
  std::uint8_t Attr;                                    // attribute after decoding
  std::uint8_t FirstColumn;                             // the rectangle to draw, inclusive
  std::uint8_t LastColumn;
  std::uint8_t FirstRow;
  std::uint8_t LastRow;
};

// The text of one SGR sequence, held inline (14 bytes at most, as in "\x1b[0;1;5;33;44m").
struct AttrCodes {
  std::uint8_t length;
  char bytes[15];
  std::string_view View() const { return std::string_view(bytes, length); }
};

// The size of a terminal as it reports it.
struct TerminalSize {
  int Columns;
  int Rows;
};
// Asks the terminal behind fd for its size; a count of 0, or no answer (fd is not a terminal),
// gives 80 columns or 25 rows. The counts are not cut to the screen model's 160 x 60.
TerminalSize MeasureTerminal(int fd);

// Draws on the terminal behind its output descriptor (standard output unless another is given).
// Creation switches that terminal to raw mode, measures it (80 x 25 when it is not a terminal, at
// most 160 x 60 for the model) and clears it; destruction measures it again, asks it for that size
// (a request that changes nothing), ends the line, sets the scrolling region to the whole screen,
// resets the attributes and puts back the settings it found. Nothing is
// allocated after creation, and no operation fails: a failed write drops its bytes and drawing
// goes on. Coordinates are 1-based. Texts are cut to 255 characters on entry.
class TOutputLinux {
 public:
  // outputFd: where everything is written and whose terminal settings and size are used; the
  // object does not own it.
  explicit TOutputLinux(int outputFd = 1);
  virtual ~TOutputLinux();
  TOutputLinux(const TOutputLinux&) = delete;
  TOutputLinux& operator=(const TOutputLinux&) = delete;

  // Blanks the scrolling window (the whole screen, in one sequence, when the window is the whole
  // screen) in the current attribute and puts the cursor at column 1 of the window's top row.
  virtual void ClearDisplay();
  // Moves the window's rows of Cells up by one and zeroes its bottom row; sends nothing: it follows
  // a scroll the terminal makes by itself.
  virtual void ScrollUp();

  // Sets the scrolling window (bottom keeps its low 8 bits) and sends it; a cursor below the new
  // bottom moves up to it.
  void SetScrollRegion(std::uint16_t top, std::uint16_t bottom);
  // on: saves the settings of the output descriptor and applies the raw ones; off: puts the saved
  // ones back. Failures are ignored (the descriptor is not a terminal).
  // While the object holds a terminal, a signal that ends or stops the program first puts the
  // terminal back (term/output/signal_restore.h); RepaintWakeFd() tells when it has been taken
  // again after a stop, or resized, so that the screen can be drawn anew.
  void SetRawMode(bool on);

  // Sends the whole model again, every cell of the screen, then the window, the attribute and the
  // cursor it holds: for a terminal that was handed back meanwhile and shows something else.
  // Bytes still waiting in the buffer are dropped, since the model already holds what they drew.
  void Repaint();
  // Asks the terminal for its size again (after SIGWINCH) and takes it as creation does: for the
  // model (cut to 160 x 60; the scrolling window becomes the whole screen, a cursor beyond the new
  // edge comes back onto it), for the size request at the end and for the bytes a signal writes.
  // Sends nothing; returns the size the terminal reported (80 x 25 when it reports none).
  TerminalSize MeasureAgain();

  // Hands the pending bytes to one write on the output descriptor and empties the buffer, whatever the
  // write returned (a write interrupted by a signal is retried; a short one is not completed).
  void Flush();
  // Writes text at once, past the buffer and without UTF-8 conversion; a failure is ignored.
  void WriteRaw(std::string_view text);
  // Appends a character (UTF-8 encoded in Utf8Mode); flushes when the buffer becomes full.
  void QueueChar(std::uint8_t ch);
  void QueueText(std::string_view text);
  // Queues the sequence (AttrSequence) that takes the terminal from Attr to a; none when equal.
  void SetAttr(std::uint8_t a);
  // The SGR sequence from Attr to newAttr (empty when equal); sets Attr to newAttr.
  AttrCodes AttrSequence(std::uint8_t newAttr);
  // Sends the cursor to (x, y) and flushes. A 0 becomes 1; a column is clamped to ScreenWidth, a row
  // to ScreenHeight (PlaceCursor) or to WindowBottom (MoveCursor; a window reaching past the screen,
  // never set by the installer, still leaves the row on the screen).
  void PlaceCursor(std::uint16_t x, std::uint16_t y);
  void MoveCursor(std::uint16_t x, std::uint16_t y);

  // Teletype writing at the cursor: 8 backspace, 13 carriage return, 10 line feed (then column 1,
  // scrolling the window at its bottom); everything else is a cell, wrapping at the right edge.
  void PutChar(std::uint8_t ch);
  // Stores and sends ch at the cursor and moves right; nothing once the cursor is past the edge.
  void PutCell(std::uint8_t ch);
  // PutChar for each character, then a flush.
  void WriteText(std::string_view text);
  // WriteText of the text followed by a carriage return and a line feed (always sent in full).
  void WriteTextLine(std::string_view text);
  // Writes text at (x, y) in attr, cut at the right edge, and puts back cursor and attribute.
  // Nothing is drawn or sent when (x, y) is beyond the screen.
  void WriteAt(std::uint8_t x, std::uint8_t y, std::uint8_t attr, std::string_view text);
  // WriteText and WriteTextLine for text in UTF-8, in Utf8Mode: each well-formed character of two or
  // more bytes is sent as it is, together with the combining marks after it, and takes the cells it
  // shows in (ShownCharAt); a wide character that would begin in the last column begins the next
  // row. ASCII and bytes that form no character are written as by PutChar.
  void WriteTextUtf8(std::string_view text);
  void WriteTextLineUtf8(std::string_view text);
  // WriteAt for text in UTF-8, in Utf8Mode: each well-formed character of two or more bytes is sent
  // as it is, with the combining marks after it, and takes the cells it shows in (ShownCharAt); a
  // wide character the right edge would cut is not drawn. Every other byte is a code page 437
  // character, as for WriteAt.
  void WriteAtUtf8(std::uint8_t x, std::uint8_t y, std::uint8_t attr, std::string_view text);
  // Like WriteAt, but "|" and two characters may select a colour (00-15 foreground, 16-23
  // background, 24-31 background with blink), and the text fills exactly width cells: cut after
  // width visible characters or filled with blanks in the last colour. width <= 0: no limit.
  // Nothing is drawn or sent when (x, y) is beyond the screen.
  void WriteAtPiped(std::uint16_t x, std::uint16_t y, std::uint8_t attr, std::int32_t width, std::string_view text);

  // Decodes a crunched image of length bytes and draws its rows firstRow..(last decoded row),
  // columns firstColumn..lastColumn (cut at the screen's right edge), leaving cursor and attribute
  // where the image ends and the scrolling window as it was. Never reads past length bytes; cells
  // beyond 160 x 60 are dropped. A length of 0 or less decodes nothing.
  void DrawCrunched(const std::uint8_t* data, std::int32_t length, unsigned lastColumn, unsigned firstColumn,
                    unsigned firstRow);
  // DrawCrunched's first half: decodes into image (every cell of it written) and names the
  // rectangle DrawCrunched would draw, without drawing; for a caller that rearranges rows first.
  void DecodeCrunched(const std::uint8_t* data, std::int32_t length, unsigned lastColumn, unsigned firstColumn,
                      unsigned firstRow, ScreenImage& image) const;
  // Draws the rectangle that the image names; used by DrawCrunched.
  void DrawImage(const ScreenImage& image);

  // The fields, in this order, are the object's whole state.
  termios SavedTermios;
  std::int32_t TermColumns;  // the terminal's size as measured last, before the model's cut
  std::int32_t TermRows;
  std::uint8_t OutBuf[kOutBufSize];
  std::uint8_t Attr;
  std::uint16_t WindowTop;
  std::uint16_t CursorX;
  std::uint16_t CursorY;
  std::uint16_t OutCount;
  std::uint16_t ScreenWidth;
  std::uint16_t ScreenHeight;
  ScreenCell Cells[kMaxScreenRows][kMaxScreenColumns];  // Cells[y - 1][x - 1]
  std::uint8_t WindowBottom;
  bool Utf8Mode;
  int OutputFd;  // the terminal (or file) written to; 1 unless the creator gave another

 private:
  // Appends one byte as it is, past the UTF-8 conversion; flushes when the buffer becomes full.
  void QueueByte(std::uint8_t byte);
  // Moves the cursor one cell right, wrapping at the right edge as PutChar does.
  void AdvanceCursor();
  // Sends a shown character of several bytes from the start of bytes (over a blank when it is a
  // bare mark).
  void QueueShown(std::string_view bytes, const ShownChar& shown);
  // PutChar for a shown character of several bytes: stores it in its cells and moves past them.
  void PutShownChar(std::string_view bytes, const ShownChar& shown);
  // How the text of WriteCellsAt is encoded: a code page 437 byte a cell, or a UTF-8 character a cell.
  enum class TextBytes { kCp437, kUtf8 };
  // WriteAt and WriteAtUtf8.
  void WriteCellsAt(std::uint8_t x, std::uint8_t y, std::uint8_t attr, std::string_view text, TextBytes bytes);
  // Takes a measured size for the end (TermColumns, TermRows) and, cut, for the model.
  void TakeSize(const TerminalSize& size);
  // Cell (x, y) of the model, or nullptr for a position outside it.
  ScreenCell* CellAt(int x, int y);
  // The clamps and the sequence shared by PlaceCursor and MoveCursor.
  void SendCursor(std::uint16_t x, std::uint16_t y, std::uint16_t rowLimit);
};

// The output object the program creates; it adds nothing.
class TOutput : public TOutputLinux {
 public:
  using TOutputLinux::TOutputLinux;
};

// A child process on a pseudo-terminal whose output a real terminal emulator (libvterm) shows:
// lets a test read what a person would see, type keys, and check the terminal's settings.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <termios.h>
#include <vector>

struct VTerm;
struct VTermScreen;

// One cell as the emulator shows it, with its colours in the IBM PC numbering of the program's
// attribute bytes (0 black, 1 blue, 2 green, 3 cyan, 4 red, 5 magenta, 6 brown, 7 light grey, 8-15
// their bright forms).
struct VtermCell {
  // The Unicode code point shown, or 0 for a cell that was never written or has been erased
  // (the emulator does not store blanks there).
  std::uint32_t ch = 0;
  // The combining marks drawn over ch, in their order, the unused ones 0. The right half of a wide
  // character has ch 0xFFFFFFFF.
  std::uint32_t marks[5] = {};
  // The emulator does not brighten bold text itself; the colour here does: fg is the colour index
  // + 8 for bold text, bg + 8 for blinking text. The default colours read as 7 and 0.
  std::uint8_t fg = 7;
  std::uint8_t bg = 0;
  bool bold = false;
  bool blink = false;
  bool reverse = false;
  bool underline = false;

  // The attribute byte that draws this cell: fg in bits 0-3, bg in bits 4-7 (bit 7 = blink).
  std::uint8_t Attr() const { return static_cast<std::uint8_t>(fg | (bg << 4)); }
  // Whether a person sees no character here (never written, erased, or a blank).
  bool Blank() const { return ch == 0 || ch == ' '; }
};

// A pseudo-terminal of a given size with a libvterm screen behind its master side, and at most one
// child process on its slave side (as its controlling terminal and descriptors 0, 1 and 2).
//
// Everything the child writes is kept (Output()) and fed to the emulator; the emulator's answers to
// the child's queries (cursor position reports, device attributes) are written back to the child.
// Output is only read inside Pump() and the Wait...() calls, so a test reads the screen after one of
// them. All waits poll with a deadline; none sleeps blindly.
//
// Typical use:
//   VtermSession term(25, 80);
//   ASSERT_TRUE(term.StartProgram(InstallBinary(), {}, dir.Path()));
//   ASSERT_TRUE(term.WaitForText("Installation", 5000));
//   term.SendKeys("\r");
//   ASSERT_TRUE(term.WaitForExit(5000));
//   EXPECT_EQ(term.ExitStatus(), 0);
class VtermSession {
 public:
  // A terminal of rows x columns (1-based coordinates in every call below). utf8: the emulator
  // decodes UTF-8; without it bytes 0x80-0x9F are control codes to it and 0xA0-0xFF lose their
  // high bit (0xC0 shows as '@'), so raw code page 437 output is better checked byte for byte
  // through Output(), or re-encoded to UTF-8 first (tests/screens/installer_session.h, Cp437View).
  explicit VtermSession(int rows = 25, int columns = 80, bool utf8 = true);
  // Ends a child that is still running (SIGKILL) and reaps it.
  ~VtermSession();
  VtermSession(const VtermSession&) = delete;
  VtermSession& operator=(const VtermSession&) = delete;

  // The terminal settings the next Start...() gives the pty; without a call, the system's defaults
  // for a new pseudo-terminal (cooked mode, echo).
  void SetInitialSettings(const termios& settings);

  // Starts program (a path) with args, in workdir when it is not empty, with TERM=xterm and the
  // extra "NAME=value" entries of env set. False when the pty or the process cannot be made; a
  // program that cannot be executed exits with status 127.
  bool StartProgram(const std::string& program, const std::vector<std::string>& args, const std::string& workdir = "",
                    const std::vector<std::string>& env = {});
  // Runs body in a forked copy of this process, which ends with body's result as its exit status.
  // The child's memory is its own: hand results back through its exit status, its output, or a
  // SharedBlock (shared_block.h). Test assertions inside body are not seen by the test.
  bool StartFunction(const std::function<int()>& body);

  // Writes bytes to the child's standard input as keys typed on the terminal (e.g. "\x1b[A" for Up).
  void SendKeys(std::string_view bytes);
  // Reads and shows whatever the child writes within timeoutMs (0: only what is already there).
  void Pump(int timeoutMs);
  // Shows bytes as if the child had written them: for tests that make terminal output in-process.
  void Feed(std::string_view bytes);
  // Pumps until condition() holds; false when timeoutMs passed first.
  bool WaitFor(const std::function<bool()>& condition, int timeoutMs);
  // Waits until text (UTF-8) appears on one row of the screen.
  bool WaitForText(std::string_view text, int timeoutMs);
  // Waits until the child has ended and everything it wrote has been shown; false on timeout.
  bool WaitForExit(int timeoutMs);
  // Waits until the child has been stopped (by SIGSTOP or another stopping signal), showing what
  // it wrote meanwhile; false on timeout or when it ended instead.
  bool WaitForStop(int timeoutMs);
  // Whether the child has ended, and its exit status (128 + signal number when a signal ended it;
  // -1 while it runs).
  bool Exited() const { return exited_; }
  int ExitStatus() const { return status_; }
  pid_t ChildPid() const { return pid_; }

  // Closes the terminal's master side, as a terminal that goes away does: the child's terminal
  // hangs up (SIGHUP, and the end of its input). Nothing more is read or shown afterwards.
  void HangUp();
  // Changes the terminal's size; the child receives SIGWINCH.
  void Resize(int rows, int columns);
  int Rows() const { return rows_; }
  int Columns() const { return columns_; }

  // The cell at column x, row y; a default cell for a position outside the screen.
  VtermCell Cell(int x, int y) const;
  // Row y as UTF-8 text of Columns() cells, unwritten cells as blanks, each character with its
  // combining marks (a wide character's two cells give it once).
  std::string RowText(int y) const;
  // Every row's RowText, each followed by "\n".
  std::string ScreenText() const;
  // The cursor position.
  int CursorX() const;
  int CursorY() const;
  // The pen: the colours and attributes the next character written would get (ch is 0).
  VtermCell Pen() const;
  // Terminal modes the child set: cursor shown (DECTCEM), alternate screen.
  bool CursorVisible() const { return cursorVisible_; }
  bool AltScreen() const { return altScreen_; }

  // Every byte the child wrote so far, exactly as written.
  const std::string& Output() const { return output_; }
  // The pty's settings at the start, and now (also after the child has ended); false on failure.
  const termios& InitialSettings() const { return initialSettings_; }
  bool CurrentSettings(termios* settings) const;

 private:
  bool OpenTerminal();
  void Reap(bool block);
  // Records how the child ended from a waitpid status.
  void Ended(int raw);

  int rows_;
  int columns_;
  VTerm* vterm_ = nullptr;
  VTermScreen* screen_ = nullptr;
  int master_ = -1;
  pid_t pid_ = -1;
  bool exited_ = false;
  bool outputEnded_ = false;
  int status_ = -1;
  bool haveInitialSettings_ = false;
  termios initialSettings_{};
  bool cursorVisible_ = true;
  bool altScreen_ = false;
  std::string output_;

  friend struct VtermSessionCallbacks;
};

// Appends the UTF-8 bytes of a Unicode code point (as the emulator's cells hold them).
void AppendUtf8(std::string& out, std::uint32_t cp);

// Whether two termios records hold the same modes: the four flag words and the control characters.
bool SameTerminalModes(const termios& a, const termios& b);

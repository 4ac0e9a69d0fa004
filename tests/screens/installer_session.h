// The full-screen installer on a pseudo-terminal in a scratch working directory: keys as a terminal
// sends them, a package archive, and helpers that read the screen the way a person looks at it.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tests/harness/archive_fixture.h"
#include "tests/harness/key_bytes.h"
#include "tests/harness/temp_dir.h"
#include "tests/harness/vterm_session.h"

// Generous, for a loaded machine: every wait ends as soon as its condition holds.
inline constexpr int kDeadlineMs = 10000;

// Attribute bytes as the screens use them.
inline constexpr std::uint8_t kNormal = 0x07;
inline constexpr std::uint8_t kDarkGrey = 0x08;
inline constexpr std::uint8_t kSelected = 0x1F;  // white on blue

// The cells of `row` from `column` on, `count` of them, as UTF-8 (unwritten cells as blanks; a wide
// character once, with its two cells; each character with its combining marks).
std::string CellText(const VtermSession& term, int column, int row, int count);

// How many times part occurs in text (overlapping occurrences counted).
std::size_t Occurrences(const std::string& text, const std::string& part);

// Every cell as a person sees it, row by row: the character (a blank for an empty cell) and its
// colours (only the background for a blank).
using Picture = std::vector<std::pair<std::uint32_t, std::uint8_t>>;
Picture ScreenPicture(const VtermSession& term);

// What a terminal that takes bytes as code page 437 shows for the bytes the program wrote: the
// output with every byte above 127 turned into UTF-8, shown on a fresh emulator of that size.
std::unique_ptr<VtermSession> Cp437View(const VtermSession& term);

// Whether every cursor placement in the program's output lies on its rows x columns screen; the
// first one that does not goes to `offending`.
bool PlacementsOnScreen(const VtermSession& term, std::string* offending);

class InstallerScreenTest : public ::testing::Test {
 protected:
  // The archive and a short whatsnew.txt are in place before each test.
  void SetUp() override;

  // Starts `install` with no arguments in the working directory on a rows x columns terminal and
  // waits for the codepage question. A non-empty setup is run by a shell on the terminal first
  // (e.g. stty), which then becomes the program.
  void Start(int rows = 25, int columns = 80, std::string_view setup = "");
  // Start(), then the answer, then waits for the main menu.
  void StartAndAnswer(char answer, int rows = 25, int columns = 80);
  // Starts `install` with standard input read from a file holding `input` (the terminal stays its
  // screen); once the file is read, the keyboard has reached the end of its input.
  void StartWithInput(std::string_view input, int rows = 25, int columns = 80);

  void Send(std::string_view bytes) { term->SendKeys(bytes); }
  // Sends a lone ESC, which the program takes as ESC once nothing follows it for kSequenceGapMs.
  void SendEsc() { term->SendKeys(keys::kEsc); }

  // CellText of the program's terminal.
  std::string Text(int column, int row, int count) const { return CellText(*term, column, row, count); }
  // Waits until the cells from (column, row) show text.
  bool WaitText(int column, int row, std::string_view text);
  // Waits until the `cells` cells from (column, row) show text: for text with wide characters or
  // combining marks, where characters and cells differ.
  bool WaitCells(int column, int row, int cells, std::string_view text);
  // Waits until the text cursor stands at (column, row).
  bool WaitCursor(int column, int row);
  // Waits until the program has ended; fails the test when it does not within the deadline.
  void WaitExit();
  // The main menu's highlighted item (1-4), 0 when none or several are.
  int SelectedItem() const;
  // Sends bytes and waits until the main menu has been drawn again after them.
  void MenuKey(std::string_view bytes);
  // The terminal's settings equal those it had before the program started.
  bool SettingsRestored() const;

  // A root directory for the form: absolute below the working directory when that path has at
  // most 34 characters, else relative to it (which the form makes absolute once stored).
  std::string RootText(std::string_view name) const;
  // The absolute directory a root text stands for.
  std::string RootPath(std::string_view rootText) const;

  TempDir work;
  std::unique_ptr<VtermSession> term;
  // Extra "NAME=value" environment entries for the program, set before Start...() (the fault shim).
  std::vector<std::string> programEnv;
  // Set before Start() or StartAndAnswer(): where the tests run as root, the program runs as uid and
  // gid 65534, so that mode bits bind it as they bind an operator; else it runs as the tests' user.
  bool asOtherUser = false;

 private:
  // Starts the program directly, or as the end of a shell script when there is one.
  void Launch(int rows, int columns, std::string_view script);
};

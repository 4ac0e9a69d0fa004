// The full-screen installer on a pseudo-terminal in a scratch working directory.
#include "tests/screens/installer_session.h"

#include <grp.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "support/cp437.h"
#include "tests/harness/run_program.h"

namespace {

// The other user's uid and gid.
constexpr unsigned kOtherId = 65534;

// What the screen shows between two key reads of the main menu: its last item, drawn last.
constexpr std::string_view kLastMenuItem = "ABORT INSTALLATION";

}  // namespace

// Returns the row's characters as UTF-8, so the string can be longer in bytes, or shorter in
// characters, than `count`: a wide character fills two cells but is added once, and combining
// marks follow their base character.
std::string CellText(const VtermSession& term, int column, int row, int count) {
  std::string text;
  for (int x = column; x < column + count; ++x) {
    const VtermCell cell = term.Cell(x, row);
    if (cell.ch == 0xFFFFFFFFu) continue;  // the right half of a wide character
    // A cell holding 0 reads as a space, so expected texts can simply be padded with spaces to the
    // full width.
    AppendUtf8(text, cell.ch == 0 ? ' ' : cell.ch);
    for (const std::uint32_t mark : cell.marks) {
      if (mark != 0) AppendUtf8(text, mark);
    }
  }
  return text;
}

// The search resumes one byte after each hit, so overlapping matches count too: "aa" occurs twice
// in "aaa".
std::size_t Occurrences(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

Picture ScreenPicture(const VtermSession& term) {
  Picture cells;
  for (int y = 1; y <= term.Rows(); ++y) {
    for (int x = 1; x <= term.Columns(); ++x) {
      const VtermCell cell = term.Cell(x, y);
      // Blank cells are reduced to a space and their background, so two pictures don't differ over
      // a foreground colour nobody can see.
      cells.emplace_back(cell.Blank() ? ' ' : cell.ch, cell.Blank() ? cell.bg << 4 : cell.Attr());
    }
  }
  return cells;
}

// Replays all output so far into a new terminal of the same size. The result is a snapshot: what
// the program writes later needs another call.
std::unique_ptr<VtermSession> Cp437View(const VtermSession& term) {
  std::string utf8;
  for (const char ch : term.Output()) {
    const auto byte = static_cast<std::uint8_t>(ch);
    // Terminal sequences are plain ASCII: only characters are above 127.
    if (byte < 0x80) {
      utf8.push_back(ch);
    } else {
      utf8 += Cp437ToUtf8(byte).View();
    }
  }
  auto view = std::make_unique<VtermSession>(term.Rows(), term.Columns());
  view->Feed(utf8);
  return view;
}

// Checks the row;column form of the cursor placement against the terminal's size; other sequences
// are passed over. A terminal clamps such a position to its edge, so the screen alone would not
// show the mistake: on 24 rows, ESC[25;1H fails here.
bool PlacementsOnScreen(const VtermSession& term, std::string* offending) {
  const std::string& output = term.Output();
  for (std::size_t at = output.find("\x1b["); at != std::string::npos; at = output.find("\x1b[", at + 2)) {
    int row = 0, column = 0;
    char final = 0;
    if (std::sscanf(output.c_str() + at, "\x1b[%d;%d%c", &row, &column, &final) == 3 && final == 'H' &&
        (row > term.Rows() || column > term.Columns())) {
      *offending = output.substr(at + 1, 10);
      return false;
    }
  }
  return true;
}

void InstallerScreenTest::SetUp() {
  WriteTestArchive(work / "install_data.tav", ReleasePackage());
  WriteFileOrFail(work / "whatsnew.txt", "What is new\n");
}

// `asOtherUser` takes effect only when the tests run as root, since only root can change to
// another user; otherwise the program starts as the current one.
void InstallerScreenTest::Launch(int rows, int columns, std::string_view script) {
  term = std::make_unique<VtermSession>(rows, columns);
  if (asOtherUser && ::geteuid() == 0) {
    ASSERT_TRUE(script.empty()) << "another user's program is started directly";
    const std::string program = ReachableCopy(InstallBinary());  // the build tree may be closed to him
    ASSERT_FALSE(program.empty());
    const std::string dir = work.Path();
    // The order matters: the groups and the gid must change while the process is still root,
    // because after setuid it may no longer do either.
    ASSERT_TRUE(term->StartFunction([&] {
      // The child on the terminal becomes the other user and then the program.
      if (::chdir(dir.c_str()) != 0 || ::setgroups(0, nullptr) != 0 || ::setgid(kOtherId) != 0 ||
          ::setuid(kOtherId) != 0) {
        return 126;
      }
      ::setenv("TERM", "xterm", 1);
      // putenv keeps the pointer instead of copying, so the strings must stay alive until execl;
      // those of `programEnv` do.
      for (const std::string& entry : programEnv) ::putenv(const_cast<char*>(entry.c_str()));
      ::execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
      return 127;
    }));
  } else if (script.empty()) {
    ASSERT_TRUE(term->StartProgram(InstallBinary(), {}, work.Path(), programEnv));
  } else {
    // The shell's $0 is the program, so the script can end with: exec "$0".
    ASSERT_TRUE(term->StartProgram("/bin/sh", {"-c", std::string(script), InstallBinary()}, work.Path(), programEnv));
  }
}

// `setup` runs in the shell first, and the exec then keeps the same process, so the exit status is
// the program's own. Joined by ";", the program starts even if `setup` fails.
void InstallerScreenTest::Start(int rows, int columns, std::string_view setup) {
  ASSERT_NO_FATAL_FAILURE(Launch(rows, columns, setup.empty() ? "" : std::string(setup) + "; exec \"$0\""));
  ASSERT_TRUE(term->WaitForText("Enter selection:", kDeadlineMs)) << term->ScreenText();
}

void InstallerScreenTest::StartAndAnswer(char answer, int rows, int columns) {
  ASSERT_NO_FATAL_FAILURE(Start(rows, columns));
  Send(std::string(1, answer));
  ASSERT_TRUE(term->WaitFor([&] { return term->Output().find(kLastMenuItem) != std::string::npos; }, kDeadlineMs))
      << term->ScreenText();
}

// Only standard input comes from the file; output still goes to the terminal. It doesn't wait for
// any prompt, as the program may already be ending.
void InstallerScreenTest::StartWithInput(std::string_view input, int rows, int columns) {
  WriteFileOrFail(work / "keys.in", input);
  ASSERT_NO_FATAL_FAILURE(Launch(rows, columns, "exec \"$0\" < keys.in"));
}

bool InstallerScreenTest::WaitText(int column, int row, std::string_view text) {
  // Counted in characters, not bytes: the text may hold UTF-8 line and block characters.
  int count = 0;
  // UTF-8 continuation bytes (10xxxxxx) are not counted, so a three-byte check mark counts as one.
  // This equals the cells only for characters one cell wide; other texts need WaitCells with an
  // explicit width.
  for (const char ch : text) count += (static_cast<unsigned char>(ch) & 0xC0) != 0x80 ? 1 : 0;
  return WaitCells(column, row, count, text);
}

bool InstallerScreenTest::WaitCells(int column, int row, int cells, std::string_view text) {
  return term->WaitFor([&] { return Text(column, row, cells) == text; }, kDeadlineMs);
}

bool InstallerScreenTest::WaitCursor(int column, int row) {
  return term->WaitFor([&] { return term->CursorX() == column && term->CursorY() == row; }, kDeadlineMs);
}

void InstallerScreenTest::WaitExit() {
  ASSERT_TRUE(term->WaitForExit(kDeadlineMs)) << "the program has not ended:\n" << term->ScreenText();
}

// Looks at one cell of each item, on rows 17 to 20. Returns 0 when no item or more than one is
// highlighted, or a colour is neither of the two expected, as in a half-drawn menu.
int InstallerScreenTest::SelectedItem() const {
  int selected = 0;
  for (int item = 1; item <= 4; ++item) {
    const std::uint8_t attr = term->Cell(25, 16 + item).Attr();
    if (attr == kSelected) {
      if (selected != 0) return 0;
      selected = item;
    } else if (attr != kNormal) {
      return 0;
    }
  }
  return selected;
}

void InstallerScreenTest::MenuKey(std::string_view bytes) {
  // Taken before sending, so that a quick redraw isn't missed and the earlier drawing of the menu
  // doesn't count as the new one.
  const std::size_t before = term->Output().size();
  Send(bytes);
  ASSERT_TRUE(
      term->WaitFor([&] { return term->Output().find(kLastMenuItem, before) != std::string::npos; }, kDeadlineMs))
      << "the menu was not drawn again";
}

bool InstallerScreenTest::SettingsRestored() const {
  termios now{};
  return term->CurrentSettings(&now) && SameTerminalModes(term->InitialSettings(), now);
}

// With 34 characters, the closing line takes 32 + 34 + 1 for the slash + 11 = 78 of 80 columns. A
// longer path falls back to the bare name, which the program resolves against its working
// directory.
std::string InstallerScreenTest::RootText(std::string_view name) const {
  const std::string absolute = work / name;
  // Short enough for the form, and for the closing text's first line to fit one row.
  return absolute.size() <= 34 ? absolute : std::string(name);
}

// Turns what was typed into the form into the path to look at on disk; a relative root lies below
// `work`, where the program was started.
std::string InstallerScreenTest::RootPath(std::string_view rootText) const {
  return rootText.starts_with('/') ? std::string(rootText) : work / rootText;
}

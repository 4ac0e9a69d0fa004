// The terminal comes back as it was, however the program ends: the settings it found, the default
// colours, a scrolling region of the whole screen, and the size it had.
#include <string>

#include "tests/screens/installer_session.h"

namespace {

using TerminalRestoreTest = InstallerScreenTest;

// Whether the whole screen scrolls: a line fed at the bottom row moves every row up by one.
bool WholeScreenScrolls(VtermSession& term) {
  const int rows = term.Rows();
  term.Feed("\x1b[1;1Hfirst row\x1b[" + std::to_string(rows) + ";1Hlast row\n");
  return term.RowText(1).find("first row") == std::string::npos && term.RowText(rows - 1).starts_with("last row") &&
         term.RowText(rows).find_first_not_of(' ') == std::string::npos;
}

// A terminal larger than the 160 x 60 the screens use: the program draws in its top-left part and
// leaves the whole terminal scrolling, and asks for the terminal's own size, not the cut one.
TEST_F(TerminalRestoreTest, ALargeTerminalScrollsAllItsRowsAfterwards) {
  ASSERT_NO_FATAL_FAILURE(StartAndAnswer('1', 70, 200));
  SendEsc();
  ASSERT_NO_FATAL_FAILURE(WaitExit());
  EXPECT_EQ(term->ExitStatus(), 0);
  EXPECT_TRUE(SettingsRestored());
  const std::string& output = term->Output();
  EXPECT_NE(output.find("\x1b[8;70;200t"), std::string::npos);
  EXPECT_EQ(output.find("\x1b[8;60;160t"), std::string::npos);
  EXPECT_TRUE(WholeScreenScrolls(*term)) << term->ScreenText();
}

}  // namespace

// Terminals near and below the 80 x 25 the screens are laid out for: at 80 x 24 every screen works
// with its bottom line on row 24, at 80 x 23 without the header's frame line; anything smaller is
// refused with one line, before the terminal is touched.
#include <string>

#include "support/version.h"
#include "tests/harness/run_program.h"
#include "tests/screens/installer_session.h"

namespace {

using SmallScreenTest = InstallerScreenTest;

TEST_F(SmallScreenTest, BelowEightyByTwentyThreeTheInstallerSaysSoAndLeavesTheTerminalAlone) {
  const struct { int rows, columns; } sizes[] = {{20, 60}, {25, 79}, {22, 80}, {5, 20}, {70, 40}};
  for (const auto& size : sizes) {
    const std::string found = std::to_string(size.columns) + "x" + std::to_string(size.rows);
    SCOPED_TRACE(found);
    term = std::make_unique<VtermSession>(size.rows, size.columns);
    ASSERT_TRUE(term->StartProgram(InstallBinary(), {}, work.Path()));
    ASSERT_NO_FATAL_FAILURE(WaitExit());
    EXPECT_EQ(term->ExitStatus(), 1);
    // One line (the terminal, still in its own mode, ends it with CR LF), and not one escape byte.
    EXPECT_EQ(term->Output(), "The installer needs a terminal of at least 80x23; this one is " + found +
                                  ". Use \"install auto <root>\" instead.\r\n");
    EXPECT_TRUE(SettingsRestored());
  }
}

// The frame line as a UTF-8 terminal shows it: character 192, 77 characters 196, character 217.
std::string FrameLine() {
  std::string line = "\u2514";
  for (int i = 0; i < 77; ++i) line += "\u2500";
  return line + "\u2518";
}

// At 80 x 24 the bottom line (the header's frame line, the viewer's status bar) is drawn on row 24,
// in place of the blank row above it; everything else is where it is on 80 x 25, and nothing is
// drawn below row 24 or scrolls the screen.
TEST_F(SmallScreenTest, AtEightyByTwentyFourEveryScreenWorksWithItsBottomLineOnRowTwentyFour) {
  std::string document;
  for (int i = 1; i <= 30; ++i) document += "doc line " + std::to_string(i) + "\n";
  WriteFileOrFail(work / "whatsnew.txt", document);
  ASSERT_NO_FATAL_FAILURE(StartAndAnswer('2', 24, 80));
  const std::string title =
      std::string(15, ' ').append("Tavrin BBS Installation Utility Version " INSTALLER_VERSION_TEXT);
  EXPECT_EQ(Text(1, 13, 63), title);
  EXPECT_EQ(Text(25, 20, 31), "     %  ABORT INSTALLATION     ");
  EXPECT_EQ(Text(20, 23, 42), "Arrow keys move  Enter selects  ESC leaves") << "the header's notice on row 23";
  EXPECT_EQ(Text(1, 24, 80), FrameLine() + " ");
  EXPECT_EQ(term->Cell(40, 24).Attr(), kDarkGrey);
  const std::string logoRow = term->RowText(2);
  EXPECT_EQ(SelectedItem(), 2);

  // The viewer: text rows 11-23, the status bar with name, percentage and bar on row 24.
  Send(keys::kEnter);
  ASSERT_TRUE(WaitText(1, 11, "doc line 1 ")) << term->ScreenText();
  EXPECT_TRUE(WaitText(1, 23, "doc line 13 "));
  EXPECT_TRUE(WaitText(1, 24, "\u2584 whatsnew.txt \u2584")) << term->ScreenText();
  EXPECT_TRUE(WaitText(53, 24, " [  6%] "));  // the top line 1 of 18
  EXPECT_EQ(Text(64, 24, 14), " [" + Repeat("\u2591", 10) + "] ");
  Send(keys::kEnd);
  EXPECT_TRUE(WaitText(53, 24, " [100%] "));
  EXPECT_TRUE(WaitText(64, 24, " [\u2593\u2591\u2592\u2593\u2588\u2591\u2592\u2593\u2588\u2588] "));
  EXPECT_TRUE(WaitText(1, 23, "doc line 30 "));
  SendEsc();
  ASSERT_TRUE(WaitText(25, 20, "     %  ABORT INSTALLATION     "));
  EXPECT_EQ(Text(1, 24, 80), FrameLine() + " ");

  // The form with its button line on row 23, the frame line below it.
  ASSERT_NO_FATAL_FAILURE(MenuKey(keys::kUp));
  Send(keys::kEnter);
  ASSERT_TRUE(WaitText(13, 13, "Enter the directories where Tavrin should be installed:")) << term->ScreenText();
  EXPECT_TRUE(WaitText(19, 23, "Press [F2] to begin install or [ESC] to Quit"));
  ASSERT_TRUE(WaitCursor(38, 15));
  EXPECT_EQ(Text(1, 24, 80), FrameLine() + " ");
  SendEsc();
  ASSERT_TRUE(WaitText(25, 20, "     %  ABORT INSTALLATION     "));
  EXPECT_EQ(term->RowText(2), logoRow) << "nothing scrolled";

  SendEsc();
  ASSERT_NO_FATAL_FAILURE(WaitExit());
  EXPECT_EQ(term->ExitStatus(), 0);
  EXPECT_TRUE(SettingsRestored());
  std::string offending;
  EXPECT_TRUE(PlacementsOnScreen(*term, &offending)) << offending;
}

// At 80 x 23 (an 80 x 24 window less a multiplexer's status line) the header's frame line gives way:
// the notice and the form's buttons keep row 23, the work area is rows 13-23, and the viewer shows
// 12 text rows (11-22) with its status bar on row 23, paging by 11 lines.
TEST_F(SmallScreenTest, AtEightyByTwentyThreeEveryScreenWorksWithoutTheFrameLine) {
  std::string document;
  for (int i = 1; i <= 30; ++i) document += "doc line " + std::to_string(i) + "\n";
  WriteFileOrFail(work / "whatsnew.txt", document);
  ASSERT_NO_FATAL_FAILURE(StartAndAnswer('2', 23, 80));
  EXPECT_EQ(Text(25, 20, 31), "     %  ABORT INSTALLATION     ");
  EXPECT_EQ(Text(20, 23, 42), "Arrow keys move  Enter selects  ESC leaves") << "the header's notice on row 23";
  const std::string logoRow = term->RowText(2);
  EXPECT_EQ(SelectedItem(), 2);

  Send(keys::kEnter);
  ASSERT_TRUE(WaitText(1, 11, "doc line 1 ")) << term->ScreenText();
  EXPECT_TRUE(WaitText(1, 22, "doc line 12 "));
  EXPECT_TRUE(WaitText(1, 23, "\u2584 whatsnew.txt \u2584")) << term->ScreenText();
  EXPECT_TRUE(WaitText(53, 23, " [  5%] "));  // the top line 1 of 19
  Send(keys::kPgDn);
  EXPECT_TRUE(WaitText(1, 11, "doc line 12 ")) << "a page step of 11 keeps one line in view";
  Send(keys::kEnd);
  EXPECT_TRUE(WaitText(53, 23, " [100%] "));
  EXPECT_TRUE(WaitText(1, 22, "doc line 30 "));
  SendEsc();
  ASSERT_TRUE(WaitText(25, 20, "     %  ABORT INSTALLATION     "));

  ASSERT_NO_FATAL_FAILURE(MenuKey(keys::kUp));
  Send(keys::kEnter);
  ASSERT_TRUE(WaitText(13, 13, "Enter the directories where Tavrin should be installed:")) << term->ScreenText();
  EXPECT_TRUE(WaitText(19, 23, "Press [F2] to begin install or [ESC] to Quit"));
  ASSERT_TRUE(WaitCursor(38, 15));
  SendEsc();
  ASSERT_TRUE(WaitText(25, 20, "     %  ABORT INSTALLATION     "));
  EXPECT_EQ(term->RowText(2), logoRow) << "nothing scrolled";

  SendEsc();
  ASSERT_NO_FATAL_FAILURE(WaitExit());
  EXPECT_EQ(term->ExitStatus(), 0);
  EXPECT_TRUE(SettingsRestored());
  std::string offending;
  EXPECT_TRUE(PlacementsOnScreen(*term, &offending)) << offending;
}

}  // namespace

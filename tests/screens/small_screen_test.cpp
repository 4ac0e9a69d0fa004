// Terminals near and below the 80 x 25 the screens are laid out for: at 80 x 24 every screen works
// without row 25; anything smaller is refused with one line, before the terminal is touched.
#include <string>

#include "support/version.h"
#include "tests/harness/run_program.h"
#include "tests/screens/installer_session.h"

namespace {

using SmallScreenTest = InstallerScreenTest;

TEST_F(SmallScreenTest, BelowEightyByTwentyFourTheInstallerSaysSoAndLeavesTheTerminalAlone) {
  const struct { int rows, columns; } sizes[] = {{20, 60}, {25, 79}, {23, 80}, {5, 20}, {70, 40}};
  for (const auto& size : sizes) {
    const std::string found = std::to_string(size.columns) + "x" + std::to_string(size.rows);
    SCOPED_TRACE(found);
    term = std::make_unique<VtermSession>(size.rows, size.columns);
    ASSERT_TRUE(term->StartProgram(InstallBinary(), {}, work.Path()));
    ASSERT_NO_FATAL_FAILURE(WaitExit());
    EXPECT_EQ(term->ExitStatus(), 1);
    // One line (the terminal, still in its own mode, ends it with CR LF), and not one escape byte.
    EXPECT_EQ(term->Output(), "The installer needs a terminal of at least 80x24; this one is " + found +
                                  ". Use \"install auto <root>\" instead.\r\n");
    EXPECT_TRUE(SettingsRestored());
  }
}

// At 80 x 24 the frame line and the viewer's status bar of row 25 are gone; everything else is
// where it is on 80 x 25, and nothing is drawn below row 24 or scrolls the screen.
TEST_F(SmallScreenTest, AtEightyByTwentyFourEveryScreenWorksWithoutRowTwentyFive) {
  std::string document;
  for (int i = 1; i <= 30; ++i) document += "doc line " + std::to_string(i) + "\n";
  WriteFileOrFail(work / "whatsnew.txt", document);
  ASSERT_NO_FATAL_FAILURE(StartAndAnswer('2', 24, 80));
  const std::string title =
      std::string(15, ' ').append("Tavrin BBS Installation Utility Version " INSTALLER_VERSION_TEXT);
  EXPECT_EQ(Text(1, 13, 63), title);
  EXPECT_EQ(Text(25, 20, 31), "     %  ABORT INSTALLATION     ");
  EXPECT_FALSE(term->Cell(20, 23).Blank()) << "the header's notice on row 23";
  const std::string logoRow = term->RowText(2);
  EXPECT_EQ(SelectedItem(), 2);

  // The viewer: text rows 11-23, row 24 blank.
  Send(keys::kEnter);
  ASSERT_TRUE(WaitText(1, 11, "doc line 1 ")) << term->ScreenText();
  EXPECT_TRUE(WaitText(1, 23, "doc line 13 "));
  EXPECT_EQ(Text(1, 24, 80), std::string(80, ' '));
  SendEsc();
  ASSERT_TRUE(WaitText(25, 20, "     %  ABORT INSTALLATION     "));

  // The form with its button line on row 23.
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

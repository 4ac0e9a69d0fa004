// A terminal smaller than the 80 x 25 the screens are laid out for: each screen shows what fits,
// nothing meant for a row or column beyond the edge lands on the edge, and the program ends well.
#include <string>

#include "support/version.h"
#include "tests/screens/installer_session.h"

namespace {

constexpr int kRows = 20;
constexpr int kColumns = 60;

std::string Padded(std::string_view text) {
  std::string out(text.substr(0, kColumns));
  out.resize(kColumns, ' ');
  return out;
}

using SmallScreenTest = InstallerScreenTest;

TEST_F(SmallScreenTest, EveryScreenShowsWhatFits) {
  std::string document;
  for (int i = 1; i <= 30; ++i) document += "doc line " + std::to_string(i) + "\n";
  WriteFileOrFail(work / "whatsnew.txt", document);
  ASSERT_NO_FATAL_FAILURE(StartAndAnswer('2', kRows, kColumns));
  EXPECT_EQ(Text(1, 13, kColumns), Padded(std::string(15, ' ') + "Tavrin BBS Installation Utility Version " INSTALLER_VERSION_TEXT));
  // Row 20 holds the last menu item; neither the notice of row 23 nor the frame line of row 25.
  EXPECT_EQ(Text(1, 20, kColumns), Padded(std::string(24, ' ') + "     %  ABORT INSTALLATION     "));
  EXPECT_EQ(SelectedItem(), 2);

  // The viewer's text rows 11-20 are on the screen; its status bar on row 25 is not.
  Send(keys::kEnter);
  ASSERT_TRUE(WaitText(1, 11, Padded("doc line 1"))) << term->ScreenText();
  EXPECT_TRUE(WaitText(1, 20, Padded("doc line 10")));
  Send(keys::kDown);
  ASSERT_TRUE(WaitText(1, 11, Padded("doc line 2")));
  EXPECT_TRUE(WaitText(1, 20, Padded("doc line 11")));
  SendEsc();
  ASSERT_TRUE(WaitText(1, 20, Padded(std::string(24, ' ') + "     %  ABORT INSTALLATION     ")));

  // The form's fields are cut at the right edge; its button line on row 23 is not drawn.
  ASSERT_NO_FATAL_FAILURE(MenuKey(keys::kUp));
  Send(keys::kEnter);
  ASSERT_TRUE(WaitText(13, 13, "Enter the directories where Tavrin shou")) << term->ScreenText();
  ASSERT_TRUE(WaitCursor(38, 15));
  Send("x");
  ASSERT_TRUE(WaitCursor(39, 15));
  EXPECT_EQ(Text(30, 15, 31), "/tavrin/x" + std::string(22, ' '));
  EXPECT_EQ(term->Cell(60, 15).Attr(), kSelected);
  EXPECT_EQ(Text(1, 20, kColumns), std::string(kColumns, ' '));
  SendEsc();
  ASSERT_TRUE(WaitText(1, 20, Padded(std::string(24, ' ') + "     %  ABORT INSTALLATION     ")));

  SendEsc();
  ASSERT_NO_FATAL_FAILURE(WaitExit());
  EXPECT_EQ(term->ExitStatus(), 0);
  EXPECT_TRUE(SettingsRestored());
  std::string offending;
  EXPECT_TRUE(PlacementsOnScreen(*term, &offending)) << offending;
}

}  // namespace

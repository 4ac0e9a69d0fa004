// The main menu: moving the selection, its bounds, and leaving with the terminal as it was.
#include <string>

#include "tests/screens/installer_session.h"

namespace {

using MainMenuTest = InstallerScreenTest;

TEST_F(MainMenuTest, ArrowsMoveTheSelectionWithoutWrapping) {
  ASSERT_NO_FATAL_FAILURE(StartAndAnswer('2'));
  const char* const items[] = {
      "     %  INSTALL TAVRIN BBS     ",
      "     %  READ WHATS NEW         ",
      "     %  UPGRADE INFORMATION    ",
      "     %  ABORT INSTALLATION     ",
  };
  for (int item = 1; item <= 4; ++item) EXPECT_EQ(Text(25, 16 + item, 31), items[item - 1]);
  EXPECT_EQ(SelectedItem(), 2) << "the selection starts on the second item";

  // Each key in turn, and the item selected after it. The plain letters 'H' and 'P' carry the codes
  // of Up and Down, and '<' that of F2; none of them may move anything.
  const struct {
    std::string_view key;
    int selected;
  } steps[] = {
      {keys::kUp, 1},   {keys::kUp, 1},   {"P", 1},          {keys::kDown, 2}, {keys::kDown, 3},
      {keys::kDown, 4}, {keys::kDown, 4}, {"H", 4},          {keys::kLeft, 4}, {keys::kF2, 4},
      {"<", 4},         {keys::kUp, 3},   {keys::kRight, 3}, {"x", 3},         {keys::kHome, 3},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(testing::PrintToString(std::string(step.key)));
    ASSERT_NO_FATAL_FAILURE(MenuKey(step.key));
    EXPECT_EQ(SelectedItem(), step.selected);
  }
}

// ESC and Enter on the last item both leave through the closing wipe with status 0, and the
// terminal gets back the settings it had before the program put it into raw mode.
TEST_F(MainMenuTest, LeavingWipesTheScreenAndRestoresTheTerminal) {
  for (const bool byEsc : {true, false}) {
    SCOPED_TRACE(byEsc ? "ESC" : "Enter on ABORT INSTALLATION");
    ASSERT_NO_FATAL_FAILURE(StartAndAnswer('1'));
    // After the header the screens rest in light grey on black, not in the frame line's dark grey.
    EXPECT_EQ(term->Pen().Attr(), kNormal);
    termios raw{};
    ASSERT_TRUE(term->CurrentSettings(&raw));
    EXPECT_FALSE(SameTerminalModes(raw, term->InitialSettings())) << "the program runs in raw mode";
    EXPECT_EQ(raw.c_lflag & (ICANON | ECHO), 0u);
    if (byEsc) {
      SendEsc();
    } else {
      ASSERT_NO_FATAL_FAILURE(MenuKey(keys::kDown));
      ASSERT_NO_FATAL_FAILURE(MenuKey(keys::kDown));
      Send(keys::kEnter);
    }
    ASSERT_NO_FATAL_FAILURE(WaitExit());
    EXPECT_EQ(term->ExitStatus(), 0);
    EXPECT_TRUE(SettingsRestored());
    // The wipe: the full line closing in, then the last five characters of the shrinking one.
    const std::string wipe = "\xFA-" + std::string(75, '\xC4') + "--\xFA";
    EXPECT_NE(term->Output().find(wipe), std::string::npos);
    EXPECT_NE(term->Output().find(std::string(37, ' ') + "\xFA---\xFA" + std::string(38, ' ')), std::string::npos);
    for (int row = 1; row <= 25; ++row) EXPECT_EQ(Text(1, row, 80), std::string(80, ' ')) << "row " << row;
    // The shell gets the terminal's default colours, and a scrolling region of the whole screen.
    EXPECT_TRUE(term->Output().ends_with("\x1b[8;25;80t\x1b[r\x1b[0m\x1b[2;1H"));
    const VtermCell pen = term->Pen();
    EXPECT_TRUE(pen.Attr() == kNormal && !pen.bold && !pen.blink && !pen.reverse);
  }
}

}  // namespace

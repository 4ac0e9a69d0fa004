// The directory form: editing a field, scrolling a long path, re-rooting, and moving between the
// five fields and the two buttons. Nothing here confirms: every session only quits the form.
#include <algorithm>
#include <string>

#include "tests/screens/installer_session.h"

namespace {

constexpr int kFieldColumn = 30;
constexpr int kFieldWidth = 40;
constexpr int kButtonRow = 23;

std::string Padded(std::string_view text) {
  std::string out(text.substr(0, kFieldWidth));
  out.resize(kFieldWidth, ' ');
  return out;
}

// The cursor's column in a field after a text of `length` characters: past the field's width it
// stays in the last cell.
int CursorAfter(std::size_t length) {
  return kFieldColumn + static_cast<int>(std::min<std::size_t>(length, kFieldWidth - 1));
}

class DirectoryFormTest : public InstallerScreenTest {
 protected:
  // From the menu with the first item selected: opens the form, which starts editing the system
  // directory with its default and the cursor after it.
  void OpenForm() {
    Send(keys::kEnter);
    ASSERT_TRUE(WaitText(13, 13, "Enter the directories where Tavrin should be installed:")) << term->ScreenText();
    ASSERT_TRUE(WaitCursor(38, 15));
    ASSERT_TRUE(WaitPosition(1));
    for (const auto& [row, value] : {std::pair{15, "/tavrin/"},
                                     {16, "/tavrin/data/"},
                                     {17, "/tavrin/themes/"},
                                     {18, "/tavrin/msgs/"},
                                     {19, "/tavrin/logs/"}}) {
      EXPECT_TRUE(WaitText(kFieldColumn, row, Padded(value))) << "defaults on every opening, row " << row;
    }
  }

  // ESC quits the form: the header comes back with the first menu item still selected.
  void QuitForm() {
    SendEsc();
    ASSERT_TRUE(WaitText(16, 13, "Tavrin BBS Installation Utility")) << term->ScreenText();
    ASSERT_TRUE(WaitText(25, 20, "     %  ABORT INSTALLATION     ")) << term->ScreenText();
    EXPECT_EQ(SelectedItem(), 1);
  }

  // The highlighted position: 1-5 for the field being edited (white on blue), 6 and 7 for the
  // buttons; 0 when that is not exactly one of them.
  int Position() const {
    int position = 0;
    for (int row = 15; row <= 19; ++row) {
      if (term->Cell(kFieldColumn, row).Attr() == kSelected) position = position == 0 ? row - 14 : -1;
    }
    if (term->Cell(26, kButtonRow).Attr() == kSelected) position = position == 0 ? 6 : -1;
    if (term->Cell(51, kButtonRow).Attr() == kSelected) position = position == 0 ? 7 : -1;
    return position < 0 ? 0 : position;
  }

  bool WaitPosition(int expected) {
    return term->WaitFor([&] { return Position() == expected; }, kDeadlineMs);
  }
};

// Each case starts from "/tavrin/" with the cursor after it, and ends with the field showing a text
// and the cursor in a column.
TEST_F(DirectoryFormTest, EditsTheFieldWithTheEditingKeys) {
  const struct {
    const char* name;
    std::string keys;
    std::string shown;
    int cursor;
  } cases[] = {
      {"typing", "ab", "/tavrin/ab", 40},
      {"Home", std::string(keys::kHome), "/tavrin/", 30},
      {"Delete at the start", std::string(keys::kHome) + std::string(keys::kDelete), "tavrin/", 30},
      {"Backspace", std::string(keys::kBackspace), "/tavrin", 37},
      {"DEL as Backspace", std::string(keys::kDel), "/tavrin", 37},
      {"Backspace at the start", std::string(keys::kHome) + std::string(keys::kBackspace) + "Z", "Z/tavrin/", 31},
      {"Left at the start", std::string(keys::kHome) + std::string(keys::kLeft) + "Z", "Z/tavrin/", 31},
      {"Delete at the end", std::string(keys::kDelete) + "Z", "/tavrin/Z", 39},
      {"Right at the end", std::string(keys::kRight) + "Z", "/tavrin/Z", 39},
      {"Left and Delete", Repeat(keys::kLeft, 3) + std::string(keys::kDelete), "/tavrn/", 35},
      {"Right and insert", std::string(keys::kHome) + Repeat(keys::kRight, 2) + "Z", "/tZavrin/", 33},
      {"End", std::string(keys::kHome) + std::string(keys::kEnd) + "Z", "/tavrin/Z", 39},
      {"Insert is ignored", std::string(keys::kInsert) + "Z", "/tavrin/Z", 39},
      // Typing stops at 40 characters; Backspace makes room for one more. With the cursor after the
      // 40th character the field shows characters 2-40 and a blank cell under the cursor.
      {"full field", std::string(32, 'a') + "b" + std::string(keys::kBackspace) + "c",
       "tavrin/" + std::string(31, 'a') + "c", 69},
  };
  ASSERT_NO_FATAL_FAILURE(StartAndAnswer('2'));
  ASSERT_NO_FATAL_FAILURE(MenuKey(keys::kUp));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(OpenForm());
    Send(c.keys);
    EXPECT_TRUE(WaitText(kFieldColumn, 15, Padded(c.shown)) && WaitCursor(c.cursor, 15))
        << "field: [" << Text(kFieldColumn, 15, kFieldWidth) << "] cursor " << term->CursorX();
    EXPECT_EQ(term->Cell(kFieldColumn, 15).Attr(), kSelected);
    EXPECT_EQ(term->Cell(kFieldColumn + kFieldWidth - 1, 15).Attr(), kSelected);
    ASSERT_NO_FATAL_FAILURE(QuitForm());
  }
}

// A 50-character data directory (made by moving a long one to a longer root) opens scrolled so
// that the cursor after its end stands in the field's last cell; Home shows its start.
TEST_F(DirectoryFormTest, ScrollsAPathLongerThanTheField) {
  ASSERT_NO_FATAL_FAILURE(StartAndAnswer('2'));
  ASSERT_NO_FATAL_FAILURE(MenuKey(keys::kUp));
  ASSERT_NO_FATAL_FAILURE(OpenForm());
  const std::string tail = "abcdefghijklmnopqrstuvwxyz01234";  // 31 characters
  Send(keys::kDown);
  ASSERT_TRUE(WaitCursor(43, 16));
  Send(Repeat(keys::kBackspace, 5) + tail + std::string(keys::kUp));  // /tavrin/abc...234/
  ASSERT_TRUE(WaitCursor(38, 15));
  Send("012345678" + std::string(keys::kDown));  // the root becomes /tavrin/012345678/
  const std::string path = "/tavrin/012345678/" + tail + "/";
  ASSERT_EQ(path.size(), 50u);
  ASSERT_TRUE(WaitCursor(69, 16)) << term->ScreenText();
  EXPECT_TRUE(WaitText(kFieldColumn, 16, path.substr(11, 39) + " ")) << Text(kFieldColumn, 16, 40);
  Send(keys::kHome);
  ASSERT_TRUE(WaitCursor(30, 16));
  EXPECT_TRUE(WaitText(kFieldColumn, 16, path.substr(0, 40)));
  // Typing is refused while the text is longer than the field allows.
  Send("Z" + std::string(keys::kEnd));
  ASSERT_TRUE(WaitCursor(69, 16));
  EXPECT_TRUE(WaitText(kFieldColumn, 16, path.substr(11, 39) + " ")) << Text(kFieldColumn, 16, 40);
  // Another field shows only the path's first 40 characters.
  Send(keys::kDown);
  ASSERT_TRUE(WaitCursor(kFieldColumn + 25, 17));
  EXPECT_EQ(Text(kFieldColumn, 16, 40), path.substr(0, 40));
  EXPECT_EQ(term->Cell(kFieldColumn, 16).Attr(), 0x0F);
}

// A new root moves the directories that lie under the old one; one pointed elsewhere stays; the
// root typed without a final slash gets one.
TEST_F(DirectoryFormTest, ANewRootMovesTheDirectoriesBelowIt) {
  ASSERT_NO_FATAL_FAILURE(StartAndAnswer('2'));
  ASSERT_NO_FATAL_FAILURE(MenuKey(keys::kUp));
  ASSERT_NO_FATAL_FAILURE(OpenForm());
  const auto expectFields = [&](const char* root, const char* data, const char* theme, const char* msgs,
                                const char* logs) {
    const char* const values[] = {root, data, theme, msgs, logs};
    for (int i = 0; i < 5; ++i) {
      EXPECT_TRUE(WaitText(kFieldColumn, 15 + i, Padded(values[i])))
          << "row " << 15 + i << ": " << Text(kFieldColumn, 15 + i, 40);
    }
  };
  Send(Repeat(keys::kBackspace, 8) + "/opt/bbs" + std::string(keys::kDown));
  ASSERT_TRUE(WaitCursor(44, 16));
  expectFields("/opt/bbs/", "/opt/bbs/data/", "/opt/bbs/themes/", "/opt/bbs/msgs/", "/opt/bbs/logs/");

  // The logs directory pointed elsewhere, then a second new root.
  Send(Repeat(keys::kDown, 3));
  ASSERT_TRUE(WaitCursor(44, 19));
  Send(Repeat(keys::kBackspace, 14) + "/srv/logs/" + std::string(keys::kDown));
  ASSERT_TRUE(WaitPosition(6));
  Send(Repeat(keys::kUp, 5));
  ASSERT_TRUE(WaitCursor(39, 15));
  Send(Repeat(keys::kBackspace, 8) + "b" + std::string(keys::kDown));
  ASSERT_TRUE(WaitCursor(38, 16));
  expectFields("/b/", "/b/data/", "/b/themes/", "/b/msgs/", "/srv/logs/");

  // Leaving the root as it is (also without its slash) changes nothing.
  Send(keys::kUp);
  ASSERT_TRUE(WaitCursor(33, 15));
  Send(std::string(keys::kBackspace) + std::string(keys::kEnter));
  ASSERT_TRUE(WaitCursor(38, 16));
  expectFields("/b/", "/b/data/", "/b/themes/", "/b/msgs/", "/srv/logs/");
  ASSERT_NO_FATAL_FAILURE(QuitForm());
  ASSERT_NO_FATAL_FAILURE(OpenForm());  // the defaults again, not the edits
}

// Up and Down wrap between the first field and the ESC button, Enter walks down to the F2 button,
// PgUp and PgDn restart the same field, and on a button only the listed keys act. The root is a
// scratch directory first, so that nothing could install into the default one.
TEST_F(DirectoryFormTest, MovesBetweenFieldsAndButtons) {
  ASSERT_NO_FATAL_FAILURE(StartAndAnswer('2'));
  ASSERT_NO_FATAL_FAILURE(MenuKey(keys::kUp));
  ASSERT_NO_FATAL_FAILURE(OpenForm());
  Send(Repeat(keys::kBackspace, 8) + RootText("never"));
  ASSERT_TRUE(WaitText(kFieldColumn, 15, Padded(RootText("never"))));
  EXPECT_EQ(Text(19, kButtonRow, 44), "Press [F2] to begin install or [ESC] to Quit");
  EXPECT_EQ(term->Cell(19, kButtonRow).Attr(), kNormal);
  EXPECT_EQ(term->Cell(25, kButtonRow).Attr(), kDarkGrey);
  EXPECT_EQ(term->Cell(26, kButtonRow).Attr(), 0x0F);
  EXPECT_EQ(term->Cell(51, kButtonRow).Attr(), 0x0F);

  // Each key (or keys) in turn and the position after it; the keys after a button's plain letter
  // show that it did nothing ('H' and 'P' carry the codes of Up and Down, '<' that of F2).
  const struct {
    std::string keys;
    int position;
  } steps[] = {
      {std::string(keys::kUp), 7},
      {std::string(keys::kDown), 1},
      {std::string(keys::kEnter), 2},
      {std::string(keys::kEnter), 3},
      {std::string(keys::kDown), 4},
      {std::string(keys::kEnter), 5},
      {std::string(keys::kEnter), 6},
      {std::string(keys::kDown), 7},
      {std::string(keys::kUp), 6},
      {std::string(keys::kUp), 5},
      {std::string(keys::kUp), 4},
      {std::string(keys::kDown), 5},
      {std::string(keys::kDown), 6},
      {"H" + std::string(keys::kDown), 7},
      {"P" + std::string(keys::kUp), 6},
      {"<x" + std::string(keys::kDown), 7},
      {std::string(keys::kPgUp) + std::string(keys::kDown), 1},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(testing::PrintToString(step.keys));
    Send(step.keys);
    ASSERT_TRUE(WaitPosition(step.position)) << "at position " << Position();
  }

  // PgDn and PgUp keep the field (its edit stored) and open its editor again, cursor at the end.
  const std::string data = "Z" + RootText("never") + "/data/";
  Send(keys::kDown);
  ASSERT_TRUE(WaitCursor(CursorAfter(data.size() - 1), 16));
  Send(std::string(keys::kHome) + "Z");
  ASSERT_TRUE(WaitCursor(31, 16));
  for (const std::string_view key : {keys::kPgDn, keys::kPgUp}) {
    Send(key);
    ASSERT_TRUE(WaitCursor(CursorAfter(data.size()), 16));
    EXPECT_EQ(Position(), 2);
    Send(keys::kHome);
    ASSERT_TRUE(WaitCursor(30, 16));
  }

  // Enter on the ESC button quits, like ESC.
  Send(Repeat(keys::kUp, 2));
  ASSERT_TRUE(WaitPosition(7));
  Send(keys::kEnter);
  ASSERT_TRUE(WaitText(16, 13, "Tavrin BBS Installation Utility")) << term->ScreenText();
  ASSERT_TRUE(WaitText(25, 20, "     %  ABORT INSTALLATION     ")) << term->ScreenText();
  EXPECT_EQ(SelectedItem(), 1);
  EXPECT_FALSE(FileExists(RootPath(RootText("never"))));
}

// A directory of its own field that grew too long when the root moved it (41 characters under a
// root of 41): F2 shows it and leaves the form on that field; ESC still quits.
TEST_F(DirectoryFormTest, ADirectoryTooLongForItsFieldIsShownOnItsField) {
  const int rest = 39 - static_cast<int>(work.Path().size());  // the root's last name, for 40 characters
  if (rest < 1) GTEST_SKIP() << "the working directory's name is too long for the case";
  const std::string root = work / std::string(static_cast<std::size_t>(rest), 'r');
  ASSERT_EQ(root.size(), 40u);
  const std::string data = "/" + std::string(39, 'd');
  ASSERT_NO_FATAL_FAILURE(StartAndAnswer('2'));
  ASSERT_NO_FATAL_FAILURE(MenuKey(keys::kUp));
  ASSERT_NO_FATAL_FAILURE(OpenForm());
  Send(Repeat(keys::kBackspace, 8) + "/" + std::string(keys::kDown));  // the root "/" takes data to /data/
  ASSERT_TRUE(WaitCursor(36, 16));
  Send(Repeat(keys::kBackspace, 6) + data + std::string(keys::kUp));
  ASSERT_TRUE(WaitCursor(31, 15));
  Send(std::string(keys::kBackspace) + root + std::string(keys::kF2));

  const std::string moved = root + data + "/";  // 81 characters
  ASSERT_TRUE(WaitText(1, 22, ".." + moved.substr(4))) << term->ScreenText();
  EXPECT_NE(Text(1, 21, 79).find("ERROR: Directory name too long (80 characters at most):"), std::string::npos);
  EXPECT_TRUE(WaitPosition(2)) << "on the data directory's field";
  EXPECT_TRUE(WaitCursor(69, 16));
  EXPECT_EQ(Text(kFieldColumn, 16, 40), moved.substr(moved.size() - 39) + " ");
  ASSERT_NO_FATAL_FAILURE(QuitForm());
  EXPECT_FALSE(FileExists(root));
}

}  // namespace

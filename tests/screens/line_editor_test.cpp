// The line editor with keys from a pipe: what each key does to the text, and that no control
// character ever goes into it.
#include "screens/line_editor.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "screens/screen_state.h"
#include "tests/harness/captured_output.h"
#include "tests/harness/key_bytes.h"
#include "tests/term/input/key_feed.h"

namespace {

constexpr std::string_view kDefault = "/tavrin/";

// Screen and Keyboard on a captured socket and a pipe for one test.
class LineEditorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    screen = std::make_unique<TOutput>(capture.WriterFd());
    keyboard = std::make_unique<TInput>(feed.ReaderFd(), feed.ReaderFd());
    Screen = screen.get();
    Keyboard = keyboard.get();
  }
  void TearDown() override {
    Screen = nullptr;
    Keyboard = nullptr;
  }

  // The text of one edit of the form's first field that the keys end; the key that ended it is
  // in LastKey.
  std::string Edit(std::string_view keys) {
    feed.Write(keys);
    return EditField(30, 15, 40, 40, kDefault);
  }
  // The same from another initial text.
  std::string EditFrom(std::string_view initial, std::string_view keys) {
    feed.Write(keys);
    return EditField(30, 15, 40, 40, initial);
  }

  CapturedOutput capture;
  KeyFeed feed;
  std::unique_ptr<TOutput> screen;
  std::unique_ptr<TInput> keyboard;
};

TEST_F(LineEditorTest, ControlCharactersAreNeverInserted) {
  const struct {
    const char* name;
    std::string keys;  // typed between 'a' and 'b', then Enter
  } cases[] = {
      {"NUL (Ctrl-Space)", std::string(1, '\0')},
      {"Ctrl-A", "\x01"},
      {"Ctrl-C", "\x03"},
      {"Ctrl-G (bell)", "\x07"},
      {"Tab", "\t"},
      {"Ctrl-K", "\x0b"},
      {"Ctrl-L", "\x0c"},
      {"Ctrl-N", "\x0e"},
      {"Ctrl-Q", "\x11"},
      {"Ctrl-Z", "\x1a"},
      {"Ctrl-\\", "\x1c"},
      {"Ctrl-]", "\x1d"},
      {"Ctrl-^", "\x1e"},
      {"Ctrl-_", "\x1f"},
      {"unknown sequence", "\x1b[E"},
      {"Alt+Enter", "\x1b\r"},
      {"Alt+Shift+A",
       "\x1b"
       "A"},
      {"Insert", "\x1b[2~"},
      {"F1", "\x1bOP"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Edit("a" + c.keys + "b\r"), std::string(kDefault) + "ab") << c.name;
    EXPECT_EQ(LastKey, KeyDown) << c.name;
  }
  // Every control character in one run, those that end or edit the field aside (a line feed is
  // Enter).
  std::string all;
  for (int ch = 0; ch < 32; ++ch) {
    if (ch != 8 && ch != 10 && ch != 13 && ch != 19 && ch != 27) all += static_cast<char>(ch);
  }
  EXPECT_EQ(Edit("x" + all + "y\r"), std::string(kDefault) + "xy");
}

TEST_F(LineEditorTest, PrintableCharactersAreInserted) {
  EXPECT_EQ(Edit(" ~\x80\xdb\xff\r"), std::string(kDefault) + " ~\x80\xdb\xff");
}

// Telnet clients and some ssh clients send Enter as CR LF, others as a bare LF: either ends the
// field once, and nothing of it reaches the next one.
TEST_F(LineEditorTest, EnterSentAsCrLfOrLf) {
  for (const std::string& enter : {std::string("\r\n"), std::string("\n"), std::string("\r\0", 2)}) {
    EXPECT_EQ(Edit("cc" + enter), std::string(kDefault) + "cc") << KeyBytes(enter);
    EXPECT_EQ(LastKey, KeyDown);
    EXPECT_EQ(Edit("dd" + enter), std::string(kDefault) + "dd") << KeyBytes(enter);
    EXPECT_EQ(LastKey, KeyDown);
  }
}

TEST_F(LineEditorTest, KeysThatLeaveTheField) {
  const struct {
    std::string keys;
    std::uint8_t lastKey;
  } cases[] = {
      {"\r", KeyDown},          {"\x1b[B", KeyDown}, {"\x1b[A", KeyUp},   {"\x1b[5~", KeyPageUp},
      {"\x1b[6~", KeyPageDown}, {"\x1bOQ", KeyF2},   {"\x13", kKeyCtrlS}, {"\x1b[1;5B", KeyDown},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Edit("q" + c.keys), std::string(kDefault) + "q") << KeyBytes(c.keys);
    EXPECT_EQ(LastKey, c.lastKey) << KeyBytes(c.keys);
  }
}

// In UTF-8 mode (codepage answer 2) a character of several bytes is one character: inserted whole,
// moved over and deleted as one, stored as its bytes; bytes that make no character are not
// inserted, and a key that cuts a character short acts as typed.
TEST_F(LineEditorTest, Utf8CharactersInUtf8Mode) {
  screen->Utf8Mode = true;
  const std::string eAcute = "\xC3\xA9", euro = "\xE2\x82\xAC", grin = "\xF0\x9F\x98\x80";
  const std::string start(kDefault);
  const struct {
    const char* name;
    std::string keys;  // then Enter
    std::string want;
  } cases[] = {
      {"two bytes", eAcute, start + eAcute},
      {"three bytes", euro, start + euro},
      {"four bytes", grin, start + grin},
      {"Backspace takes the whole character", eAcute + keys::kBackspace, start},
      {"Backspace after moving over one", "a" + eAcute + "b" + keys::kLeft + keys::kBackspace, start + "ab"},
      {"Left moves over whole characters", eAcute + euro + keys::kLeft + keys::kLeft + "x",
       start + "x" + eAcute + euro},
      {"Delete takes the whole character", eAcute + euro + keys::kLeft + keys::kLeft + keys::kDelete, start + euro},
      {"a continuation byte alone", "\xA9x", start + "x"},
      {"a first byte cut short by a letter", "\xC3x", start + "x"},
      {"a first byte cut short by an extended key", "\xE2\x82" + keys::kLeft + "x", "/tavrinx/"},
      {"overlong forms", "\xC0\xAF\xE0\x80\xAFx", start + "x"},
      {"a surrogate", "\xED\xA0\x80x", start + "x"},
      {"past U+10FFFF", "\xF4\x90\x80\x80x", start + "x"},
      {"bytes that start nothing", "\xF8\xFF\xFEx", start + "x"},
      {"a C1 control (U+0085)", "\xC2\x85x", start + "x"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(KeyBytes(Edit(c.keys + "\r")), KeyBytes(c.want)) << c.name;
    EXPECT_EQ(LastKey, KeyDown) << c.name;
  }
  // A first byte cut short by Enter: nothing inserted, and the Enter ends the edit.
  EXPECT_EQ(Edit("\xC3\r"), kDefault);
  EXPECT_EQ(LastKey, KeyDown);
  // The 40-byte limit counts bytes: 15 two-byte characters, then no room for a three-byte one, but
  // for two letters.
  EXPECT_EQ(Edit(Repeat(eAcute, 15) + euro + "zzz\r"), std::string(kDefault) + Repeat(eAcute, 15) + "zz");
}

// The field shows a UTF-8 character as its own bytes in one cell, not each byte as a code page 437
// character, and the cursor stands one cell after it.
TEST_F(LineEditorTest, AUtf8CharacterIsShownAsItselfInOneCell) {
  screen->Utf8Mode = true;
  (void)capture.Bytes();
  EXPECT_EQ(Edit("\xC3\xA9\r"), std::string(kDefault) + "\xC3\xA9");
  const std::string shown = capture.Bytes();
  EXPECT_NE(shown.find("/tavrin/\xC3\xA9"), std::string::npos) << testing::PrintToString(shown);
  EXPECT_EQ(shown.find("\xE2\x94\x9C"), std::string::npos) << "byte C3 shown as a code page 437 character";
  EXPECT_TRUE(shown.ends_with("\x1b[15;39H")) << "the cursor after the ninth character";
}

// Wide characters take two cells and combining marks none: the cursor stands in the cell after the
// characters before it, an accent is typed onto the letter before the cursor and moved over and
// deleted with it.
TEST_F(LineEditorTest, TheCursorStandsByCellsInUtf8Mode) {
  screen->Utf8Mode = true;
  const std::string zhong = "\xE4\xB8\xAD", wen = "\xE6\x96\x87", acute = "\xCC\x81", eAcute = "\xC3\xA9";
  const std::string start(kDefault);  // 8 cells
  const struct {
    const char* name;
    std::string initial;
    std::string keys;  // then Enter
    std::string want;
    int cursor;  // the cursor's column before the Enter
  } cases[] = {
      {"wide characters typed", start, zhong + wen, start + zhong + wen, 42},
      {"a combining accent typed", start, "e" + acute, start + "e" + acute, 39},
      {"a precomposed letter", start, eAcute, start + eAcute, 39},
      {"Backspace takes the accent with its letter", start, "e" + acute + keys::kBackspace, start, 38},
      {"Left moves over the letter and its accent", start, "e" + acute + keys::kLeft + "x", start + "xe" + acute, 39},
      {"Delete takes them together", start, "e" + acute + keys::kLeft + keys::kDelete, start, 38},
      {"an accent typed after moving back joins the letter before the cursor", start,
       "ab" + std::string(keys::kLeft) + acute, start + "a" + acute + "b", 39},
      {"an accent at the start has nothing to join: not inserted", start, std::string(keys::kHome) + acute, start, 30},
      {"Right over a wide character moves two cells", zhong + wen, std::string(keys::kHome) + keys::kRight, zhong + wen,
       32},
      {"an accent already in the text stays with its letter", "e" + acute + "f",
       std::string(keys::kHome) + keys::kRight, "e" + acute + "f", 31},
      {"Delete at the start of a wide character", zhong + wen, std::string(keys::kHome) + keys::kDelete, wen, 30},
      // 20 wide characters, 40 cells, longer than typing may make: the window ends at the cursor,
      // which stands in the field's last cell after the 19 characters that fit before it.
      {"a text of wide characters longer than the field", Repeat(zhong, 20), "", Repeat(zhong, 20), 68},
      {"the same from its start", Repeat(zhong, 20), std::string(keys::kHome), Repeat(zhong, 20), 30},
  };
  for (const auto& c : cases) {
    (void)capture.Bytes();
    EXPECT_EQ(KeyBytes(EditFrom(c.initial, c.keys + "\r")), KeyBytes(c.want)) << c.name;
    const std::string shown = capture.Bytes();
    const std::string cursor = "\x1b[15;" + std::to_string(c.cursor) + "H";
    EXPECT_TRUE(shown.ends_with(cursor)) << c.name << ": " << testing::PrintToString(shown.substr(shown.size() - 8));
  }
}

// Which characters a field shows and where its cursor stands, for characters of one or two cells.
TEST(FieldView, WindowAndCursorByCells) {
  const auto widths = [](std::size_t narrow, std::size_t wide, bool wideFirst = false) {
    std::vector<int> w;
    if (wideFirst) w.insert(w.end(), wide, 2);
    w.insert(w.end(), narrow, 1);
    if (!wideFirst) w.insert(w.end(), wide, 2);
    return w;
  };
  const struct {
    const char* name;
    std::vector<int> widths;
    std::size_t p;
    std::size_t width;
    FieldView want;
  } cases[] = {
      {"empty", {}, 1, 40, {1, 0, 0}},
      {"a short text, cursor at its end", widths(8, 0), 9, 40, {1, 8, 8}},
      {"50 characters, cursor at the end: 12-50 in the first 39 cells", widths(50, 0), 51, 40, {12, 39, 39}},
      {"50 characters, cursor at the start: the first 40", widths(50, 0), 1, 40, {1, 40, 0}},
      {"39 characters: the cursor in the last cell", widths(39, 0), 40, 40, {1, 39, 39}},
      {"40 characters: the window moves on by one", widths(40, 0), 41, 40, {2, 39, 39}},
      {"20 wide characters, cursor at the end", widths(0, 20), 21, 40, {2, 19, 38}},
      {"20 wide characters, cursor at the start: all 40 cells", widths(0, 20), 1, 40, {1, 20, 0}},
      {"a wide character that would pass the last cell is left out", widths(39, 1), 1, 40, {1, 39, 0}},
      {"after wide characters the cursor counts their cells", widths(3, 2, true), 3, 40, {1, 5, 4}},
      {"a narrow field", {2, 2, 2}, 4, 5, {2, 2, 4}},
  };
  for (const auto& c : cases) {
    const FieldView view = ViewField(c.widths, c.p, c.width);
    EXPECT_EQ(view.first, c.want.first) << c.name;
    EXPECT_EQ(view.count, c.want.count) << c.name;
    EXPECT_EQ(view.cursor, c.want.cursor) << c.name;
  }
}

// In code page 437 mode every byte is a character, as the terminal shows it.
TEST_F(LineEditorTest, BytesAreCharactersInCodePage437Mode) {
  const struct {
    std::string keys;
    std::string want;
  } cases[] = {
      {"\xC3\xA9", "\xC3\xA9"},
      {"\xC3\xA9\x08", "\xC3"},
      {"\xA9\xFFx", "\xA9\xFFx"},
      {"\xC3\xA9\x1b[D\x1b[3~", "\xC3"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(KeyBytes(Edit(c.keys + "\r")), KeyBytes(std::string(kDefault) + c.want)) << KeyBytes(c.keys);
  }
}

}  // namespace

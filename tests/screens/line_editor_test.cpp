// The line editor with keys from a pipe: what each key does to the text, and that no control
// character ever goes into it.
#include "screens/line_editor.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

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

// The line editor with keys from a pipe: what each key does to the text, and that no control
// character ever goes into it.
#include "screens/line_editor.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "screens/screen_state.h"
#include "tests/harness/captured_output.h"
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

}  // namespace

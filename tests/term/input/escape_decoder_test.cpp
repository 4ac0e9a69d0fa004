// Escape-sequence decoding: which bytes make which key, sequences that stand for no key, mouse
// reports, sequences broken off or split by a pause; and that no sequence ever takes a byte that
// follows it.
#include "term/input/escape_decoder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "tests/harness/key_bytes.h"
#include "tests/term/input/key_feed.h"

namespace {

using keys::kEsc;
const std::string kCsi = "\x1b[";
const std::string kSs3 = "\x1bO";
const std::string kMouse = "\x1b[M";
// The plain key sent after every sequence: it must come through as itself.
const std::string kNext = "z";

struct Case {
  std::string input;
  std::string want;  // every byte GetKey delivers before the end of input
};

// Feeds each input whole, followed by the plain key, and compares every byte GetKey delivers.
void ExpectKeysThenNext(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    EXPECT_EQ(KeyBytes(KeysOf(c.input + kNext)), KeyBytes(c.want + kNext)) << "input " << KeyBytes(c.input);
  }
}

TEST(EscapeDecoder, AfterEscape) {
  ExpectKeysThenNext({
      {kEsc + "x", Ext(pc::kAltX)},
      {kEsc + "1", Ext(pc::kAlt1)},
      {kEsc + "\n", "\r"},  // a line feed is Enter; the ESC is dropped
      // Alt combinations the Alt tables do not list: no key at all.
      {kEsc + "A", ""},  // Alt+Shift+A
      {kEsc + "~", ""},
      {kEsc + "\x7f", ""},  // Alt+Backspace
      {kEsc + "\x08", ""},
      {kEsc + "\r", ""},  // Alt+Enter
      {kEsc + "\t", ""},
      {kEsc + std::string(1, '\0'), ""},
      {kEsc + "\xc3\xa9", ""},  // Alt+e-acute from a UTF-8 terminal, both bytes
      {kEsc + "\xe2\x82\xac", ""},
      {kEsc + "\xff", ""},
  });
  // A lone ESC: at the end of input, and twice in a row (the second decoded on its own).
  EXPECT_EQ(KeyBytes(KeysOf(kEsc)), KeyBytes(kEsc));
  EXPECT_EQ(KeyBytes(KeysOf(kEsc + kEsc)), KeyBytes(kEsc + kEsc));
  EXPECT_EQ(KeyBytes(KeysOf(kEsc + kEsc + "[A" + kNext)), KeyBytes(kEsc + Ext(pc::kUp) + kNext));
}

TEST(EscapeDecoder, AltKeysFollowThePcNumbering) {
  const std::string chars = "qwertyuiopasdfghjklzxcvbnm1234567890-=";
  const std::vector<int> codes = {16,  17,  18,  19,  20,  21,  22,  23,  24,  25,  30,  31, 32,
                                  33,  34,  35,  36,  37,  38,  44,  45,  46,  47,  48,  49, 50,
                                  120, 121, 122, 123, 124, 125, 126, 127, 128, 129, 130, 131};
  ASSERT_EQ(chars.size(), codes.size());
  std::vector<Case> cases;
  for (std::size_t i = 0; i < chars.size(); ++i) {
    EXPECT_EQ(AltKeyCode(static_cast<std::uint8_t>(chars[i])), codes[i]) << chars[i];
    cases.push_back({kEsc + chars[i], Ext(static_cast<std::uint8_t>(codes[i]))});
  }
  ExpectKeysThenNext(cases);
  for (const char other : std::string("QZ[O_`{+!\x7f")) {
    EXPECT_EQ(AltKeyCode(static_cast<std::uint8_t>(other)), 0) << other;
  }
  EXPECT_EQ(AltKeyCode(0), 0);
  EXPECT_EQ(AltKeyCode(255), 0);
}

struct Row {
  std::string tail;  // what follows ESC [ (or ESC O)
  std::uint8_t code;
};

TEST(EscapeDecoder, LetterKeysAfterCsiAndSs3) {
  using namespace pc;
  const std::vector<Row> csi = {
      {"A", kUp},      {"B", kDown},    {"C", kRight},   {"D", kLeft},     {"H", kHome},     {"F", kEnd},
      {"K", kEnd},     {"I", kPageUp},  {"V", kPageUp},  {"G", kPageDown}, {"U", kPageDown}, {"@", kInsert},
      {"L", kInsert},  {"N", kF2},      {"O", kF3},      {"P", kF4},       {"Q", kF5},       {"R", kF6},
      {"S", kF7},      {"T", kF8},      {"W", kF11},     {"X", kF12},      {"Y", kShiftF1},  {"Z", kShiftF2},
      {"e", kShiftF7}, {"f", kShiftF8}, {"g", kShiftF9}, {"h", kShiftF10}, {"i", kShiftF11}, {"j", kShiftF12},
      {"k", kCtrlF1},  {"l", kCtrlF2},  {"m", kCtrlF3},  {"n", kCtrlF4},   {"o", kCtrlF5},   {"p", kCtrlF6},
      {"q", kCtrlF7},  {"r", kCtrlF8},  {"s", kCtrlF9},  {"t", kCtrlF10},  {"u", kCtrlF11},  {"v", kCtrlF12},
      {"[A", kF1},     {"[B", kF2},     {"[C", kF3},  // Linux console
      {"[D", kF4},     {"[E", kF5},
  };
  const std::vector<Row> ss3 = {
      {"A", kUp},   {"B", kDown}, {"C", kRight}, {"D", kLeft}, {"F", kEnd},
      {"H", kHome}, {"P", kF1},   {"Q", kF2},    {"R", kF3},   {"S", kF4},
  };
  std::vector<Case> cases;
  for (const Row& row : csi) cases.push_back({kCsi + row.tail, Ext(row.code)});
  for (const Row& row : ss3) cases.push_back({kSs3 + row.tail, Ext(row.code)});
  ExpectKeysThenNext(cases);
}

TEST(EscapeDecoder, TildeKeys) {
  using namespace pc;
  const std::vector<Row> rows = {
      {"1", kHome},     {"2", kInsert},   {"3", kDelete},   {"4", kEnd},       {"5", kPageUp},   {"6", kPageDown},
      {"7", kHome},     {"8", kEnd},                                      // 7, 8: rxvt
      {"11", kF1},      {"12", kF2},      {"13", kF3},      {"14", kF4},  // 11-14: rxvt, VT220
      {"15", kF5},      {"17", kF6},      {"18", kF7},      {"19", kF8},       {"20", kF9},      {"21", kF10},
      {"23", kF11},     {"24", kF12},     {"25", kShiftF3}, {"26", kShiftF4},  {"28", kShiftF5}, {"29", kShiftF6},
      {"31", kShiftF7}, {"32", kShiftF8}, {"33", kShiftF9}, {"34", kShiftF10}, {"05", kPageUp},  // a leading zero
  };
  std::vector<Case> cases;
  for (const Row& row : rows) cases.push_back({kCsi + row.tail + "~", Ext(row.code)});
  ExpectKeysThenNext(cases);
}

// xterm sends a key with Shift, Alt or Ctrl held as ESC [ 1 ; m and the key's letter, or as
// ESC [ n ; m ~: the same key as without the modifier.
TEST(EscapeDecoder, XtermModifiersGiveTheKeyItself) {
  using namespace pc;
  ExpectKeysThenNext({
      {kCsi + "1;5A", Ext(kUp)},     // Ctrl+Up
      {kCsi + "1;2B", Ext(kDown)},   // Shift+Down
      {kCsi + "1;3C", Ext(kRight)},  // Alt+Right
      {kCsi + "1;8D", Ext(kLeft)},
      {kCsi + "1;5H", Ext(kHome)},    // Ctrl+Home (was Up)
      {kCsi + "1;2H", Ext(kHome)},    // Shift+Home
      {kCsi + "1;2F", Ext(kEnd)},     // Shift+End
      {kCsi + "1;5P", Ext(kF1)},      // Ctrl+F1 (was Down)
      {kCsi + "1;2Q", Ext(kF2)},      // Shift+F2
      {kCsi + "1;2S", Ext(kF4)},      // Shift+F4 (was Delete)
      {kCsi + ";5A", Ext(kUp)},       // the 1 left out
      {kCsi + "2;5~", Ext(kInsert)},  // Ctrl+Insert
      {kCsi + "3;2~", Ext(kDelete)},  // Shift+Delete
      {kCsi + "5;5~", Ext(kPageUp)},
      {kCsi + "6;3~", Ext(kPageDown)},
      {kCsi + "15;2~", Ext(kF5)},  // Shift+F5
      {kCsi + "24;6~", Ext(kF12)},
      {kCsi + "1;5a", ""},  // rxvt's lower-case arrows take no modifier
  });
}

// rxvt sends a key with Shift held as ESC [ n $, with Ctrl as ESC [ n ^, with both as ESC [ n @
// (for the numbers of the tilde keys), Shift+arrows as ESC [ a-d and Ctrl+arrows as ESC O a-d:
// the key itself, and the key after it is not taken into the sequence.
TEST(EscapeDecoder, RxvtModifiedKeysGiveTheKeyItself) {
  using namespace pc;
  const struct {
    std::string number;
    std::uint8_t code;
  } numbered[] = {
      {"7", kHome},     {"8", kEnd}, {"2", kInsert}, {"3", kDelete}, {"5", kPageUp},
      {"6", kPageDown}, {"11", kF1}, {"12", kF2},    {"23", kF11},   {"24", kF12},
  };
  std::vector<Case> cases;
  for (const auto& key : numbered) {
    for (const char modifier : {'$', '^', '@'}) cases.push_back({kCsi + key.number + modifier, Ext(key.code)});
  }
  const std::uint8_t arrows[] = {kUp, kDown, kRight, kLeft};
  for (int i = 0; i < 4; ++i) {
    const char letter = static_cast<char>('a' + i);
    cases.push_back({kCsi + letter, Ext(arrows[i])});  // Shift+arrow
    cases.push_back({kSs3 + letter, Ext(arrows[i])});  // Ctrl+arrow
  }
  cases.insert(cases.end(), {
                                // Followed at once by another sequence.
                                {kCsi + "7$" + kCsi + "A", Ext(kHome) + Ext(kUp)},
                                {kCsi + "3^" + kSs3 + "Q", Ext(kDelete) + Ext(kF2)},
                                {kCsi + "2@" + kEsc + "x", Ext(kInsert) + Ext(kAltX)},
                                // Numbers no key has, and '$' where it is an intermediate byte.
                                {kCsi + "9$", ""},
                                {kCsi + "16^", ""},
                                {kCsi + "7;5^", ""},
                                {kCsi + "1;2$y", ""},
                                {kCsi + "?1;2$y", ""},  // a mode report
                            });
  ExpectKeysThenNext(cases);
}

// Complete sequences that no table knows give no key: never ESC, never one of their bytes, and the
// key after them comes through.
TEST(EscapeDecoder, UnknownSequencesGiveNoKey) {
  const std::string longNumber(1000, '7');
  ExpectKeysThenNext({
      {kCsi + "E", ""},  // keypad 5
      {kCsi + "J", ""},
      {kCsi + "w", ""},
      {kCsi + "~", ""},
      {kCsi + "9~", ""},
      {kCsi + "10~", ""},
      {kCsi + "16~", ""},
      {kCsi + "22~", ""},
      {kCsi + "35~", ""},
      {kCsi + "200~", ""},  // bracketed paste start
      {kCsi + longNumber + "~", ""},
      {kCsi + longNumber + "A", ""},
      {kCsi + "2A", ""},    // a number but no modifier
      {kCsi + "2;5A", ""},  // a modifier on a key other than 1
      {kCsi + "1;5E", ""},
      {kCsi + "1;5Z", ""},
      {kCsi + "1;2;3A", ""},    // three numbers
      {kCsi + "27;5;13~", ""},  // xterm's Ctrl+Enter with modifyOtherKeys
      {kCsi + "12;40R", ""},    // a cursor position report
      {kCsi + "?1;2c", ""},     // a device attributes report
      {kCsi + "<0;10;5M", ""},  // an SGR mouse click
      {kCsi + "<64;10;5M", ""},
      {kCsi + "1 q", ""},  // an intermediate byte
      {kCsi + "[x", ""},
      {kCsi + "[~", ""},
      {kSs3 + "x", ""},
      {kSs3 + "E", ""},  // keypad 5 in application mode
      {kSs3 + "M", ""},
      {kSs3 + "~", ""},
      {std::string(1, '\0'), ""},  // NUL (Ctrl-Space)
      {std::string(3, '\0'), ""},
  });
}

// A byte that cannot be part of a sequence (a control byte, DEL, a byte above 127) ends it with no
// key and is decoded as the next key itself: the sequence was cut off, the byte was typed.
TEST(EscapeDecoder, ByteThatBreaksASequenceStartsTheNextKey) {
  ExpectKeysThenNext({
      {kCsi + "1" + kCsi + "A", Ext(pc::kUp)},
      {kCsi + "1;" + kEsc + "x", Ext(pc::kAltX)},
      {kCsi + "\r", "\r"},
      {kCsi + "12\x08", "\x08"},
      {kCsi + "3\x7f", Ext(pc::kDelete)},
      {kCsi + "2\xc3", "\xc3"},
      {kCsi + "[\r", "\r"},
      {kCsi + "[" + kEsc + "[B", Ext(pc::kDown)},
      {kSs3 + kSs3 + "P", Ext(pc::kF1)},
      {kSs3 + "\t", "\t"},
  });
}

TEST(EscapeDecoder, MouseReports) {
  ExpectKeysThenNext({
      {kMouse + "`!!", Ext(pc::kUp)},             // button byte 96: wheel up
      {kMouse + "a!!", Ext(pc::kDown)},           // 97: wheel down
      {kMouse + "p!!", Ext(pc::kUp)},             // 112: wheel up with Ctrl held
      {kMouse + "i!!", Ext(pc::kDown)},           // 105: wheel down with Meta held
      {kMouse + "`" + kEsc + "[", Ext(pc::kUp)},  // report bytes are taken whatever they are
      {kMouse + " !\"", ""},                      // a click: no key, nothing taken after it
      {kMouse + "#(2", ""},                       // a release
      {kMouse + std::string(1, '\0') + "\r\x1b", ""},
  });

  struct Report {
    std::string bytes;
    std::uint8_t button, x, y, upX, upY;  // the mouse fields afterwards
  } reports[] = {
      {" !\"", 0, 1, 2, 0, 0},            // left button pressed at column 1, row 2
      {"#(2", 0, 0, 0, 8, 18},            // released at column 8, row 18
      {"\"\x1f\xff", 2, 255, 223, 0, 0},  // right button; positions wrap in 8 bits
  };
  for (const Report& r : reports) {
    KeyFeed feed;
    TInput keys(feed.ReaderFd(), feed.ReaderFd());
    feed.Write(kMouse + r.bytes + kNext);
    feed.CloseWriter();
    EXPECT_EQ(KeyBytes(KeysUntilEnd(keys)), KeyBytes(kNext));
    EXPECT_EQ(keys.MouseButton, r.button);
    EXPECT_EQ(keys.MouseX, r.x);
    EXPECT_EQ(keys.MouseY, r.y);
    EXPECT_EQ(keys.MouseUpX, r.upX);
    EXPECT_EQ(keys.MouseUpY, r.upY);
  }
}

TEST(EscapeDecoder, PasteLongerThanTheRawBufferKeepsEveryByteInOrder) {
  // Sequences straddle the 256-byte reads; the first ESC [ A is split by the first read.
  std::string input(255, 'a');
  std::string want = input;
  input += kCsi + "A";
  want += Ext(pc::kUp);
  for (int i = 0; i < 150; ++i) {
    input += "b\xc3\xa9" + kCsi + "5~" + kSs3 + "P\r" + kCsi + "E" + kCsi + "1;5C";
    want += "b\xc3\xa9" + Ext(pc::kPageUp) + Ext(pc::kF1) + "\r" + Ext(pc::kRight);
  }
  ASSERT_GT(input.size(), 2500u);
  EXPECT_EQ(KeyBytes(KeysOf(input)), KeyBytes(want));
}

// The rest of a sequence written after a pause longer than the decoder's wait (kSequenceGapMs): the first
// part is decoded on its own (a sequence cut short gives no key), the rest read as new keys. The
// pause lasts until the keyboard is seen waiting for input without a limit. On a pipe and a
// terminal.
class EscapeTiming : public testing::TestWithParam<FeedKind> {};

TEST_P(EscapeTiming, LatePartsAreNewKeys) {
  struct Timed {
    std::string first, late, want;
  } cases[] = {
      {kEsc, "x", kEsc + "x"},  // lone ESC, then a plain x (not Alt+X)
      {kEsc, kEsc, kEsc + kEsc},
      {kCsi, "A", "A"},  // cut short: no key
      {kCsi + "2", "~", "~"},
      {kCsi + "5", "~", "~"},
      {kCsi + "11", "~", "~"},
      {kCsi + "1;5", "A", "A"},
      {kCsi + "[", "A", "A"},
      {kSs3, "P", "P"},
      {kCsi + "5~" + kCsi, "B", Ext(pc::kPageUp) + "B"},
      {kMouse + "`", "!!", "!!"},  // a mouse report cut short
      {kEsc + "\xc3", "\xa9", "\xa9"},
  };
  for (const Timed& c : cases) {
    EXPECT_EQ(KeyBytes(KeysWithPause(GetParam(), c.first, c.late)), KeyBytes(c.want)) << "first " << KeyBytes(c.first);
  }
}

// Whatever came before, a plain letter typed after a pause is the last key delivered, and itself.
TEST_P(EscapeTiming, AnyInputThenAPauseThenALetterEndsOnTheLetter) {
  std::vector<std::string> inputs = {
      "",
      kEsc,
      kEsc + kEsc,
      kCsi,
      kCsi + "1",
      kCsi + "1;",
      kCsi + "1;5",
      kCsi + "[",
      kCsi + "M",
      kMouse + "`",
      kMouse + "`!",
      kSs3,
      kCsi + "?",
      kCsi + "<64;1",
      kCsi + " ",
      std::string(1, '\0'),
      kEsc + "\xe2\x82",
      "\xc3",
      kCsi + "5~" + kEsc,
  };
  // Random strings from the bytes sequences are made of.
  const std::string alphabet = "\x1b\x1b\x1b[[[O;;M~~0125<? \x7f\r\n\x80\xc3" + std::string(1, '\0') + "AHPz";
  std::mt19937 random(12);
  for (int i = 0; i < 24; ++i) {
    std::string input;
    const int length = 1 + static_cast<int>(random() % 12);
    for (int k = 0; k < length; ++k) input += alphabet[random() % alphabet.size()];
    inputs.push_back(input);
  }
  for (const std::string& input : inputs) {
    const std::string keys = KeysWithPause(GetParam(), input, "q");
    // Walked key by key: the last one is the plain q, not the code of an extended key.
    std::string last;
    for (std::size_t i = 0; i < keys.size(); i += last.size()) last = keys.substr(i, keys[i] == '\0' ? 2 : 1);
    EXPECT_EQ(last, "q") << "after " << KeyBytes(input) << ": " << KeyBytes(keys);
  }
}

INSTANTIATE_TEST_SUITE_P(Feeds, EscapeTiming, testing::Values(FeedKind::Pipe, FeedKind::Terminal),
                         [](const testing::TestParamInfo<FeedKind>& info) {
                           return info.param == FeedKind::Pipe ? "Pipe" : "Terminal";
                         });

}  // namespace

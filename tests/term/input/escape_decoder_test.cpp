// Escape-sequence decoding: which bytes make which key, what happens to the bytes of sequences that
// are unknown or cut short, mouse reports, and sequences split by a pause.
#include "term/input/escape_decoder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/term/input/key_feed.h"

namespace {

const std::string kEsc = "\x1b";
const std::string kCsi = "\x1b[";
const std::string kSs3 = "\x1bO";
const std::string kMouse = "\x1b[M";
// GetKey's answer for a sequence that stands for no key: a 0 with no ExtendedKey behind it.
const std::string kNoKey(1, '\0');

struct Case {
  std::string input;
  std::string want;
};

// Feeds each input whole through a pipe and compares every byte GetKey delivers.
void ExpectKeys(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    KeyFeed feed;
    TInput keys(feed.ReaderFd());
    feed.Write(c.input);
    EXPECT_EQ(KeyBytes(DrainKeys(keys)), KeyBytes(c.want)) << "input " << KeyBytes(c.input);
    EXPECT_TRUE(keys.InputAlive);
  }
}

TEST(EscapeDecoder, AfterEscape) {
  ExpectKeys({
      {kEsc, kEsc},                         // nothing follows within 10 ms
      {kEsc + "x", Ext(45)},                // Alt+X
      {kEsc + "1", Ext(120)},
      {kEsc + "\n", "\n"},                  // the ESC is dropped
      {kEsc + kEsc, kEsc + kEsc},
      {kEsc + "A", "A" + kEsc},             // unknown: the byte first, then the ESC
      {kEsc + "~", "~" + kEsc},
      {kEsc + "\x7f", "\x7f" + kEsc},       // handed back as a character, not as Delete
      {kEsc + "\xc3\xa9", "\xc3" + kEsc + "\xa9"},
      {kEsc + std::string(1, '\0'), std::string(1, '\0') + kEsc},
  });
}

TEST(EscapeDecoder, AltKeysFollowThePcNumbering) {
  const std::string chars = "qwertyuiopasdfghjklzxcvbnm1234567890-=";
  const std::vector<int> codes = {16,  17,  18,  19,  20,  21,  22,  23,  24,  25,  30,  31,  32,
                                  33,  34,  35,  36,  37,  38,  44,  45,  46,  47,  48,  49,  50,
                                  120, 121, 122, 123, 124, 125, 126, 127, 128, 129, 130, 131};
  ASSERT_EQ(chars.size(), codes.size());
  std::vector<Case> cases;
  for (std::size_t i = 0; i < chars.size(); ++i) {
    EXPECT_EQ(AltKeyCode(static_cast<std::uint8_t>(chars[i])), codes[i]) << chars[i];
    cases.push_back({kEsc + chars[i], Ext(static_cast<std::uint8_t>(codes[i]))});
  }
  ExpectKeys(cases);
  for (const char other : std::string("QZ[O_`{+!\x7f")) {
    EXPECT_EQ(AltKeyCode(static_cast<std::uint8_t>(other)), 0) << other;
  }
  EXPECT_EQ(AltKeyCode(0), 0);
  EXPECT_EQ(AltKeyCode(255), 0);
}

TEST(EscapeDecoder, OneLetterKeysAfterCsiAndSs3) {
  struct Row {
    std::string tail;
    std::uint8_t code;
  };
  const std::vector<Row> csi = {
      {"A", 72},  {"B", 80},  {"C", 77},  {"D", 75},  {"H", 71},  {"F", 79},  {"K", 79},
      {"I", 73},  {"V", 73},  {"G", 81},  {"U", 81},  {"@", 82},  {"L", 82},  {"N", 60},
      {"O", 61},  {"P", 62},  {"Q", 63},  {"R", 64},  {"S", 65},  {"T", 66},  {"W", 133},
      {"X", 134}, {"Y", 84},  {"Z", 85},  {"a", 86},  {"b", 87},  {"c", 88},  {"d", 89},
      {"e", 90},  {"f", 91},  {"g", 92},  {"h", 93},  {"i", 135}, {"j", 136}, {"k", 94},
      {"l", 95},  {"m", 96},  {"n", 97},  {"o", 98},  {"p", 99},  {"q", 100}, {"r", 101},
      {"s", 102}, {"t", 103}, {"u", 137}, {"v", 138},
      {"[A", 59}, {"[B", 60}, {"[C", 61}, {"[D", 62}, {"[E", 63},  // Linux console F1-F5
  };
  const std::vector<Row> ss3 = {
      {"A", 72}, {"B", 80}, {"C", 77}, {"D", 75}, {"F", 79},
      {"H", 71}, {"P", 59}, {"Q", 60}, {"R", 61}, {"S", 62},
  };
  std::vector<Case> cases;
  // A following letter must come through untouched: the sequence takes no byte beyond its own.
  for (const Row& row : csi) cases.push_back({kCsi + row.tail + "z", Ext(row.code) + "z"});
  for (const Row& row : ss3) cases.push_back({kSs3 + row.tail + "z", Ext(row.code) + "z"});
  ExpectKeys(cases);
}

TEST(EscapeDecoder, TildeKeysDropTheirClosingByte) {
  struct Row {
    std::string digits;
    std::uint8_t code;
  };
  const std::vector<Row> rows = {
      {"1", 71},   {"2", 82},   {"3", 83},   {"4", 79},  {"5", 73},  {"6", 81},
      {"12", 60},  {"15", 63},  {"17", 64},  {"18", 65}, {"19", 66}, {"20", 67},
      {"21", 68},  {"23", 133}, {"24", 134}, {"25", 86}, {"26", 87}, {"28", 88},
      {"29", 89},  {"31", 90},  {"32", 91},  {"33", 92}, {"34", 93},
  };
  std::vector<Case> cases;
  for (const Row& row : rows) cases.push_back({kCsi + row.digits + "~z", Ext(row.code) + "z"});
  // The byte after ESC [ 4, 5 or 6 is dropped whatever it is.
  cases.push_back({kCsi + "4xz", Ext(79) + "z"});
  cases.push_back({kCsi + "6" + kEsc + "z", Ext(81) + "z"});
  ExpectKeys(cases);
}

TEST(EscapeDecoder, UnknownSequences) {
  ExpectKeys({
      // After ESC [ an unknown byte is handed back with the [ and the ESC, last byte first.
      {kCsi + "E", "E[" + kEsc},
      {kCsi + "J", "J[" + kEsc},
      {kCsi + "7", "7[" + kEsc},
      {kCsi + "w", "w[" + kEsc},
      {kCsi + kEsc, kEsc + "[" + kEsc},
      // Longer forms end with no key; only the bytes after the sequence's end are delivered.
      {kCsi + "11~z", kNoKey + "z"},
      {kCsi + "13~z", kNoKey + "z"},
      {kCsi + "14~z", kNoKey + "z"},
      {kCsi + "22~z", kNoKey + "z"},
      {kCsi + "35~z", kNoKey + "z"},
      {kCsi + "1;5A", kNoKey + "A"},  // the 5 is dropped, the A comes through
      {kCsi + "15xz", kNoKey + "z"},
      {kCsi + "[xz", kNoKey + "z"},
      {kSs3 + "xz", kNoKey + "z"},
      // Cut short at the end of what arrived: the 10 ms pass with nothing, no key.
      {kCsi, kNoKey},
      {kCsi + "2", kNoKey},
      {kCsi + "1", kNoKey},
      {kSs3, kNoKey},
  });
}

TEST(EscapeDecoder, MouseReports) {
  ExpectKeys({
      {kMouse + "`!!", Ext(72)},            // button byte 96: wheel up
      {kMouse + "a!!", Ext(80)},            // 97: wheel down
      {kMouse + "p!!", Ext(72)},            // 112: wheel up with Ctrl held
      {kMouse + "i!!", Ext(80)},            // 105: wheel down with Meta held
      {kMouse + "`" + kEsc + "[Az", Ext(72) + "Az"},  // report bytes are taken whatever they are
  });

  KeyFeed feed;
  TInput keys(feed.ReaderFd());
  feed.Write(kMouse + " !\"");  // left button pressed at column 1, row 2
  EXPECT_EQ(KeyBytes(DrainKeys(keys)), KeyBytes(kNoKey));
  EXPECT_EQ(keys.MouseButton, 0);
  EXPECT_EQ(keys.MouseX, 1);
  EXPECT_EQ(keys.MouseY, 2);
  feed.Write(kMouse + "#(2");  // released at column 8, row 18
  EXPECT_EQ(KeyBytes(DrainKeys(keys)), KeyBytes(kNoKey));
  EXPECT_EQ(keys.MouseUpX, 8);
  EXPECT_EQ(keys.MouseUpY, 18);
  EXPECT_EQ(keys.MouseX, 1);
  feed.Write(kMouse + "\"\x1f\xff");  // right button; positions wrap in 8 bits
  EXPECT_EQ(KeyBytes(DrainKeys(keys)), KeyBytes(kNoKey));
  EXPECT_EQ(keys.MouseButton, 2);
  EXPECT_EQ(keys.MouseX, 255);
  EXPECT_EQ(keys.MouseY, 223);
}

TEST(EscapeDecoder, PasteLongerThanTheRawBufferKeepsEveryByteInOrder) {
  // Sequences straddle the 256-byte reads; the first ESC [ A is split by the first read.
  std::string input(255, 'a');
  std::string want = input;
  input += kCsi + "A";
  want += Ext(72);
  for (int i = 0; i < 150; ++i) {
    input += "b\xc3\xa9" + kCsi + "5~" + kSs3 + "P\r";
    want += "b\xc3\xa9" + Ext(73) + Ext(59) + "\r";
  }
  ASSERT_GT(input.size(), 1500u);
  ExpectKeys({{input, want}});
}

// The second part of a sequence written after a pause far longer than the decoder's 10 ms wait:
// the first part is decoded on its own, the rest read as new keys. Run on a pipe and a terminal.
class EscapeTiming : public testing::TestWithParam<FeedKind> {};

TEST_P(EscapeTiming, LatePartsAreNewKeys) {
  struct Timed {
    std::string first, late, want;
  } cases[] = {
      {kEsc, "x", kEsc + "x"},                         // lone ESC, then a plain x (not Alt+X)
      {kCsi + "2", "~", kNoKey + "~"},                 // cut short, the ~ is a character
      {kCsi + "5", "~", Ext(73) + "~"},                // Page Up decoded without its ~
      {kCsi + "11", "~", kNoKey + "~"},                // the drop-next wait passes too
      {kCsi + "5~" + kCsi, "B", Ext(73) + kNoKey + "B"},
  };
  for (const Timed& c : cases) {
    KeyFeed feed(GetParam());
    TInput keys(feed.ReaderFd());
    std::thread writer([&] {
      feed.Write(c.first);
      std::this_thread::sleep_for(std::chrono::milliseconds(150));
      feed.Write(c.late);
    });
    const std::string got = ReadKeys(keys, c.want.size());
    writer.join();
    EXPECT_EQ(KeyBytes(got), KeyBytes(c.want)) << "first " << KeyBytes(c.first);
    EXPECT_EQ(DrainKeys(keys), "");
  }
}

INSTANTIATE_TEST_SUITE_P(Feeds, EscapeTiming, testing::Values(FeedKind::Pipe, FeedKind::Terminal),
                         [](const testing::TestParamInfo<FeedKind>& info) {
                           return info.param == FeedKind::Pipe ? "Pipe" : "Terminal";
                         });

}  // namespace

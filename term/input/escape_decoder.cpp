// Decoding of the escape sequences that terminals send for cursor, editing, function and Alt keys,
// and of X10 mouse reports; the tables say which bytes make which key.
#include "term/input/escape_decoder.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "term/input/input_linux.h"

namespace {

constexpr std::uint8_t kEsc = 27;
constexpr std::uint8_t kLineFeed = 10;
// How long the rest of a sequence may take to arrive before the bytes so far count as typed keys.
constexpr std::int32_t kSequenceGapMs = 10;

// A byte of a sequence (a final letter, or the number before a '~') and the ExtendedKey it makes.
struct KeyRule {
  unsigned value;
  std::uint8_t code;
};

constexpr std::string_view AltKeyChars = "qwertyuiopasdfghjklzxcvbnm1234567890-=";
constexpr std::uint8_t AltKeyCodes[] = {
    16,  17,  18,  19,  20,  21,  22,  23,  24,  25,   // q w e r t y u i o p
    30,  31,  32,  33,  34,  35,  36,  37,  38,        // a s d f g h j k l
    44,  45,  46,  47,  48,  49,  50,                  // z x c v b n m
    120, 121, 122, 123, 124, 125, 126, 127, 128, 129,  // 1 2 3 4 5 6 7 8 9 0
    130, 131,                                          // - =
};
static_assert(AltKeyChars.size() == sizeof(AltKeyCodes));

// ESC [ and a final byte, with no parameters.
constexpr KeyRule kCsiLetterKeys[] = {
    {'A', 72},  {'B', 80},  {'C', 77},  {'D', 75},   // arrows
    {'H', 71},  {'F', 79},  {'K', 79},               // Home, End
    {'I', 73},  {'V', 73},  {'G', 81},  {'U', 81},   // Page Up, Page Down
    {'@', 82},  {'L', 82},                           // Insert
    {'N', 60},  {'O', 61},  {'P', 62},  {'Q', 63},   // F2-F5
    {'R', 64},  {'S', 65},  {'T', 66},               // F6-F8
    {'W', 133}, {'X', 134},                          // F11, F12
    {'Y', 84},  {'Z', 85},  {'a', 86},  {'b', 87},   // Shift+F1-F4
    {'c', 88},  {'d', 89},  {'e', 90},  {'f', 91},   // Shift+F5-F8
    {'g', 92},  {'h', 93},  {'i', 135}, {'j', 136},  // Shift+F9-F12
    {'k', 94},  {'l', 95},  {'m', 96},  {'n', 97},   // Ctrl+F1-F4
    {'o', 98},  {'p', 99},  {'q', 100}, {'r', 101},  // Ctrl+F5-F8
    {'s', 102}, {'t', 103}, {'u', 137}, {'v', 138},  // Ctrl+F9-F12
};

// ESC O and its final byte. xterm sends the same keys with a modifier as ESC [ 1 ; m and the same
// final byte, so those forms are looked up here too.
constexpr KeyRule kSs3Keys[] = {
    {'A', 72}, {'B', 80}, {'C', 77}, {'D', 75},  // arrows
    {'F', 79}, {'H', 71},                        // End, Home
    {'P', 59}, {'Q', 60}, {'R', 61}, {'S', 62},  // F1-F4
};

// ESC [ n ~ (also ESC [ n ; m ~, with an xterm modifier m): the number n.
constexpr KeyRule kTildeKeys[] = {
    {1, 71},   {2, 82},   {3, 83},  {4, 79},  {5, 73},  {6, 81},  // Home, Insert, Delete, End, PgUp, PgDn
    {7, 71},   {8, 79},                                           // rxvt Home, End
    {11, 59},  {12, 60},  {13, 61}, {14, 62}, {15, 63},           // F1-F5 (11-14: rxvt)
    {17, 64},  {18, 65},  {19, 66}, {20, 67}, {21, 68},           // F6-F10
    {23, 133}, {24, 134},                                         // F11, F12
    {25, 86},  {26, 87},  {28, 88}, {29, 89},                     // Shift+F3-F6
    {31, 90},  {32, 91},  {33, 92}, {34, 93},                     // Shift+F7-F10
};

// The Linux console's F1-F5: ESC [ [ and a letter.
constexpr KeyRule kLinuxConsoleKeys[] = {
    {'A', 59}, {'B', 60}, {'C', 61}, {'D', 62}, {'E', 63},
};

std::uint8_t FindKey(std::span<const KeyRule> rules, unsigned value) {
  for (const KeyRule& rule : rules) {
    if (rule.value == value) return rule.code;
  }
  return 0;
}

// The bytes a sequence may hold. Anything else (a control byte, DEL, a byte above 127) ends a
// sequence unfinished and is read again as the start of the next key.
bool InSequence(std::uint8_t byte) { return byte >= 0x20 && byte <= 0x7E; }
// Between ESC [ and the final byte: parameters (0x30-0x3F) and intermediates (0x20-0x2F).
bool CsiMiddle(std::uint8_t byte) { return byte >= 0x20 && byte <= 0x3F; }

// What stands between ESC [ and the final byte, in the forms keys are sent in: nothing, a number,
// or a number and an xterm modifier. Anything else (more numbers, private markers such as '<' or
// '?', intermediates) marks a sequence that stands for no key.
class CsiParameters {
 public:
  void Add(std::uint8_t byte) {
    if (byte >= '0' && byte <= '9') {
      if (count_ == 0) count_ = 1;
      unsigned& value = values_[count_ - 1];
      // Numbers far beyond any key's stop growing; they still name no key.
      if (value < 10000) value = value * 10 + (byte - '0');
    } else if (byte == ';') {
      if (count_ == 0) count_ = 1;
      if (count_ == 2) {
        other_ = true;
      } else {
        count_ = 2;
      }
    } else {
      other_ = true;
    }
  }

  // The ExtendedKey of the sequence ended by the final byte, or 0 for none.
  std::uint8_t Key(std::uint8_t final) const {
    if (other_) return 0;
    if (final == '~') return count_ >= 1 ? FindKey(kTildeKeys, values_[0]) : 0;
    if (count_ == 0) return FindKey(kCsiLetterKeys, final);
    // ESC [ 1 ; m and a letter: the key with a modifier held, taken as the key itself.
    if (count_ == 2 && values_[0] <= 1) return FindKey(kSs3Keys, final);
    return 0;
  }

 private:
  int count_ = 0;  // numbers begun (an empty one counts)
  unsigned values_[2] = {};
  bool other_ = false;
};

// X10 mouse report button values: bits 0-2 (button) and 6 (wheel) of the button byte; the
// modifier bits 3 and 4 and the offset bit 5 are cleared.
constexpr std::uint8_t kMouseButtonMask = 71;
constexpr std::uint8_t kMouseReleased = 3;
constexpr std::uint8_t kMouseWheelUp = 64;
constexpr std::uint8_t kMouseWheelDown = 65;
// Columns and rows are sent as 32 + their number.
constexpr std::uint8_t kMouseOffset = 32;

}  // namespace

std::uint8_t AltKeyCode(std::uint8_t ch) {
  const std::size_t at = AltKeyChars.find(static_cast<char>(ch));
  return at == std::string_view::npos ? 0 : AltKeyCodes[at];
}

bool TInputLinux::NextSequenceByte(std::uint8_t& byte) {
  // Nothing is queued while a sequence is decoded, so this waits for raw input only.
  if (!WaitForKey(kSequenceGapMs)) return false;
  if (!FillRawBuffer()) return false;
  byte = ReadRawByte();
  return true;
}

void TInputLinux::DecodeMouseReport() {
  std::uint8_t report[3];
  for (std::uint8_t& byte : report) {
    // A report cut short leaves the mouse fields as they were.
    if (!NextSequenceByte(byte)) return;
  }
  const std::uint8_t button = report[0] & kMouseButtonMask;
  const std::uint8_t column = static_cast<std::uint8_t>(report[1] - kMouseOffset);
  const std::uint8_t row = static_cast<std::uint8_t>(report[2] - kMouseOffset);
  if (button == kMouseWheelUp) {
    PushExtendedKey(KeyUp);
  } else if (button == kMouseWheelDown) {
    PushExtendedKey(KeyDown);
  } else if (button == kMouseReleased) {
    MouseUpX = column;
    MouseUpY = row;
  } else {
    MouseButton = button;
    MouseX = column;
    MouseY = row;
  }
}

void TInputLinux::SkipUtf8Continuation(std::uint8_t lead) {
  int count = 0;
  if (lead >= 0xC2 && lead <= 0xDF) count = 1;
  if (lead >= 0xE0 && lead <= 0xEF) count = 2;
  if (lead >= 0xF0 && lead <= 0xF4) count = 3;
  std::uint8_t byte;
  for (; count > 0 && NextSequenceByte(byte); --count) {
    if (byte < 0x80 || byte > 0xBF) {
      UnreadRawByte();
      return;
    }
  }
}

void TInputLinux::DecodeCsi() {
  std::uint8_t byte;
  if (!NextSequenceByte(byte)) return;
  if (byte == '[') {
    if (!NextSequenceByte(byte)) return;
    if (const std::uint8_t code = FindKey(kLinuxConsoleKeys, byte)) {
      PushExtendedKey(code);
    } else if (!InSequence(byte)) {
      UnreadRawByte();
    }
    return;
  }
  if (byte == 'M') {
    DecodeMouseReport();
    return;
  }
  // Read to the final byte before deciding, so that no byte of the sequence is left behind.
  CsiParameters parameters;
  while (CsiMiddle(byte)) {
    parameters.Add(byte);
    if (!NextSequenceByte(byte)) return;
  }
  if (!InSequence(byte)) {
    UnreadRawByte();
    return;
  }
  if (const std::uint8_t code = parameters.Key(byte)) PushExtendedKey(code);
}

void TInputLinux::DecodeSs3() {
  std::uint8_t byte;
  if (!NextSequenceByte(byte)) return;
  if (const std::uint8_t code = FindKey(kSs3Keys, byte)) {
    PushExtendedKey(code);
  } else if (!InSequence(byte)) {
    UnreadRawByte();
  }
}

void TInputLinux::DecodeEscape() {
  std::uint8_t byte;
  // Nothing more within the gap: the ESC key itself.
  if (!NextSequenceByte(byte)) {
    PushKey(kEsc);
    return;
  }
  if (byte == '[') {
    DecodeCsi();
  } else if (byte == 'O') {
    DecodeSs3();
  } else if (byte == kLineFeed) {
    PushKey(kLineFeed);
  } else if (byte == kEsc) {
    // Two ESC keys pressed quickly: this one, and the next decoded on its own.
    PushKey(kEsc);
    UnreadRawByte();
  } else if (const std::uint8_t code = AltKeyCode(byte)) {
    PushExtendedKey(code);
  } else {
    // Any other byte after ESC is an Alt combination without a key of its own: nothing, and on a
    // UTF-8 terminal not the rest of its character either.
    SkipUtf8Continuation(byte);
  }
}

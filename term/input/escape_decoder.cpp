// Decoding of the escape sequences that terminals send for cursor, editing, function and Alt keys,
// and of X10 mouse reports; the tables say which bytes make which key.
#include "term/input/escape_decoder.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "support/utf8.h"
#include "term/input/input_linux.h"

namespace {

// A byte of a sequence (a final letter, or the number before a '~') and the ExtendedKey it makes.
struct KeyRule {
  unsigned value;
  std::uint8_t code;
};

// The keys that terminals send with Alt as ESC and the key, row by row as the PC keyboard numbers
// them: each row's codes count up from its first.
struct AltKeyRow {
  std::string_view chars;
  std::uint8_t firstCode;
};
constexpr AltKeyRow AltKeyRows[] = {
    {"qwertyuiop", KeyAltQ}, {"asdfghjkl", KeyAltA}, {"zxcvbnm", KeyAltZ},
    {"1234567890", KeyAlt1}, {"-", KeyAltMinus},     {"=", KeyAltEquals},
};

// ESC [ and a final byte, with no parameters.
constexpr KeyRule kCsiLetterKeys[] = {
    {'A', KeyUp},       {'B', KeyDown},     {'C', KeyRight},    {'D', KeyLeft},      // arrows
    {'a', KeyUp},       {'b', KeyDown},     {'c', KeyRight},    {'d', KeyLeft},      // rxvt's Shift+arrows
    {'H', KeyHome},     {'F', KeyEnd},      {'K', KeyEnd},                           // Home, End
    {'I', KeyPageUp},   {'V', KeyPageUp},   {'G', KeyPageDown}, {'U', KeyPageDown},  // Page Up, Down
    {'@', KeyInsert},   {'L', KeyInsert},                                            // Insert
    {'N', KeyF2},       {'O', KeyF3},       {'P', KeyF4},       {'Q', KeyF5},        // F2-F5
    {'R', KeyF6},       {'S', KeyF7},       {'T', KeyF8},                            // F6-F8
    {'W', KeyF11},      {'X', KeyF12},                                               // F11, F12
    {'Y', KeyShiftF1},  {'Z', KeyShiftF2},                                           // Shift+F1, F2
    {'e', KeyShiftF7},  {'f', KeyShiftF8},  {'g', KeyShiftF9},  {'h', KeyShiftF10},  // Shift+F7-F10
    {'i', KeyShiftF11}, {'j', KeyShiftF12},                                          // Shift+F11, F12
    {'k', KeyCtrlF1},   {'l', KeyCtrlF2},   {'m', KeyCtrlF3},   {'n', KeyCtrlF4},    // Ctrl+F1-F4
    {'o', KeyCtrlF5},   {'p', KeyCtrlF6},   {'q', KeyCtrlF7},   {'r', KeyCtrlF8},    // Ctrl+F5-F8
    {'s', KeyCtrlF9},   {'t', KeyCtrlF10},  {'u', KeyCtrlF11},  {'v', KeyCtrlF12},   // Ctrl+F9-F12
};

// The final byte of ESC O, and of xterm's ESC [ 1 ; m with a modifier m held.
constexpr KeyRule kCursorFinalKeys[] = {
    {'A', KeyUp},   {'B', KeyDown}, {'C', KeyRight}, {'D', KeyLeft}, {'F', KeyEnd},
    {'H', KeyHome}, {'P', KeyF1},   {'Q', KeyF2},    {'R', KeyF3},   {'S', KeyF4},
};
// rxvt's Ctrl+arrows, after ESC O only.
constexpr KeyRule kRxvtCtrlArrowKeys[] = {
    {'a', KeyUp},
    {'b', KeyDown},
    {'c', KeyRight},
    {'d', KeyLeft},
};

// ESC [ n ~ (also ESC [ n ; m ~ with an xterm modifier m, and rxvt's ESC [ n $, ^ and @): the number n.
constexpr KeyRule kTildeKeys[] = {
    {1, KeyHome},     {2, KeyInsert},   {3, KeyDelete},   {4, KeyEnd},        // Home, Insert, Delete, End
    {5, KeyPageUp},   {6, KeyPageDown}, {7, KeyHome},     {8, KeyEnd},        // Page Up, Down; rxvt Home, End
    {11, KeyF1},      {12, KeyF2},      {13, KeyF3},      {14, KeyF4},        // F1-F4 (11-14: rxvt, VT220)
    {15, KeyF5},      {17, KeyF6},      {18, KeyF7},      {19, KeyF8},        // F5-F8
    {20, KeyF9},      {21, KeyF10},     {23, KeyF11},     {24, KeyF12},       // F9-F12
    {25, KeyShiftF3}, {26, KeyShiftF4}, {28, KeyShiftF5}, {29, KeyShiftF6},   // Shift+F3-F6
    {31, KeyShiftF7}, {32, KeyShiftF8}, {33, KeyShiftF9}, {34, KeyShiftF10},  // Shift+F7-F10
};

// The Linux console's F1-F5: ESC [ [ and a letter.
constexpr KeyRule kLinuxConsoleKeys[] = {
    {'A', KeyF1}, {'B', KeyF2}, {'C', KeyF3}, {'D', KeyF4}, {'E', KeyF5},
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

  // Whether byte ends the sequence although it could stand between ESC [ and the final byte:
  // rxvt ends a key with Shift held by '$' right after its one number (ESC [ 7 $), where '$'
  // would otherwise be an intermediate byte.
  bool EndsRxvtKey(std::uint8_t byte) const { return byte == '$' && count_ == 1 && !other_; }

  // The ExtendedKey of the sequence ended by the final byte, or 0 for none.
  std::uint8_t Key(std::uint8_t final) const {
    if (other_) return 0;
    if (final == '~') return count_ >= 1 ? FindKey(kTildeKeys, values_[0]) : 0;
    if (count_ == 0) return FindKey(kCsiLetterKeys, final);
    // rxvt's ESC [ n and '$' (Shift), '^' (Ctrl) or '@' (Ctrl+Shift): the key itself.
    if (count_ == 1 && (final == '$' || final == '^' || final == '@')) return FindKey(kTildeKeys, values_[0]);
    // ESC [ 1 ; m and a letter: the key with a modifier held, taken as the key itself.
    if (count_ == 2 && values_[0] <= 1) return FindKey(kCursorFinalKeys, final);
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
  for (const AltKeyRow& row : AltKeyRows) {
    const std::size_t at = row.chars.find(static_cast<char>(ch));
    if (at != std::string_view::npos) return static_cast<std::uint8_t>(row.firstCode + at);
  }
  return 0;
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
  std::uint8_t byte;
  for (int count = Utf8Length(lead) - 1; count > 0 && NextSequenceByte(byte); --count) {
    if (!IsUtf8Continuation(byte)) {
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
  while (CsiMiddle(byte) && !parameters.EndsRxvtKey(byte)) {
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
  std::uint8_t code = FindKey(kCursorFinalKeys, byte);
  if (code == 0) code = FindKey(kRxvtCtrlArrowKeys, byte);
  if (code != 0) {
    PushExtendedKey(code);
  } else if (!InSequence(byte)) {
    UnreadRawByte();
  }
}

void TInputLinux::DecodeEscape() {
  std::uint8_t byte;
  // Nothing more within the gap: the ESC key itself.
  if (!NextSequenceByte(byte)) {
    PushKey(kKeyEscape);
    return;
  }
  // Alt+Enter sent as ESC CR: the line feed a telnet client sends after the CR belongs to it.
  AfterCr = byte == kCarriageReturn;
  if (byte == '[') {
    DecodeCsi();
  } else if (byte == 'O') {
    DecodeSs3();
  } else if (byte == kLineFeed) {
    PushKey(kKeyEnter);  // a line feed is Enter, also with the ESC of Alt before it
  } else if (byte == kKeyEscape) {
    // Two ESC keys pressed quickly: this one, and the next decoded on its own.
    PushKey(kKeyEscape);
    UnreadRawByte();
  } else if (const std::uint8_t code = AltKeyCode(byte)) {
    PushExtendedKey(code);
  } else {
    // Any other byte after ESC is an Alt combination without a key of its own: nothing, and on a
    // UTF-8 terminal not the rest of its character either.
    SkipUtf8Continuation(byte);
  }
}

// Decoding of the escape sequences that terminals send for cursor, editing, function and Alt keys,
// and of X10 mouse reports; the tables say which bytes make which key.
#include "term/input/escape_decoder.h"

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <span>
#include <string_view>

#include "term/input/input_linux.h"

namespace {

constexpr std::uint8_t kEsc = 27;
constexpr std::uint8_t kLineFeed = 10;
// How long the rest of a sequence may take to arrive before the bytes so far count as typed keys.
constexpr std::int32_t kSequenceGapMs = 10;

// Each state names what has been read of a sequence so far.
enum class EscapeState : std::uint8_t {
  Done,
  AfterEsc,         // ESC
  AfterCsi,         // ESC [
  AfterCsiBracket,  // ESC [ [
  AfterCsi1,        // ESC [ 1
  AfterCsi2,        // ESC [ 2
  AfterCsi3,        // ESC [ 3
  AfterCsi15,       // ESC [ 1 5
  AfterSs3,         // ESC O
  DropNext,         // the next byte (normally the closing ~) is discarded
  MouseReport,      // ESC [ M: three report bytes follow
};

// What a byte that no row of a state's table names does.
enum class Otherwise : std::uint8_t {
  Nothing,     // ends the sequence with no key
  DropNext,    // ends it with no key once one more byte is discarded
  PlainBytes,  // hands the bytes read back as typed characters, the last one first
};

struct EscapeRule {
  std::uint8_t byte;
  std::uint8_t code;  // ExtendedKey queued, 0 for none
  EscapeState next;
};

struct EscapeTable {
  std::span<const EscapeRule> rows;
  Otherwise otherwise;
};

using enum EscapeState;

constexpr std::string_view AltKeyChars = "qwertyuiopasdfghjklzxcvbnm1234567890-=";
constexpr std::uint8_t AltKeyCodes[] = {
    16,  17,  18,  19,  20,  21,  22,  23,  24,  25,   // q w e r t y u i o p
    30,  31,  32,  33,  34,  35,  36,  37,  38,        // a s d f g h j k l
    44,  45,  46,  47,  48,  49,  50,                  // z x c v b n m
    120, 121, 122, 123, 124, 125, 126, 127, 128, 129,  // 1 2 3 4 5 6 7 8 9 0
    130, 131,                                          // - =
};
static_assert(AltKeyChars.size() == sizeof(AltKeyCodes));

// After ESC, besides the Alt keys and line feed.
constexpr EscapeRule AfterEscRules[] = {
    {'[', 0, AfterCsi},
    {'O', 0, AfterSs3},
};

constexpr EscapeRule AfterCsiRules[] = {
    {'A', 72, Done},  {'B', 80, Done},  {'C', 77, Done},  {'D', 75, Done},  // arrows
    {'H', 71, Done},  {'F', 79, Done},  {'K', 79, Done},                    // Home, End
    {'I', 73, Done},  {'V', 73, Done},  {'G', 81, Done},  {'U', 81, Done},  // Page Up, Page Down
    {'@', 82, Done},  {'L', 82, Done},                                      // Insert
    {'N', 60, Done},  {'O', 61, Done},  {'P', 62, Done},  {'Q', 63, Done},  // F2-F5
    {'R', 64, Done},  {'S', 65, Done},  {'T', 66, Done},                    // F6-F8
    {'W', 133, Done}, {'X', 134, Done},                                     // F11, F12
    {'Y', 84, Done},  {'Z', 85, Done},  {'a', 86, Done},  {'b', 87, Done},  // Shift+F1-F4
    {'c', 88, Done},  {'d', 89, Done},  {'e', 90, Done},  {'f', 91, Done},  // Shift+F5-F8
    {'g', 92, Done},  {'h', 93, Done},  {'i', 135, Done}, {'j', 136, Done}, // Shift+F9-F12
    {'k', 94, Done},  {'l', 95, Done},  {'m', 96, Done},  {'n', 97, Done},  // Ctrl+F1-F4
    {'o', 98, Done},  {'p', 99, Done},  {'q', 100, Done}, {'r', 101, Done}, // Ctrl+F5-F8
    {'s', 102, Done}, {'t', 103, Done}, {'u', 137, Done}, {'v', 138, Done}, // Ctrl+F9-F12
    {'4', 79, DropNext},  // ESC [ 4 ~ End
    {'5', 73, DropNext},  // ESC [ 5 ~ Page Up
    {'6', 81, DropNext},  // ESC [ 6 ~ Page Down
    {'1', 0, AfterCsi1},
    {'2', 0, AfterCsi2},
    {'3', 0, AfterCsi3},
    {'[', 0, AfterCsiBracket},
    {'M', 0, MouseReport},
};

// The Linux console's F1-F5.
constexpr EscapeRule AfterCsiBracketRules[] = {
    {'A', 59, Done}, {'B', 60, Done}, {'C', 61, Done}, {'D', 62, Done}, {'E', 63, Done},
};

constexpr EscapeRule AfterCsi1Rules[] = {
    {'~', 71, Done},      // Home
    {'2', 60, DropNext},  // F2
    {'7', 64, DropNext},  // F6
    {'8', 65, DropNext},  // F7
    {'9', 66, DropNext},  // F8
    {'5', 0, AfterCsi15},
};

constexpr EscapeRule AfterCsi15Rules[] = {
    {'~', 63, Done},  // F5
};

constexpr EscapeRule AfterCsi2Rules[] = {
    {'~', 82, Done},                                                  // Insert
    {'0', 67, DropNext},  {'1', 68, DropNext},                        // F9, F10
    {'3', 133, DropNext}, {'4', 134, DropNext},                       // F11, F12
    {'5', 86, DropNext},  {'6', 87, DropNext},                        // Shift+F3, F4
    {'8', 88, DropNext},  {'9', 89, DropNext},                        // Shift+F5, F6
};

constexpr EscapeRule AfterCsi3Rules[] = {
    {'~', 83, Done},                                                  // Delete
    {'1', 90, DropNext}, {'2', 91, DropNext},                         // Shift+F7, F8
    {'3', 92, DropNext}, {'4', 93, DropNext},                         // Shift+F9, F10
};

constexpr EscapeRule AfterSs3Rules[] = {
    {'A', 72, Done}, {'B', 80, Done}, {'C', 77, Done}, {'D', 75, Done},  // arrows
    {'F', 79, Done}, {'H', 71, Done},                                    // End, Home
    {'P', 59, Done}, {'Q', 60, Done}, {'R', 61, Done}, {'S', 62, Done},  // F1-F4
};

// The table of each state, in the order of EscapeState.
constexpr EscapeTable EscapeTables[] = {
    {{}, Otherwise::Nothing},                             // Done
    {AfterEscRules, Otherwise::PlainBytes},               // AfterEsc
    {AfterCsiRules, Otherwise::PlainBytes},               // AfterCsi
    {AfterCsiBracketRules, Otherwise::Nothing},           // AfterCsiBracket
    {AfterCsi1Rules, Otherwise::DropNext},                // AfterCsi1
    {AfterCsi2Rules, Otherwise::DropNext},                // AfterCsi2
    {AfterCsi3Rules, Otherwise::DropNext},                // AfterCsi3
    {AfterCsi15Rules, Otherwise::Nothing},                // AfterCsi15
    {AfterSs3Rules, Otherwise::Nothing},                  // AfterSs3
    {{}, Otherwise::Nothing},                             // DropNext: every byte is discarded
    {{}, Otherwise::Nothing},                             // MouseReport: not table driven
};
static_assert(std::size(EscapeTables) == static_cast<std::size_t>(MouseReport) + 1);

const EscapeRule* FindRule(EscapeState state, std::uint8_t byte) {
  for (const EscapeRule& rule : EscapeTables[static_cast<std::size_t>(state)].rows) {
    if (rule.byte == byte) return &rule;
  }
  return nullptr;
}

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

void TInputLinux::DecodeMouseReport() {
  std::uint8_t report[3];
  for (std::uint8_t& byte : report) {
    // Input that ends inside a report leaves the mouse fields as they were.
    if (!FillRawBuffer()) return;
    byte = ReadRawByte();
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

void TInputLinux::DecodeEscape() {
  EscapeState state = AfterEsc;
  WaitForKey(kSequenceGapMs);
  // Each pass reads one byte; a byte that has not arrived after the gap (or input that ended)
  // ends the sequence where it stands.
  while (state != Done && KeyAvailable()) {
    if (!FillRawBuffer()) break;
    const std::uint8_t byte = ReadRawByte();
    const EscapeState was = state;
    state = Done;
    if (was == DropNext) continue;
    if (was == AfterEsc && byte == kLineFeed) {
      PushKey(kLineFeed);
      continue;
    }
    if (was == AfterEsc && AltKeyCode(byte) != 0) {
      PushExtendedKey(AltKeyCode(byte));
      continue;
    }
    if (const EscapeRule* rule = FindRule(was, byte)) {
      if (rule->code != 0) PushExtendedKey(rule->code);
      state = rule->next;
    } else {
      switch (EscapeTables[static_cast<std::size_t>(was)].otherwise) {
        case Otherwise::Nothing:
          break;
        case Otherwise::DropNext:
          state = DropNext;
          break;
        case Otherwise::PlainBytes:
          PushKey(byte);
          if (was == AfterCsi) PushKey('[');
          PushKey(kEsc);
          break;
      }
    }
    if (state == MouseReport) {
      DecodeMouseReport();
      state = Done;
    }
    // A drop-next state behind a queued key does not wait: WaitForKey returns at once then, and
    // a closing byte not yet there is read later as a character of its own.
    if (state != Done) WaitForKey(kSequenceGapMs);
  }
  if (state == AfterEsc) PushKey(kEsc);
}

// The bytes an xterm sends for the keys the screens act on, for tests that type them.
#pragma once

#include <string>
#include <string_view>

namespace keys {
// Recognised only after kSequenceGapMs (term/input/input_linux.h) without another byte: send it alone (or last) and
// wait for its effect.
inline const std::string kEsc = "\x1b";
inline const std::string kUp = "\x1b[A";
inline const std::string kDown = "\x1b[B";
inline const std::string kRight = "\x1b[C";
inline const std::string kLeft = "\x1b[D";
inline const std::string kHome = "\x1b[H";
inline const std::string kEnd = "\x1b[F";
inline const std::string kPgUp = "\x1b[5~";
inline const std::string kPgDn = "\x1b[6~";
inline const std::string kInsert = "\x1b[2~";
inline const std::string kDelete = "\x1b[3~";
inline const std::string kF2 = "\x1bOQ";
inline const std::string kEnter = "\r";
inline const std::string kCtrlL = "\x0c";
inline const std::string kCtrlS = "\x13";
inline const std::string kBackspace = "\x08";
inline const std::string kDel = "\x7f";
}  // namespace keys

// The bytes repeated `times` times (a key pressed several times).
inline std::string Repeat(std::string_view bytes, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += bytes;
  return out;
}

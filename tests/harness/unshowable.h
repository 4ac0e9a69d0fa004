// Whether text can reach a UTF-8 terminal as it is: the check the tests make of all the program shows.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "support/utf8.h"

// The offset of the first thing in text a UTF-8 terminal would act on or could not show as a
// character: a control character (a byte below 32 but those in `allowed`, 127, U+0080-U+009F in
// their UTF-8 form) or a byte that is part of no well-formed character (0x80-0x9F among them, which
// an 8-bit terminal takes for controls). npos when there is none.
inline std::size_t FirstUnshowable(std::string_view text, std::string_view allowed = {}) {
  for (std::size_t i = 0; i < text.size();) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 128) {
      if ((byte < 32 && allowed.find(text[i]) == std::string_view::npos) || byte == 127) return i;
      ++i;
      continue;
    }
    const std::size_t length = MultiByteCharAt(text.substr(i));
    if (length == 0 || DecodeUtf8Char(text.substr(i, length)) < 0xA0) return i;
    i += length;
  }
  return std::string_view::npos;
}

// UTF-8 characters as a terminal sends and shows them: their length from the first byte, and
// whether a run of bytes is one well-formed character.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

// The number of bytes of the character a byte starts: 1 for ASCII, 2 to 4 for a lead byte, and 0
// for a byte no character starts with (a continuation byte, C0, C1, F5-FF).
int Utf8Length(std::uint8_t lead);
// Whether the byte continues a character (10xxxxxx).
bool IsUtf8Continuation(std::uint8_t byte);
// The code point of the one character the bytes hold, or -1 when they are not exactly one
// well-formed character: an overlong form, a surrogate, a value past U+10FFFF, a cut or an
// over-long run are not.
std::int32_t DecodeUtf8Char(std::string_view bytes);
// The length of the well-formed character of two or more bytes at the start of text; 0 when text
// starts with an ASCII byte or with bytes that form no character.
std::size_t MultiByteCharAt(std::string_view text);

// UTF-8 character lengths and decoding.
#include "support/utf8.h"

int Utf8Length(std::uint8_t lead) {
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

bool IsUtf8Continuation(std::uint8_t byte) { return (byte & 0xC0) == 0x80; }

std::int32_t DecodeUtf8Char(std::string_view bytes) {
  if (bytes.empty()) return -1;
  const auto lead = static_cast<std::uint8_t>(bytes[0]);
  const int length = Utf8Length(lead);
  if (length == 0 || bytes.size() != static_cast<std::size_t>(length)) return -1;
  // The lead byte's own bits: 7 of them for one byte, 5, 4 or 3 for longer characters.
  std::int32_t cp = length == 1 ? lead : lead & (0x7F >> length);
  for (int i = 1; i < length; ++i) {
    const auto byte = static_cast<std::uint8_t>(bytes[static_cast<std::size_t>(i)]);
    if (!IsUtf8Continuation(byte)) return -1;
    cp = (cp << 6) | (byte & 0x3F);
  }
  // The smallest code point each length may carry: anything below it has a shorter form.
  constexpr std::int32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < kLeast[length]) return -1;
  if (cp >= 0xD800 && cp <= 0xDFFF) return -1;  // surrogates are no characters
  if (cp > 0x10FFFF) return -1;
  return cp;
}

std::size_t MultiByteCharAt(std::string_view text) {
  if (text.empty()) return 0;
  const int length = Utf8Length(static_cast<std::uint8_t>(text[0]));
  if (length < 2 || text.size() < static_cast<std::size_t>(length)) return 0;
  return DecodeUtf8Char(text.substr(0, static_cast<std::size_t>(length))) < 0 ? 0 : static_cast<std::size_t>(length);
}

// Stored string fields, String[N]: a length byte followed by N character bytes.
#include "support/string_field.h"

#include <algorithm>
#include <cstring>

std::string_view StringFieldText(const std::uint8_t* field, std::size_t capacity) {
  const std::size_t length = std::min<std::size_t>(field[0], capacity);
  return std::string_view(reinterpret_cast<const char*>(field + 1), length);
}

void StoreStringField(std::uint8_t* record, std::size_t at, std::size_t capacity, std::string_view text) {
  const std::size_t length = std::min(text.size(), capacity);
  record[at] = static_cast<std::uint8_t>(length);
  std::memcpy(record + at + 1, text.data(), length);
}

// Stored string fields, String[N]: a length byte followed by N character bytes.
#include "support/string_field.h"

#include <algorithm>

std::string_view StringFieldText(const std::uint8_t* field, std::size_t capacity) {
  const std::size_t length = std::min<std::size_t>(field[0], capacity);
  return std::string_view(reinterpret_cast<const char*>(field + 1), length);
}

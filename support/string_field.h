// Stored string fields, String[N]: a length byte followed by N character bytes, as the install
// archive and the package's data files keep their texts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

// The text of the String[capacity] field that starts at `field`, pointing into those bytes. A
// damaged length byte above the capacity is cut to the capacity.
std::string_view StringFieldText(const std::uint8_t* field, std::size_t capacity);

// Stores text into the String[capacity] field at record + at: the length byte and the characters,
// cut to capacity; the field's bytes after the new text keep their old content.
void StoreStringField(std::uint8_t* record, std::size_t at, std::size_t capacity, std::string_view text);

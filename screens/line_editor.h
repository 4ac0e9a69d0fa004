// The one-line text editor of the full-screen installer.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Edits text in a field of `width` cells at (column, row), white on blue, with the cursor opening
// at the end. Returns the edited text (also after ESC) and leaves in LastKey the key that ended
// the edit: 72 Up, 80 Down (also for Enter), 73 PgUp, 81 PgDn, 60 F2, 19 Ctrl-S or 27 ESC.
// Typing stops at maxLength characters. Only printable characters are inserted (code page 437,
// so bytes above 127 too); every other key that edits nothing is ignored.
std::string EditField(std::uint8_t column, std::uint8_t row, std::uint8_t width, std::uint8_t maxLength,
                      std::string_view text);

// The one-line text editor of the full-screen installer.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Edits text in a field of `width` cells at (column, row), white on blue, with the cursor opening
// at the end. Returns the edited text (also after ESC) and leaves in LastKey the key that ended
// the edit: 72 Up, 80 Down (also for Enter), 73 PgUp, 81 PgDn, 60 F2, 19 Ctrl-S or 27 ESC.
// Typing stops at maxLength bytes. Only printable characters are inserted; every other key that
// edits nothing is ignored. A character is a byte of code page 437 (bytes above 127 too), or in
// Utf8Mode a whole UTF-8 character (shown as itself, moved over and deleted as one, stored as its
// bytes); in Utf8Mode bytes that form no character are not inserted.
std::string EditField(std::uint8_t column, std::uint8_t row, std::uint8_t width, std::uint8_t maxLength,
                      std::string_view text);

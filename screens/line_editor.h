// The one-line text editor of the full-screen installer.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Edits text in a field of `width` cells at (column, row), white on blue, with the cursor opening
// at the end. Returns the edited text (also after ESC) and leaves in LastKey the key that ended
// the edit: 72 Up, 80 Down (also for Enter), 73 PgUp, 81 PgDn, 60 F2, 19 Ctrl-S or 27 ESC.
// Typing stops at maxLength bytes. Only printable characters are inserted; every other key that
// edits nothing is ignored. A character is a byte of code page 437 (bytes above 127 too), or in
// Utf8Mode a whole UTF-8 character with the combining marks after it (shown as itself, moved over
// and deleted as one, stored as its bytes); in Utf8Mode bytes that form no character are not
// inserted, and a combining mark typed joins the character before the cursor (none at the start).
// The cursor stands in the cell after the characters before it: a wide character takes two cells,
// a mark none.
std::string EditField(std::uint8_t column, std::uint8_t row, std::uint8_t width, std::uint8_t maxLength,
                      std::string_view text);

// The part of a text a field shows: the characters first..first + count - 1 (1-based), and the
// cursor's cell, counted from the field's first cell.
struct FieldView {
  std::size_t first;
  std::size_t count;
  std::size_t cursor;
};
// For characters of the given widths in cells, with the cursor before character p (1-based;
// widths.size() + 1 is after the last) in a field of `width` cells: while the cursor's cell lies in
// the field the text is shown from its start, else the window ends at the cursor, in the field's
// last cell; as many whole characters are shown as fit.
FieldView ViewField(const std::vector<int>& widths, std::size_t p, std::size_t width);

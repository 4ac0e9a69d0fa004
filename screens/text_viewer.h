// The pager for the release documents.
#pragma once

#include <string_view>

// Shows a text file below the logo, 13 lines at a time (12 on a 23-row screen), with its name,
// the position as a percentage and a ten-cell bar on the bottom row, until ESC. A file that cannot
// be opened shows nothing. Lines are cut to 79 characters, with tabs expanded to blanks (stops every 8 columns) and
// other control characters shown as blanks; lines after the 10,000th are not shown.
void ViewTextFile(std::string_view fileName);

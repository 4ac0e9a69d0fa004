// The sequences that hand a terminal back in its defaults, sent when the program ends by any way.
#pragma once

#include <string_view>

// The terminal's default rendition (colours, bold, blink off).
inline constexpr std::string_view kResetAttributes = "\x1b[0m";
// A scrolling region of the whole screen, whatever its size.
inline constexpr std::string_view kWholeScreenRegion = "\x1b[r";

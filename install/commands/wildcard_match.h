// The file name masks of the extract command.
#pragma once

#include <string_view>

// '*' matches any run of characters (also none), '?' exactly one, everything else itself; ASCII
// letters compare without regard to case when foldCase. As on DOS, a mask ending in ".*" also
// matches a name without that extension.
bool WildcardMatch(std::string_view mask, std::string_view name, bool foldCase);
// The extract command's way: letters in either case.
inline constexpr bool kFoldCase = true;

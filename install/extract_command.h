// install extract <mask> [dir]: writes every archive entry whose name matches the mask into one directory.
#pragma once

#include <string_view>

// Returns the exit status: 1 when the archive cannot be opened or an entry failed, else 0 (also
// when nothing matched).
int ExtractCommand(std::string_view mask, std::string_view directory);

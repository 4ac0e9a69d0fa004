// install extract <mask> [dir]: writes every archive entry whose name matches the mask into one directory.
#pragma once

#include <string_view>

// Returns the exit status: 1 when the archive cannot be opened, the walk did not read it to its end,
// an entry failed or nothing matched ("install: no entry matches 'MASK'" on standard error), else 0.
int ExtractCommand(std::string_view mask, std::string_view directory);

// install rollback <root>: undoes what a killed run left unfinished on the tree, and nothing else.
#pragma once

#include <string_view>

// Undoes every unfinished run recorded in root/backup/ (each told on standard error) and says how
// many on standard output; 0, or 1 when the root cannot be opened.
int RollbackCommand(std::string_view root);

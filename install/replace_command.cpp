#include "install/replace_command.h"
int ReplaceCommand(std::string_view) { return 0; }

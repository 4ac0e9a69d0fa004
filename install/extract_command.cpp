#include "install/extract_command.h"
int ExtractCommand(std::string_view, std::string_view) { return 0; }

#include "install/auto_install.h"
int AutoInstall(const std::vector<std::string_view>&) { return 0; }

#include "screens/interactive_mode.h"
int RunInteractiveMode() { return 0; }

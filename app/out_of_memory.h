// The one way the program ends when memory runs out.
#pragma once

// Installs the handler: when an allocation fails, the terminal is put back (in the full-screen
// mode), "install: out of memory" goes to standard error and the process ends with status 1.
void EndWhenMemoryRunsOut();

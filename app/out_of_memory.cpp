// The one way the program ends when memory runs out.
#include "app/out_of_memory.h"

#include <new>
#include <unistd.h>

#include "support/io.h"
#include "term/output/signal_restore.h"

namespace {

constexpr char kOutOfMemory[] = "install: out of memory\n";
constexpr int kOutOfMemoryStatus = 1;

// Called by operator new in place of throwing: nothing here may allocate.
void OutOfMemory() {
  RestoreTerminalNow();
  (void)WriteAll(STDERR_FILENO, kOutOfMemory, sizeof kOutOfMemory - 1);
  ::_exit(kOutOfMemoryStatus);
}

}  // namespace

void EndWhenMemoryRunsOut() { std::set_new_handler(OutOfMemory); }

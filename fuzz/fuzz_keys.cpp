// Arbitrary bytes through a pipe into the keyboard object, read key by key until the end of
// input: no input may crash it, make it read past its buffers, or keep it from ending.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

#include "support/io.h"
#include "term/input/input_linux.h"

namespace {

bool KeyQueued(const TInputLinux& keys) { return keys.QueueReadPos != keys.QueueWritePos; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) __builtin_trap();
  // The whole input sits in the pipe before the first key is read, so no read waits on a writer.
  const int capacity = fcntl(ends[1], F_SETPIPE_SZ, 1 << 20);
  if (capacity > 0 && size > static_cast<std::size_t>(capacity)) size = static_cast<std::size_t>(capacity);
  if (!WriteAll(ends[1], data, size)) __builtin_trap();
  close(ends[1]);

  {
    TInput keys(ends[0], ends[0]);
    keys.DelAsBackspace = size > 0 && (data[0] & 1) != 0;
    // Every call takes at least one input byte, or a queued byte, or meets the end; one byte
    // queues at most three.
    const std::size_t maxCalls = 4 * size + 16;
    std::size_t calls = 0;
    while (keys.InputAlive || KeyQueued(keys)) {
      keys.GetKey();
      if (++calls > maxCalls) __builtin_trap();
      if (keys.RawCount < 0 || keys.RawCount > 256) __builtin_trap();
      if (keys.RawReadPos < 0 || keys.RawReadPos > 255 || keys.RawWritePos < 0 || keys.RawWritePos > 255)
        __builtin_trap();
    }
    if (keys.RawCount != 0) __builtin_trap();
    for (int i = 0; i < 3; ++i) {
      if (keys.GetKey() != 0) __builtin_trap();
    }
  }

  close(ends[0]);
  return 0;
}

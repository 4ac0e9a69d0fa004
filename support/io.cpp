// Whole reads and writes on descriptors.
#include "support/io.h"

#include <cerrno>
#include <unistd.h>

namespace {

// Calls `step(done)`, one read or write of what is left after `done` bytes, until `size` bytes have
// gone through, a call fails or a call moves nothing. An interrupted call is made again. The count
// that went through, or -1 with errno set.
template <typename Step>
ssize_t Repeat(std::size_t size, Step step) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = step(done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return static_cast<ssize_t>(done);
}

// A whole write: a write that moves nothing is no progress and not worth waiting on.
bool Whole(ssize_t written, std::size_t size) {
  if (written < 0) return false;
  if (static_cast<std::size_t>(written) == size) return true;
  errno = EIO;
  return false;
}

}  // namespace

bool WriteAll(int fd, const void* data, std::size_t size) {
  const char* p = static_cast<const char*>(data);
  return Whole(Repeat(size, [&](std::size_t done) { return ::write(fd, p + done, size - done); }), size);
}

ssize_t ReadFull(int fd, void* data, std::size_t size) {
  char* p = static_cast<char*>(data);
  return Repeat(size, [&](std::size_t done) { return ::read(fd, p + done, size - done); });
}

ssize_t ReadFullAt(int fd, void* data, std::size_t size, std::int64_t offset) {
  char* p = static_cast<char*>(data);
  return Repeat(size, [&](std::size_t done) {
    return ::pread(fd, p + done, size - done, static_cast<off_t>(offset) + static_cast<off_t>(done));
  });
}

// Whole reads and writes on descriptors, retried over short counts and interruptions. Like the
// system calls they wrap, they report a failure through errno; the file routines above them turn
// it into the error numbers they return (see support/files.h).
#pragma once

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/types.h>

// Writes all `size` bytes. False, with errno set, on the first error (EIO for a write that moves
// nothing); bytes before it may have been written.
bool WriteAll(int fd, const void* data, std::size_t size);
// Reads until `size` bytes arrived or the end of the file; the count read, or -1 with errno set.
ssize_t ReadFull(int fd, void* data, std::size_t size);

// The same at a given offset (pread): the descriptor's file position plays no part.
ssize_t ReadFullAt(int fd, void* data, std::size_t size, std::int64_t offset);

// The one buffer of a whole-file read: 32768 bytes, as file copies use.
inline constexpr std::size_t kReadPieceSize = 32768;

// Reads from the descriptor's position to the end of the file, handing each piece read (at most
// kReadPieceSize bytes) to take(const char* data, std::size_t count), which returns 0 to go on or
// an error number to stop with. Returns, like the file routines, an error number: 0 once the end
// was reached, take's number, or the errno of a failed read (a read error is not the end).
template <typename Take>
int ReadToEnd(int fd, Take take) {
  char buffer[kReadPieceSize];
  for (;;) {
    const ssize_t got = ReadFull(fd, buffer, sizeof buffer);
    if (got < 0) return errno;
    if (got > 0) {
      if (const int error = take(buffer, static_cast<std::size_t>(got)); error != 0) {
        return error;
      }
    }
    if (static_cast<std::size_t>(got) < sizeof buffer) return 0;
  }
}

// Reads `fd` to its end onto `text`: 0, EFBIG once the text would pass `limit` bytes, or the errno.
inline int ReadText(int fd, std::string& text, std::size_t limit = static_cast<std::size_t>(-1)) {
  return ReadToEnd(fd, [&](const char* data, std::size_t count) {
    if (count > limit - std::min(limit, text.size())) return EFBIG;
    text.append(data, count);
    return 0;
  });
}

// Whole reads and writes on descriptors, retried over short counts and interruptions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <sys/types.h>

// Writes all `size` bytes; false on the first error (bytes before it may have been written).
bool WriteAll(int fd, const void* data, std::size_t size);
// Reads until `size` bytes arrived or the end of the file; the count read, or -1 on an error.
ssize_t ReadFull(int fd, void* data, std::size_t size);

// The same at a given offset (pread/pwrite): the descriptor's file position plays no part.
ssize_t ReadFullAt(int fd, void* data, std::size_t size, std::int64_t offset);
bool WriteAllAt(int fd, const void* data, std::size_t size, std::int64_t offset);

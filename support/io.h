// Whole reads and writes on descriptors, retried over short counts and interruptions. Like the
// system calls they wrap, they report a failure through errno; the file routines above them turn
// it into the error numbers they return (see support/files.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <sys/types.h>

// Writes all `size` bytes. False, with errno set, on the first error (EIO for a write that moves
// nothing); bytes before it may have been written.
bool WriteAll(int fd, const void* data, std::size_t size);
// Reads until `size` bytes arrived or the end of the file; the count read, or -1 with errno set.
ssize_t ReadFull(int fd, void* data, std::size_t size);

// The same at a given offset (pread/pwrite): the descriptor's file position plays no part.
ssize_t ReadFullAt(int fd, void* data, std::size_t size, std::int64_t offset);
bool WriteAllAt(int fd, const void* data, std::size_t size, std::int64_t offset);

// A 64-bit hash of a file's bytes: quick (eight bytes a step), well mixed, not cryptographic. It
// tells a file from an edited one of the same size and time, not a file from a forgery.
#pragma once

#include <cstddef>
#include <cstdint>

class ContentHash {
 public:
  void Add(const void* data, std::size_t size);
  std::uint64_t Value() const;

 private:
  void Block(const unsigned char* block);
  std::uint64_t lanes_[4] = {0x243F6A8885A308D3ull, 0x13198A2E03707344ull, 0xA4093822299F31D0ull,
                             0x082EFA98EC4E6C89ull};
  unsigned char pending_[32] = {};
  std::size_t pendingSize_ = 0;
  std::uint64_t total_ = 0;
};

// The hash of the open file `fd`'s first `size` bytes, read with pread (its position stays). False,
// with errno set, when they cannot all be read.
bool HashFileBytes(int fd, std::int64_t size, std::uint64_t& hash);

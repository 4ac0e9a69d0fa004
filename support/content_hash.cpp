// A quick hash of a file's bytes.
#include "support/content_hash.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unistd.h>

#include "support/io.h"

namespace {

constexpr std::uint64_t kPrime1 = 0x9E3779B185EBCA87ull;
constexpr std::uint64_t kPrime2 = 0xC2B2AE3D27D4EB4Full;

// `bits` must stay within 1 to 63, since a shift by 64 is undefined; the callers pass 31, 27 and
// 11.
std::uint64_t RotateLeft(std::uint64_t v, int bits) { return (v << bits) | (v >> (64 - bits)); }

// The copy lets `p` be unaligned. The bytes are taken in the machine's own order, so the hash
// depends on it.
std::uint64_t Load(const unsigned char* p) {
  std::uint64_t v = 0;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// The final mixing of a 64-bit value: every input bit reaches every output bit.
std::uint64_t Avalanche(std::uint64_t h) {
  h ^= h >> 33;
  h *= 0xFF51AFD7ED558CCDull;
  h ^= h >> 33;
  h *= 0xC4CEB9FE1A85EC53ull;
  h ^= h >> 33;
  return h;
}

}  // namespace

// Reads exactly 32 bytes, eight into each lane.
void ContentHash::Block(const unsigned char* block) {
  for (std::size_t lane = 0; lane < 4; ++lane) {
    lanes_[lane] = RotateLeft(lanes_[lane] + Load(block + 8 * lane) * kPrime2, 31) * kPrime1;
  }
}

// How the data is split between calls does not change the hash: 40 bytes and then 24 hash one
// block, keep 8 bytes, then fill those up to a second block.
void ContentHash::Add(const void* data, std::size_t size) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  total_ += size;
  if (pendingSize_ > 0) {
    const std::size_t take = std::min(size, sizeof pending_ - pendingSize_);
    std::memcpy(pending_ + pendingSize_, bytes, take);
    pendingSize_ += take;
    bytes += take;
    size -= take;
    if (pendingSize_ < sizeof pending_) return;
    Block(pending_);
    pendingSize_ = 0;
  }
  for (; size >= sizeof pending_; bytes += sizeof pending_, size -= sizeof pending_) Block(bytes);
  // Nothing is pending here and fewer than 32 bytes remain, so they fit.
  std::memcpy(pending_, bytes, size);
  pendingSize_ = size;
}

// Changes no state, so more data may be added afterwards. The up to 31 pending bytes are mixed in
// one by one.
std::uint64_t ContentHash::Value() const {
  std::uint64_t h = total_ * kPrime1;
  for (const std::uint64_t lane : lanes_) h = RotateLeft(h ^ Avalanche(lane), 27) * kPrime1 + kPrime2;
  for (std::size_t i = 0; i < pendingSize_; ++i) h = RotateLeft(h ^ (pending_[i] * kPrime2), 11) * kPrime1;
  return Avalanche(h);
}

bool HashFileBytes(int fd, std::int64_t size, std::uint64_t& hash) {
  ContentHash content;
  char buffer[kReadPieceSize];
  for (std::int64_t at = 0; at < size;) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::int64_t>(size - at, sizeof buffer));
    const ssize_t got = ReadFullAt(fd, buffer, want, at);
    if (got < 0) return false;
    // The file ended before `size` bytes; without this exit `at` would never advance.
    if (got == 0) {
      errno = EIO;
      return false;
    }
    content.Add(buffer, static_cast<std::size_t>(got));
    at += got;
  }
  hash = content.Value();
  return true;
}

// Memory that a test and the child it forks both see: how a forked child hands back results.
#pragma once

#include <new>
#include <sys/mman.h>
#include <type_traits>

// One T in an anonymous shared mapping, value-initialised. Make it before forking; the child's
// writes are then visible to the parent (use std::atomic members to signal progress). Get() is null
// when the mapping could not be made.
template <class T>
class SharedBlock {
  static_assert(std::is_trivially_destructible_v<T>, "the block is unmapped without a destructor call");

 public:
  SharedBlock() {
    void* memory = mmap(nullptr, sizeof(T), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (memory != MAP_FAILED) value_ = new (memory) T();
  }
  ~SharedBlock() {
    if (value_ != nullptr) munmap(value_, sizeof(T));
  }
  SharedBlock(const SharedBlock&) = delete;
  SharedBlock& operator=(const SharedBlock&) = delete;

  T* Get() const { return value_; }
  T* operator->() const { return value_; }
  T& operator*() const { return *value_; }

 private:
  T* value_ = nullptr;
};

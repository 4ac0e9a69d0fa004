// A string field with a fixed capacity: storing a longer value keeps its first characters.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

template <std::size_t Capacity>
class BoundedString {
 public:
  BoundedString() = default;
  BoundedString(std::string_view value) : text_(value.substr(0, Capacity)) {}  // NOLINT: cuts like a store
  BoundedString& operator=(std::string_view value) {
    text_.assign(value.substr(0, Capacity));
    return *this;
  }

  const std::string& Str() const { return text_; }
  operator std::string_view() const { return text_; }  // NOLINT: read like any text
  std::size_t size() const { return text_.size(); }
  bool empty() const { return text_.empty(); }
  bool operator==(std::string_view other) const { return text_ == other; }

 private:
  std::string text_;
};

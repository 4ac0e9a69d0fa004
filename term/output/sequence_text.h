// A fixed buffer in which the output object builds one escape sequence with decimal numbers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

// Holds up to 63 bytes; further appends are dropped (no sequence of the object comes near that).
class SequenceText {
 public:
  SequenceText& Add(std::string_view text) {
    for (const char ch : text) AddChar(ch);
    return *this;
  }
  // n in decimal, without leading zeros or sign.
  SequenceText& AddNumber(std::uint32_t n) {
    char digits[10];
    int count = 0;
    do {
      digits[count++] = static_cast<char>('0' + n % 10);
      n /= 10;
    } while (n != 0);
    while (count > 0) AddChar(digits[--count]);
    return *this;
  }
  std::string_view View() const { return std::string_view(bytes_, length_); }

 private:
  void AddChar(char ch) {
    if (length_ < sizeof(bytes_)) bytes_[length_++] = ch;
  }
  char bytes_[63];
  std::uint8_t length_ = 0;
};

// Text routines shared by the whole program.
#include "support/strings.h"

#include <sys/select.h>

#include <algorithm>
#include <limits>

// The length test must come first: width minus size is an unsigned subtraction and would wrap to a
// huge fill count for a longer text. At equal lengths the fill is zero characters.
std::string PadRight(std::string_view text, std::uint8_t width, char fill) {
  if (text.size() > width) return std::string(text.substr(0, width));
  std::string out(text);
  out.append(width - text.size(), fill);
  return out;
}

std::string PadLeft(std::string_view text, std::uint8_t width, char fill) {
  if (width <= text.size()) return std::string(text.substr(0, width));
  std::string out(width - text.size(), fill);
  out.append(text);
  return out;
}

// For 3 characters in width 8 the left fill is (8 - 3) / 2 = 2 and the right fill takes the
// remaining 3. Without fillRight that result has 5 characters, not 8.
std::string PadCenter(std::string_view text, std::uint8_t width, char fill, bool fillRight) {
  if (text.size() > width) return std::string(text.substr(0, width));
  const std::size_t left = (width - text.size()) / 2;
  std::string out(left, fill);
  out.append(text);
  if (fillRight) out.append(width - text.size() - left, fill);
  return out;
}

std::string FitWidth(std::string_view text, std::uint8_t width, char fill) {
  if (text.size() <= width) return PadRight(text, width, fill);
  if (width < 3) return "..";
  // With width 5, "abcdefgh" keeps its characters from index 8 - 3 = 5 on and becomes "..fgh".
  return ".." + std::string(text.substr(text.size() - (width - 2)));
}

char LowerChar(char ch) { return (ch >= 'A' && ch <= 'Z') ? static_cast<char>(ch + ('a' - 'A')) : ch; }

namespace {

char UpperChar(char ch) { return (ch >= 'a' && ch <= 'z') ? static_cast<char>(ch - ('a' - 'A')) : ch; }

}  // namespace

std::string LowerStr(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), LowerChar);
  return out;
}

std::string UpperStr(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), UpperChar);
  return out;
}

std::string IntStr(std::int64_t n) {
  // The longest result is 19 digits and a minus sign, so 24 bytes are enough.
  char digits[24];
  int len = 0;
  // Work on the magnitude as unsigned so that the most negative value needs no special case.
  std::uint64_t magnitude = n < 0 ? 0 - static_cast<std::uint64_t>(n) : static_cast<std::uint64_t>(n);
  // The body runs once even for zero, which gives "0" rather than an empty string.
  do {
    digits[len++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (n < 0) digits[len++] = '-';
  // Digits were stored lowest first with the sign last: -120 stands as "021-" until reversed.
  std::reverse(digits, digits + len);
  return std::string(digits, static_cast<std::size_t>(len));
}

namespace {

int DigitValue(char ch) {
  if (ch >= '0' && ch <= '9') return ch - '0';
  if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
  if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
  // Above every radix StrInt uses, so its digit check rejects the character.
  return 99;
}

}  // namespace

std::int64_t StrInt(std::string_view text) {
  std::size_t first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return 0;
  std::size_t last = text.find_last_not_of(' ');
  std::string_view s = text.substr(first, last - first + 1);

  std::size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  bool negative = false;
  // The sign comes before the radix prefix: "-$10" is -16, while "$-10" is malformed and gives 0.
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  unsigned radix = 10;
  if (i < s.size() && (s[i] == '$' || s[i] == 'x' || s[i] == 'X')) {
    radix = 16;
    ++i;
  } else if (i + 1 < s.size() && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
    radix = 16;
    i += 2;
  } else if (i < s.size() && s[i] == '&') {
    radix = 8;
    ++i;
  } else if (i < s.size() && s[i] == '%') {
    radix = 2;
    ++i;
  }
  // A lone sign or prefix has no digits.
  if (i >= s.size()) return 0;

  // Decimal values must fit the signed range (one more for a minus sign); other radixes may use
  // all 64 bits.
  const std::uint64_t limit = radix != 10 ? std::numeric_limits<std::uint64_t>::max()
                              : negative  ? static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1
                                          : static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  std::uint64_t value = 0;
  for (; i < s.size(); ++i) {
    const int d = DigitValue(s[i]);
    if (d >= static_cast<int>(radix)) return 0;
    // Tested before multiplying, so value * radix + d can't wrap past the limit. For positive
    // decimals, 922337203685477580 may still take a final 7 but not an 8.
    if (value > (limit - static_cast<unsigned>(d)) / radix) return 0;
    value = value * radix + static_cast<unsigned>(d);
  }
  // Negating as unsigned also covers the most negative value, whose magnitude has no signed
  // counterpart.
  if (negative) value = 0 - value;
  return static_cast<std::int64_t>(value);
}

// Adjacent separators yield empty words: "a;;b" gives "a", "" and "b". An empty word therefore
// doesn't mean the source is used up.
std::string NextWord(std::string& source, char separator) {
  const std::size_t at = source.find(separator);
  if (at == std::string::npos) {
    std::string word = std::move(source);
    // A moved-from string has unspecified content, so it is emptied explicitly.
    source.clear();
    return word;
  }
  std::string word = source.substr(0, at);
  source.erase(0, at + 1);
  return word;
}

std::string StripControls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    // Where char is signed, bytes from 128 up would compare as negative and be dropped without the
    // cast.
    if (static_cast<unsigned char>(ch) >= 32) out.push_back(ch);
  }
  return out;
}

std::string ReplaceAll(std::string_view text, std::string_view search, std::string_view replacement) {
  std::string out(text);
  // An empty search matches at every position, so the loops below would never finish.
  if (search.empty()) return out;
  if (replacement.find(search) != std::string_view::npos) {
    // Rescanning would never end: replace each occurrence of the original text once.
    for (std::size_t at = out.find(search); at != std::string::npos; at = out.find(search, at + replacement.size())) {
      out.replace(at, search.size(), replacement);
    }
    return out;
  }
  // Each search starts again from the first character, so a replacement may form a new match.
  for (std::size_t at = out.find(search); at != std::string::npos; at = out.find(search)) {
    // Replacing "aa" by "a" in "aaaa" goes through "aaa" and "aa" to "a"; a single pass would stop
    // at "aa".
    out.replace(at, search.size(), replacement);
  }
  return out;
}

std::string TrimLeftChar(std::string_view text, char ch) {
  const std::size_t first = text.find_first_not_of(ch);
  // The npos check is needed because substr throws for a start beyond the end.
  return first == std::string_view::npos ? std::string() : std::string(text.substr(first));
}

std::string TrimRightChar(std::string_view text, char ch) {
  const std::size_t last = text.find_last_not_of(ch);
  return last == std::string_view::npos ? std::string() : std::string(text.substr(0, last + 1));
}

std::string TrimChar(std::string_view text, char ch) { return TrimRightChar(TrimLeftChar(text, ch), ch); }

void Delay(std::uint16_t ms) {
  if (ms == 0) return;
  timeval timeout{};
  // Split because tv_usec holds only the part below one second: 2500 ms becomes 2 s and 500000 µs.
  timeout.tv_sec = ms / 1000;
  timeout.tv_usec = static_cast<decltype(timeout.tv_usec)>(ms % 1000) * 1000;
  ::select(0, nullptr, nullptr, nullptr, &timeout);
}

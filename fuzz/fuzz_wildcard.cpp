// Fuzzes the mask matcher against a plain dynamic-programming matcher, so that wrong answers are
// found, not only crashes. Input: a flag byte, a mask length byte, the mask, then the name.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "install/commands/wildcard_match.h"

namespace {

char Upper(char c, bool fold) { return fold && c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }

// matches[j][i]: the first j mask characters match the first i name characters.
bool TableMatch(std::string_view mask, std::string_view name, bool fold) {
  const std::size_t n = name.size();
  std::vector<char> previous(n + 1, 0), current(n + 1, 0);
  previous[0] = 1;
  for (const char m : mask) {
    current.assign(n + 1, 0);
    for (std::size_t i = 0; i <= n; ++i) {
      if (m == '*') {
        current[i] = previous[i] || (i > 0 && current[i - 1]);
      } else if (i > 0) {
        current[i] = previous[i - 1] && (m == '?' || Upper(m, fold) == Upper(name[i - 1], fold));
      }
    }
    previous.swap(current);
  }
  return previous[n] != 0;
}

// With the rule that "stem.*" also takes a name without any extension that matches "stem".
bool Reference(std::string_view mask, std::string_view name, bool fold) {
  if (TableMatch(mask, name, fold)) return true;
  const bool dotStar = mask.size() >= 2 && mask[mask.size() - 2] == '.' && mask.back() == '*';
  return dotStar && name.find('.') == std::string_view::npos && TableMatch(mask.substr(0, mask.size() - 2), name, fold);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const bool fold = (data[0] & 1) != 0;
  const std::string_view rest(reinterpret_cast<const char*>(data + 2), size - 2);
  const std::size_t maskLength = data[1] < rest.size() ? data[1] : rest.size();
  const std::string_view mask = rest.substr(0, maskLength);
  const std::string_view name = rest.substr(maskLength, 1024);
  const bool got = WildcardMatch(mask, name, fold);
  if (got != Reference(mask, name, fold)) {
    std::fprintf(stderr, "mask \"%.*s\" name \"%.*s\" fold %d: matcher says %d\n", static_cast<int>(mask.size()),
                 mask.data(), static_cast<int>(name.size()), name.data(), fold, got);
    std::abort();
  }
  return 0;
}

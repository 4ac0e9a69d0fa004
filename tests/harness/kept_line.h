// The line a run that kept replaced files ends its output with: "Kept 2 replaced files in
// ROOT/backup/RUN/".
#pragma once

#include <string>

// The output without that last line, for tests about the lines before it.
inline std::string WithoutKeptLine(const std::string& out) {
  if (out.empty() || out.back() != '\n') return out;
  const std::size_t start = out.rfind('\n', out.size() - 2);
  const std::size_t begin = start == std::string::npos ? 0 : start + 1;
  return out.compare(begin, 5, "Kept ") == 0 ? out.substr(0, begin) : out;
}

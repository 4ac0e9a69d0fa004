// The packer's own conditions and their words, and its cause line.
#include "tools/tavpack/pack_failure.h"

#include "support/console.h"

namespace {

// Builds the packer's one-line message for a failure. PackCauseLine joins path, reason and detail,
// and PackReason searches a small table for the reason, leaving other codes to ErrorReason.
struct PackWords {
  int code;
  std::string_view words;
};

// A condition added to PackCondition needs a row here, or its code falls through to ErrorReason.
constexpr PackWords kPackWords[] = {
    {kUnusableName, "name the installer cannot use"},
    {kUnusableSection, "section the installer cannot use"},
    {kEntryTooLarge, "larger than the 2 GiB - 1 bytes an entry holds"},
    {kShrankWhilePacked, "shrank while it was packed"},
};

}  // namespace

std::string PackReason(int code) {
  for (const PackWords& w : kPackWords) {
    if (w.code == code) return std::string(w.words);
  }
  return ErrorReason(code);
}

std::string PackCauseLine(const Failure& failure) {
  std::string line = "tavpack: ";
  if (!failure.path.empty()) line.append(VisibleText(failure.path)).append(": ");
  line.append(PackReason(failure.code));
  if (!failure.detail.empty()) line.append(" ").append(VisibleText(failure.detail));
  line.push_back('\n');
  return line;
}

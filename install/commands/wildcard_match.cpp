// The file name masks of the extract command: an iterative matcher with '*' and '?'.
#include "install/commands/wildcard_match.h"

namespace {

char Fold(char ch, bool foldCase) {
  return foldCase && ch >= 'a' && ch <= 'z' ? static_cast<char>(ch - 'a' + 'A') : ch;
}

// Walks mask and name once, remembering only the latest '*': when a later character fails, that
// star takes one more character of the name and the walk goes on from there. An earlier star
// never needs to be revisited, since the latest one can absorb anything an earlier one could.
bool Match(std::string_view mask, std::string_view name, bool foldCase) {
  std::size_t i = 0, j = 0;
  std::size_t star = std::string_view::npos;  // mask position just after the latest '*'
  std::size_t starName = 0;                   // name position that star's run ends at so far
  while (i < name.size()) {
    if (j < mask.size() && mask[j] == '*') {
      star = ++j;
      starName = i;
    } else if (j < mask.size() && (mask[j] == '?' || Fold(mask[j], foldCase) == Fold(name[i], foldCase))) {
      ++i;
      ++j;
    } else if (star != std::string_view::npos) {
      j = star;
      i = ++starName;
    } else {
      return false;
    }
  }
  while (j < mask.size() && mask[j] == '*') ++j;
  return j == mask.size();
}

}  // namespace

bool WildcardMatch(std::string_view mask, std::string_view name, bool foldCase) {
  if (Match(mask, name, foldCase)) return true;
  // "readme.*" and "*.*" also take a name that has no extension at all.
  if (mask.size() >= 2 && mask.substr(mask.size() - 2) == ".*" && name.find('.') == std::string_view::npos) {
    return Match(mask.substr(0, mask.size() - 2), name, foldCase);
  }
  return false;
}

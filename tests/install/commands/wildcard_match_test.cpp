// The extract command's mask matcher.
#include "install/commands/wildcard_match.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct Case {
  // Both are C strings, so a row ends at its first zero byte; inputs that hold one need the
  // std::string calls further down.
  const char* mask;
  const char* name;
  bool match;
};

// The rows pin two easy mistakes. A star must be able to give up an early match: "*e" takes "eae"
// only if the star covers "ea". And the ".*" ending may be dropped only for a name without a dot:
// "a?" alone would take "a.", yet "a?.*" must refuse it.
TEST(WildcardMatch, FoldingCase) {
  const Case cases[] = {
      {"userchat*", "USERCHAT.ANS", true},
      {"Prompts.dat", "prompts.dat", true},
      {"*", "any name", true},
      {"*", "", true},
      {"a**b", "axxb", true},
      {"*.ans", "x.y.ans", true},
      {"*.ans", "menu.asc", false},
      {"m*.ans", "menu.ans", true},
      {"*chat*", "menu.ans", false},
      {"a?c", "ac", false},
      {"a?c", "abc", true},
      {"?", "ab", false},
      {"?", "", false},
      {"*?", "a", true},
      {"*?", "ab", true},
      {"*?", "", false},
      {"*s", "ss", true},
      {"*e", "eae", true},
      {"*x*", "abc", false},
      {"*x*", "x", true},
      {"t*t", "text.txt", true},
      {"t*t", "t", false},
      {"t*t", "tt", true},
      {"", "", true},
      {"", "a", false},
      {"a", "", false},
      {"abc", "abcd", false},
      {"abcd", "abc", false},
      {"*a*b*c*", "xaybzc", true},
      {"*a*b*c*", "xaybz", false},
      {"a*a*a*b", "aaaaaaaaaaaaaaaaaaaab", true},
      {"a*a*a*b", "aaaaaaaaaaaaaaaaaaaaa", false},
      {"???", "abc", true},
      {"*??*", "a", false},
      // Only ASCII letters fold; other bytes compare as they are.
      {"\xe9*", "\xc9x", false},
      {"[ab]", "[AB]", true},
      // A mask ending in ".*" also takes a name without an extension.
      {"*.*", "readme", true},
      {"*.*", "read.me", true},
      {"readme.*", "README", true},
      {"readme.*", "readme.txt", true},
      {"readme.*", "readme.", true},
      {"readme.*", "readmes", false},
      {"r*.*", "rx", true},
      {"a?.*", "a.", false},
      {".*", "", true},
      {".*", "x", false},
  };
  for (const Case& c : cases) {
    // EXPECT rather than ASSERT, so one failing row does not hide the rest.
    EXPECT_EQ(WildcardMatch(c.mask, c.name, true), c.match) << c.mask << " / " << c.name;
  }
}

// "readme.*" against "README" matches in the folding table, so here case alone makes it fail.
TEST(WildcardMatch, KeepingCase) {
  const Case cases[] = {
      {"Prompts.dat", "prompts.dat", false},
      {"Prompts.dat", "Prompts.dat", true},
      {"*.ANS", "menu.ans", false},
      {"*.ans", "menu.ans", true},
      {"?ENU*", "menu", false},
      {"readme.*", "README", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(WildcardMatch(c.mask, c.name, false), c.match) << c.mask << " / " << c.name;
  }
}

TEST(WildcardMatch, BytesAreNotSpecialBeyondStarAndQuestionMark) {
  using namespace std::string_literals;
  // The s suffix keeps the zero byte: the mask is three bytes long, and its star takes "bc".
  EXPECT_TRUE(WildcardMatch("a\0*"s, "a\0bc"s, true));
  // A matcher that stopped at the zero byte would compare "a" with "a" and match.
  EXPECT_FALSE(WildcardMatch("a\0*"s, "a"s, true));
  EXPECT_TRUE(WildcardMatch("\\*", "\\anything", true));
}

TEST(WildcardMatch, LongInputsFinishQuickly) {
  // A backtracking matcher without a bound would take exponential time here.
  const std::string name(5000, 'a');
  // The name has no 'b', so every way of placing the ten 'a's fails.
  EXPECT_FALSE(WildcardMatch(std::string(50, '*') + "a*a*a*a*a*a*a*a*a*a*b", name, true));
  EXPECT_TRUE(WildcardMatch("*a*a*a*a*a*a*a*a*a*a", name, true));
}

}  // namespace

/*
 * Pins down the matching rules of wildcard_match: `*` stands for any run of characters, including
 * none, every other character stands for itself, and the pattern must cover the whole text. A
 * second test runs patterns with many stars over a long text, where a matcher that retries every
 * split would not finish.
 */
#include "support/glob.hpp"

#include <string>

#include <gtest/gtest.h>

namespace corvella::support {
namespace {

TEST(WildcardMatch, MatchesWholeStringsCaseSensitively) {
  struct Case {
    const char* pattern;
    const char* text;
    bool match;
  };
  // `a*b*c` against `abcabc` shows why the first fit is not enough: the second star has to stretch
  // over `cab` so that the final `c` lands on the end of the text.
  const Case cases[] = {
      {"https://*", "https://example.com/a/b?c#d", true},
      {"https://*", "HTTPS://example.com", false},  // case-sensitive
      {"https://*", "http://example.com", false},
      {"https://*", " https://example.com", false},  // no trimming
      {"mailto:*", "mailto:", true},                 // "*" may match nothing
      {"tel:*", "tel:+1 555", true},
      {"http://*", "file:///etc/passwd", false},
      {"*", "", true},
      {"", "", true},
      {"", "x", false},
      {"a*b*c", "aXbYc", true},
      {"a*b*c", "abcabc", true},
      {"a*b*c", "aXbYcZ", false},  // anchored at the end
      {"*.corvella.app/*", "https://app.corvella.app/x/y", true},
      {"*/docs", "https://corvella.app/docs", true},
      {"*/docs", "https://corvella.app/docs/", false},
      {"a?c", "abc", false},  // only "*" is special
      {"a?c", "a?c", true},
      {"[ab]", "a", false},
      {"https://x/%41", "https://x/A", false},  // no normalisation
  };
  for (const auto& c : cases) EXPECT_EQ(wildcard_match(c.pattern, c.text), c.match) << c.pattern << " vs " << c.text;
}

TEST(WildcardMatch, ManyStarsOnALongMismatchFinish) {
  // Exponential backtracking would never finish this.
  const std::string pattern = std::string(40, '*').replace(1, 0, "a") + "b";
  const std::string text(20000, 'a');
  EXPECT_FALSE(wildcard_match(std::string("*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*b"), text));
  // The replace call inserts without removing, so this pattern is `*a`, then 39 stars, then `b`.
  // The text holds no `b`, so the match must fail.
  EXPECT_FALSE(wildcard_match(pattern, text));
  EXPECT_TRUE(wildcard_match(std::string("*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*"), text));
}

}  // namespace
}  // namespace corvella::support

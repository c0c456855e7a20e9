// The matches of a search as the text panel places them: every one of a
// line, in the columns of the line with its tabs expanded.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "browser/text_view.h"

namespace velm::browser {
namespace {

std::vector<TextMatch> Matches(const std::string& text, const std::string& pattern) {
  std::string error;
  const auto matcher = TextMatcher::Make(pattern, MatchOptions{true, false, false}, error);
  EXPECT_NE(matcher, nullptr) << error;
  if (!matcher) return {};
  return FindMatches(TextLines(text), *matcher);
}

TEST(TextMatches, AreFoundInReadingOrderInTheColumnsShown) {
  const struct {
    const char* text;
    const char* pattern;
    std::vector<TextMatch> found;
  } cases[] = {
      {"abc\nxx abc abc\n", "ABC", {{0, 0, 3}, {1, 3, 3}, {1, 7, 3}}},
      // After a tab the column is the expanded one: "\tab" puts "ab" at 8,
      // "x\tab" too, "123456789\tab" at 16.
      {"\tab\nx\tab\n123456789\tab", "ab", {{0, 8, 2}, {1, 8, 2}, {2, 16, 2}}},
      {"aaaa", "aa", {{0, 0, 2}, {0, 2, 2}}},  // matches do not overlap
      {"one\ntwo\n", "three", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Matches(c.text, c.pattern), c.found) << c.text << " / " << c.pattern;
  }
}

// An empty match of an expression still marks one column, and the search
// goes on past it.
TEST(TextMatches, AnEmptyMatchTakesOneColumn) {
  std::string error;
  const auto matcher = TextMatcher::Make("x*", MatchOptions{true, false, true}, error);
  if (!matcher) {  // a build without regular expressions refuses them
    EXPECT_NE(error.find("not available"), std::string::npos) << error;
    return;
  }
  EXPECT_EQ(FindMatches(TextLines("ab"), *matcher), (std::vector<TextMatch>{{0, 0, 1}, {0, 1, 1}, {0, 2, 1}}));
}

}  // namespace
}  // namespace velm::browser

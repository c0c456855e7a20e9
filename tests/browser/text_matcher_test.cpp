// The matcher behind `vlm grep` and the browser's searches: plain strings
// and regular expressions, with case folding and whole words, over one line
// and over a whole text.
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "browser/text_matcher.h"

namespace velm::browser {
namespace {

struct LineCase {
  const char* pattern;
  MatchOptions options;
  const char* line;
  bool matches;
  std::size_t start = 0;  // of the first match, when it matches
  std::size_t length = 0;
};

constexpr MatchOptions kPlain{};
constexpr MatchOptions kFold{true, false, false};
constexpr MatchOptions kWord{false, true, false};
constexpr MatchOptions kFoldWord{true, true, false};
constexpr MatchOptions kRegex{false, false, true};
constexpr MatchOptions kRegexFold{true, false, true};
constexpr MatchOptions kRegexWord{false, true, true};

TEST(TextMatcher, FindsTheFirstMatchOfALine) {
  const LineCase cases[] = {
      {"Write", kPlain, "  WriteLn(x);", true, 2, 5},
      {"write", kPlain, "  WriteLn(x);", false},
      {"write", kFold, "  WriteLn(x);", true, 2, 5},
      {"WRITELN", kFold, "writeln", true, 0, 7},
      // Only ASCII letters fold: code page 437's accented letters are kept.
      {"\x81", kFold, "\x9A", false},
      {"Write", kWord, "  WriteLn(x); Write(y)", true, 14, 5},
      {"Write", kWord, "WriteLn", false},
      {"x", kWord, "x", true, 0, 1},
      {"_x", kWord, "a_x", false},
      {"end", kFoldWord, "END.", true, 0, 3},
      {"end", kFoldWord, "Ending", false},
      {"a.c", kPlain, "abc", false},  // plain text: the dot is a dot
      {"a.c", kRegex, "abc", true, 0, 3},
      {"a.c", kRegex, "a.c", true, 0, 3},
      {"^end", kRegex, "  end", false},
      {"end;$", kRegex, "begin end;", true, 6, 4},
      {"BEGIN|END", kRegexFold, "  begin", true, 2, 5},
      {"[0-9]+", kRegex, "x := 42;", true, 5, 2},
      // Whole words with a regular expression report the word itself.
      {"Wr[a-z]+", kRegexWord, "(Write)", true, 1, 5},
      {"Wr[a-z]+", kRegexWord, "Write2", false},
      // Every byte is a character, UTF-8 or not.
      {"\xC4+", kRegex, "\xDA\xC4\xC4\xBF", true, 1, 2},
  };
  for (const LineCase& c : cases) {
    std::string error;
    const auto matcher = TextMatcher::Make(c.pattern, c.options, error);
    ASSERT_NE(matcher, nullptr) << c.pattern << ": " << error;
    std::size_t start = 99, length = 99;
    EXPECT_EQ(matcher->Find(c.line, 0, start, length), c.matches) << c.pattern << " in " << c.line;
    if (c.matches) {
      EXPECT_EQ(start, c.start) << c.pattern << " in " << c.line;
      EXPECT_EQ(length, c.length) << c.pattern << " in " << c.line;
    }
  }
}

TEST(TextMatcher, RefusesEmptyAndBrokenPatterns) {
  std::string error;
  EXPECT_EQ(TextMatcher::Make("", kPlain, error), nullptr);
  EXPECT_FALSE(error.empty());
  error.clear();
  EXPECT_EQ(TextMatcher::Make("a(", kRegex, error), nullptr);
  EXPECT_NE(error.find("missing )"), std::string::npos) << error;
  // Backreferences would make the time depend on the pattern: refused.
  EXPECT_EQ(TextMatcher::Make("(a)\\1", kRegex, error), nullptr);
}

std::vector<std::pair<int, std::string>> Lines(const char* pattern, MatchOptions options, const std::string& text) {
  std::string error;
  const auto matcher = TextMatcher::Make(pattern, options, error);
  EXPECT_NE(matcher, nullptr) << error;
  std::vector<std::pair<int, std::string>> found;
  if (!matcher) return found;
  matcher->ForEachMatchingLine(text, [&](int line, std::string_view t) {
    found.emplace_back(line, std::string(t));
    return true;
  });
  return found;
}

using Found = std::vector<std::pair<int, std::string>>;

TEST(TextMatcher, ReportsEachMatchingLineOnceWithItsNumber) {
  const std::string text = "program P;\nbegin\n  begin begin\nend.\n\nbegin";
  EXPECT_EQ(Lines("begin", kPlain, text), (Found{{2, "begin"}, {3, "  begin begin"}, {6, "begin"}}));
  EXPECT_EQ(Lines("BEGIN", kFold, text), (Found{{2, "begin"}, {3, "  begin begin"}, {6, "begin"}}));
  EXPECT_EQ(Lines("^begin$", kRegex, text), (Found{{2, "begin"}, {6, "begin"}}));
  EXPECT_EQ(Lines("^$", kRegex, text), (Found{{5, ""}}));
  EXPECT_EQ(Lines("nothing", kPlain, text), Found{});
  EXPECT_EQ(Lines("x", kPlain, ""), Found{});
}

TEST(TextMatcher, NeverMatchesAcrossALineEnd) {
  // In the whole text these patterns find a match that takes the '\n';
  // line by line there is none.
  EXPECT_EQ(Lines("a[^x]b", kRegex, "a\nb\n"), Found{});
  EXPECT_EQ(Lines("a\\s+b", kRegex, "a\nb\na  b"), (Found{{3, "a  b"}}));
  EXPECT_EQ(Lines("a\nb", kPlain, "a\nb"), Found{});
  // A whole word at the start of a line follows the previous line's '\n'.
  EXPECT_EQ(Lines("end", kRegexWord, "x\nend\nends"), (Found{{2, "end"}}));
  // The line after the text's last '\n' is not a line.
  EXPECT_EQ(Lines("^", kRegex, "a\nb\n"), (Found{{1, "a"}, {2, "b"}}));
}

TEST(TextMatcher, WholeWordsLookPastARejectedCandidate) {
  EXPECT_EQ(Lines("end", kWord, "ending; end\nweekend"), (Found{{1, "ending; end"}}));
  EXPECT_EQ(Lines("end", kFoldWord, "Extended\nEND"), (Found{{2, "END"}}));
}

TEST(TextMatcher, StopsWhenAskedTo) {
  std::string error;
  const auto matcher = TextMatcher::Make("a", kPlain, error);
  int calls = 0;
  matcher->ForEachMatchingLine("a\na\na", [&](int, std::string_view) { return ++calls < 2; });
  EXPECT_EQ(calls, 2);
}

}  // namespace
}  // namespace velm::browser

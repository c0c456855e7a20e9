/*
 * Pins down the string helpers with tables of inputs and exact results, including their behaviour
 * at empty, oversized and negative widths. Two groups need care: the trimming, padding and case
 * functions limit results to 255 characters, while the aligning functions have no such limit and
 * do not cut. SplitHead, ReplaceChar, RemoveChars and ParseSettingLine change their arguments, so
 * those tests work on local strings and inspect them afterwards.
 */
#include "support/strings.h"

#include <gtest/gtest.h>

#include <functional>

namespace velm::support {
namespace {

// Builds strings from character codes. In a literal, a hex escape would swallow a following letter
// such as 'a', reading "\x80a" as one escape.
std::string Bytes(std::initializer_list<int> codes) {
  std::string s;
  for (int c : codes) s.push_back(static_cast<char>(c));
  return s;
}

TEST(Trim, RemovesOnlyWhatEachSideAllows) {
  struct Case {
    std::function<std::string(std::string_view)> fn;
    std::string in, out;
  };
  // The left side loses spaces only, the right side everything up to 20h. FFh must stay, which
  // needs an unsigned comparison, as it would be -1 in a signed char.
  const Case cases[] = {
      {Trim, "  abc  ", "abc"},
      {Trim, "\tabc\r\n", "\tabc"},  // a leading control character stays
      {Trim, "   ", ""},
      {Trim, "", ""},
      {TrimLeading, "  \tabc ", "\tabc "},  // spaces only
      {TrimTrailing, "abc \x01\x1F \t", "abc"},
      {TrimTrailing, "abc\x7F", "abc\x7F"},  // above 20h is kept
      {TrimTrailing, Bytes({'a', 0xFF}), Bytes({'a', 0xFF})},
  };
  for (const Case& c : cases) EXPECT_EQ(c.fn(c.in), c.out) << '"' << c.in << '"';
}

// A tab counts as content, so this test is stricter than trimming at the right end.
TEST(IsBlank, EmptyAndSpacesOnly) {
  EXPECT_TRUE(IsBlank(""));
  EXPECT_TRUE(IsBlank("    "));
  EXPECT_FALSE(IsBlank(" \t "));
  EXPECT_FALSE(IsBlank(" x"));
}

TEST(Padding, CutsOrFillsToTheWidth) {
  struct Case {
    std::function<std::string(std::string_view, int)> fn;
    std::string in;
    int width;
    std::string out;
  };
  // Centring "abc" in 10 leaves 7 spaces, 3 on the left and 4 on the right. A width of zero or
  // less gives an empty text.
  const Case cases[] = {
      {PadRight, "0123456789", 4, "0123"},
      {PadRight, "ab", 5, "ab   "},
      {PadRight, "ab", 0, ""},
      {PadLeft, "ab", 5, "   ab"},
      {PadLeft, "0123456789", 4, "0123"},  // the first characters, not the last
      {PadLeft, "ab", -3, ""},
      {Center, "abc", 10, "   abc    "},  // the odd space goes right
      {Center, "abcd", 10, "   abcd   "},
      {Center, "  abc ", 7, "  abc  "},   // trimmed first
      {Center, "abcdefghijkl", 5, "abcde"},
      {Truncate, "abcdef", 3, "abc"},
      {Truncate, "ab", 3, "ab"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.fn(c.in, c.width), c.out) << '"' << c.in << "\" " << c.width;
}

// Unlike PadLeft and PadRight, a width that is too small, zero or negative returns the text
// unchanged, so columns of figures lose no digits.
TEST(Alignment, FillsToTheWidthAndNeverCuts) {
  struct Case {
    std::function<std::string(std::string_view, int)> fn;
    std::string in;
    int width;
    std::string out;
  };
  const std::string wide(300, 'w');
  const Case cases[] = {
      {RightAligned, "42", 5, "   42"},
      {RightAligned, "12345", 5, "12345"},
      {RightAligned, "1234567", 5, "1234567"},  // a wider text pushes the column, whole
      {RightAligned, "ab", 0, "ab"},
      {RightAligned, "ab", -4, "ab"},
      {RightAligned, "", 3, "   "},
      {LeftAligned, "ab", 5, "ab   "},
      {LeftAligned, "abcdefg", 5, "abcdefg"},
      {LeftAligned, "ab", -1, "ab"},
      {LeftAligned, wide, 301, wide + " "},  // no 255-character limit
      {RightAligned, wide, 302, "  " + wide},
  };
  for (const Case& c : cases) EXPECT_EQ(c.fn(c.in, c.width), c.out) << '"' << c.in.substr(0, 10) << "\" " << c.width;
}

TEST(Lengths, ResultsNeverExceed255) {
  std::string longText(300, 'x');
  EXPECT_EQ(PadRight("a", 300).size(), 255u);
  EXPECT_EQ(PadLeft(longText, 300).size(), 255u);
  EXPECT_EQ(CharString('-', 1000).size(), 255u);
  EXPECT_EQ(UpperCase(longText).size(), 255u);
  // The text is 303 characters long with nothing to trim, so the result shows the limit alone.
  EXPECT_EQ(Trim(longText + "  y").size(), 255u);
  EXPECT_EQ(CharString('-', 0), "");
  EXPECT_EQ(CharString('-', 3), "---");
}

// The two directions are not inverses: 82h goes up to a plain 'E', while the capital 90h goes down
// to 82h. Converting up and back can therefore lose an accent.
TEST(CaseConversion, BuiltInTablesForCodePage437) {
  InitCaseTables();
  struct Case {
    int in, up, low;
  };
  const Case cases[] = {
      {'a', 'A', 'a'},    {'z', 'Z', 'z'},    {'A', 'A', 'a'},    {'Z', 'Z', 'z'},
      {'1', '1', '1'},    {'{', '{', '{'},    {'@', '@', '@'},
      {0x82, 'E', 0x82},  // small e acute becomes a plain capital
      {0x83, 'A', 0x83},  {0x85, 'A', 0x85},  {0x81, 0x9A, 0x81}, {0x9A, 0x9A, 0x81},
      {0x80, 0x80, 0x87}, {0x87, 0x80, 0x87}, {0x8E, 0x8E, 0x84}, {0x84, 0x8E, 0x84},
      {0x90, 0x90, 0x82}, {0xA4, 0xA5, 0xA4}, {0xA5, 0xA5, 0xA4}, {0xA0, 'A', 0xA0},
      {0xA6, 0xA6, 0xA6}, {0xE1, 0xE1, 0xE1}, {0x7F, 0x7F, 0x7F},
  };
  for (const Case& c : cases) {
    char ch = static_cast<char>(c.in);
    // Where char is signed, codes from 80h up would compare as negative numbers without this cast.
    EXPECT_EQ(static_cast<std::uint8_t>(UpCaseChar(ch)), c.up) << std::hex << c.in;
    EXPECT_EQ(static_cast<std::uint8_t>(LoCaseChar(ch)), c.low) << std::hex << c.in;
  }
  EXPECT_EQ(UpperCase(Bytes({'c', ':', '\\', 0x82, 't', 0xE9})), Bytes({'C', ':', '\\', 'E', 'T', 0xE9}));
}

TEST(SplitHead, TakesThePartBeforeTheDelimiter) {
  struct Case {
    std::string text;
    char delimiter;
    std::string head, rest;
  };
  // Only the first delimiter splits, so later ones stay in the rest. Without a delimiter the whole
  // text is the head and the rest becomes empty.
  const Case cases[] = {
      {"KEY=VALUE=X", '=', "KEY", "VALUE=X"},
      {"=VALUE", '=', "", "VALUE"},
      {"KEY=", '=', "KEY", ""},
      {"no delimiter", '=', "no delimiter", ""},
      {"", '=', "", ""},
  };
  for (const Case& c : cases) {
    // SplitHead cuts the head off its argument, so each case works on a copy. The call has to come
    // before the check of what is left.
    std::string text = c.text;
    EXPECT_EQ(SplitHead(text, c.delimiter), c.head) << c.text;
    EXPECT_EQ(text, c.rest) << c.text;
  }
}

TEST(ReplaceAndRemove, WorkInPlace) {
  std::string s = "a/b/c";
  ReplaceChar(s, '/', '\\');
  EXPECT_EQ(s, "a\\b\\c");
  s = "x\x01y\x1Fz\x20";
  // Both ends of the range are included: 1Fh goes and the space at 20h stays.
  RemoveChars(s, CharRange(0, 0x1F));
  EXPECT_EQ(s, "xyz ");
  s = Bytes({0x80, 'a', 0xFF, 0xA5});
  RemoveChars(s, CharRange(0x80, 0xFF));
  EXPECT_EQ(s, "a");
}

TEST(LastPos, PositionFromOneOrZero) {
  struct Case {
    std::string pattern, text;
    int pos;
  };
  // Matches may overlap, so "aa" is last found at position 2 of "aaa". An empty pattern gives 0,
  // the same as no match.
  const Case cases[] = {
      {"#", "##-##", 5}, {"ab", "abcab", 4}, {"ab", "abc", 1}, {"x", "abc", 0},
      {"", "abc", 0},    {"a", "", 0},       {"abcd", "abc", 0}, {"aa", "aaa", 2},
  };
  for (const Case& c : cases) EXPECT_EQ(LastPos(c.pattern, c.text), c.pos) << c.pattern << " in " << c.text;
}

TEST(MergePicture, PictureAndAmountModes) {
  struct Case {
    std::string text, mask, out;
  };
  // A picture fills its places from the left: "123" in "##-##" gives "12-3 ". An amount fills from
  // the right and drops unused places and separators: "12345" in "%#,###.##" puts 45 after the
  // point and 123 before it, leaves out the comma and moves the percent sign to the end.
  const Case cases[] = {
      {"12", "#/#", "1/2"},
      {"123", "##-##", "12-3 "},
      {"1", "(!!)", "(1 )"},          // used-up text leaves spaces
      {"abcdefg", "*@-#", "ab-c"},    // surplus text is dropped
      {"", "##", "  "},
      {"1234", "#,###", "1,234"},
      {"1234", "$#,###", "$1,234"},
      {"12", "#,###", "12"},
      {"1234567", "#,###,###", "1,234,567"},
      {"12345", "%#,###.##", "123.45%"},
      {"9", "$##,###", "$9"},
  };
  for (const Case& c : cases) EXPECT_EQ(MergePicture(c.text, c.mask), c.out) << c.text << " in " << c.mask;
}

TEST(MergePicture, AmountWithMoreTextThanPlacesStaysInsideTheMask) {
  // Three places take the last three digits, 3, 4 and 5; the leading 1 and 2 are dropped.
  EXPECT_EQ(MergePicture("12345", "#,##"), "3,45");
}

TEST(ParseSettingLine, SplitsKeyAndValue) {
  struct Case {
    std::string line, key, value;
  };
  // Blanks are trimmed at the ends of the line but kept around the equals sign, hence "PATH " and
  // " C:\LIB". In "X=1[sec]tail" the brackets stand at positions 4 and 8, so eight characters go
  // from position 4 on and just the final "l" remains after "X=1".
  const Case cases[] = {
      {"COLOR=BLUE ;colour", "COLOR", "BLUE"},
      {"[Reader]", "", ""},
      {";only a comment", "", ""},
      {"   ", "", ""},
      {"color=Blue", "COLOR", "Blue"},  // the key is upper-cased, the value kept
      {"  Path = C:\\LIB ", "PATH ", " C:\\LIB"},
      {"NOEQUALS", "NOEQUALS", ""},
      {"A=B=C", "A", "B=C"},
      {"[Sect]KEY=1", "KEY", "1"},
      // The bracket's deletion counts up to the closing bracket's position.
      {"X=1[sec]tail", "X", "1l"},
      // A stray closing bracket is dropped by itself; the loop ends.
      {"KEY=VAL]", "KEY", "VAL"},
      {"]KEY=VAL", "KEY", "VAL"},
      {"A]B[C]", "AB", ""},
      {"K=]]]", "K", ""},
  };
  for (const Case& c : cases) {
    // Starting with "old" shows that both results are overwritten, even by lines that hold no
    // setting.
    std::string key = "old", value = "old";
    ParseSettingLine(c.line, key, value);
    EXPECT_EQ(key, c.key) << c.line;
    EXPECT_EQ(value, c.value) << c.line;
  }
}

}  // namespace
}  // namespace velm::support

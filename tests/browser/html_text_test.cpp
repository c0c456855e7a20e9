// Text for web pages: escaping, code page 437 in UTF-8 and script strings.
#include <string>

#include <gtest/gtest.h>

#include "browser/html_text.h"

namespace velm::browser {
namespace {

// The input is text, never markup, so an existing &amp; is escaped again. Control bytes become
// their code page 437 glyphs, such as 0x1B to a left arrow, and a zero byte becomes a space.
TEST(HtmlTextTest, EscapesMarkupAndShowsEveryByteAsItsGlyph) {
  struct Case {
    std::string cp437, html;
  } const cases[] = {
      {"</pre><script>x=\"a\"&'b'</script>", "&lt;/pre&gt;&lt;script&gt;x=&quot;a&quot;&amp;&#39;b&#39;&lt;/script&gt;"},
      {"\x01\x1b[2J\x7f", "\xE2\x98\xBA\xE2\x86\x90[2J\xE2\x8C\x82"},  // no escape sequence survives
      {std::string("a\0b", 3), "a b"},
      {"\x82\xB3\xE1", "\xC3\xA9\xE2\x94\x82\xC3\x9F"},  // é │ ß
      {"&amp;", "&amp;amp;"},
  };
  for (const Case& c : cases) {
    std::string out;
    AppendCp437Html(c.cp437, out);
    EXPECT_EQ(out, c.html) << c.cp437;
  }
  // Converts only: the angle brackets stay unescaped.
  EXPECT_EQ(Cp437ToUtf8("<\x82>"), "<\xC3\xA9>");
}

TEST(HtmlTextTest, ScriptStringsCannotEndTheScriptOrTheString) {
  struct Case {
    std::string utf8, literal;
  } const cases[] = {
      {"</script><!--", "\"\\u003c/script\\u003e\\u003c!--\""},
      {"say \"hi\" \\ now", "\"say \\\"hi\\\" \\\\ now\""},
      {"a\nb\x01\x7f&", "\"a\\nb\\u0001\\u007f\\u0026\""},
      {"\xE2\x80\xA8\xE2\x80\xA9\xE2\x80\xA6", "\"\\u2028\\u2029\xE2\x80\xA6\""},  // … stays as it is
  };
  for (const Case& c : cases) {
    std::string out;
    AppendScriptString(c.utf8, out);
    EXPECT_EQ(out, c.literal) << c.utf8;
  }
}

// Each byte that fits no valid sequence becomes one U+FFFD, so two bad bytes give two marks and
// the surrogate's three give three.
TEST(HtmlTextTest, HostNamesBecomeValidUtf8) {
  EXPECT_EQ(ValidUtf8("caf\xC3\xA9.vlm"), "caf\xC3\xA9.vlm");
  EXPECT_EQ(ValidUtf8("a\xE9.vlm"), "a\xEF\xBF\xBD.vlm");            // Latin-1, not UTF-8
  EXPECT_EQ(ValidUtf8("\xE2\x82"), "\xEF\xBF\xBD\xEF\xBF\xBD");      // cut short
  EXPECT_EQ(ValidUtf8("\xC0\xAF"), "\xEF\xBF\xBD\xEF\xBF\xBD");      // an overlong '/'
  EXPECT_EQ(ValidUtf8("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");  // a surrogate
}

}  // namespace
}  // namespace velm::browser

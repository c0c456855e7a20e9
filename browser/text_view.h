// The text level of the browser: a snippet's lines with tabs expanded, in
// the glyphs of code page 437 and the colours of Pascal source, scrolled by
// line and page, searched for a string (next and previous match).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "browser/pascal_colour.h"
#include "browser/text_matcher.h"

namespace velm::browser {

inline constexpr int kTabWidth = 8;

// A text split into lines once, with the comment state at each line's
// start, so that any page is drawn without looking at the lines above it.
class TextLines {
 public:
  explicit TextLines(std::string text);
  int Count() const { return static_cast<int>(starts_.size()); }
  std::string_view Line(int index) const;  // 0-based
  PascalState StateAt(int index) const { return states_[static_cast<std::size_t>(index)]; }
  // The line with tabs expanded and the class of each of its columns.
  void Expanded(int index, std::string& shown, std::vector<PascalClass>& classes) const;
  // The next (forward) or previous line from `from` (excluded) that the
  // matcher finds something in; -1 when none.
  int FindLine(const TextMatcher& matcher, int from, bool forward) const;
  // The line with tabs expanded, without its colours.
  std::string ExpandedText(int index) const;

 private:
  std::string text_;
  std::vector<std::size_t> starts_;
  std::vector<PascalState> states_;
};

// A match as the text panel shows it: the line (0-based) and the columns
// of the line with its tabs expanded.
struct TextMatch {
  int line = 0;
  int column = 0;
  int length = 0;
  bool operator==(const TextMatch&) const = default;
};
// Every match in the text in reading order, as many as a line holds; an
// empty match (an expression such as "x*") takes one column, so that the
// place is still seen.
std::vector<TextMatch> FindMatches(const TextLines& lines, const TextMatcher& matcher);

// Colour of each class on the text panel; the current match of a search
// stands apart from the others.
struct TextPalette {
  std::uint8_t text, keyword, comment, string, number, match, current;
};
TextPalette PaletteFor(bool monochrome, std::uint8_t matchAttr);

}  // namespace velm::browser

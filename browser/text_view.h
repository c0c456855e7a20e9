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

 private:
  std::string text_;
  std::vector<std::size_t> starts_;
  std::vector<PascalState> states_;
};

// Colour of each class on the text panel.
struct TextPalette {
  std::uint8_t text, keyword, comment, string, number, match;
};
TextPalette PaletteFor(bool monochrome, std::uint8_t matchAttr);

}  // namespace velm::browser

/*
 * Splits a text into lines, notes the Pascal state at the start of each, and from these works out
 * tab-expanded lines with a class per column. The constructor fills the line starts and the states
 * in step, one of each per line, and the other methods only read them. Match columns are counted
 * in the expanded line, not in the stored bytes.
 */
#include "browser/text_view.h"

#include <algorithm>

namespace velm::browser {

TextLines::TextLines(std::string text) : text_(std::move(text)) {
  starts_.push_back(0);
  for (std::size_t i = 0; i < text_.size(); ++i) {
    // A final '\n' opens no further line: "a\nb\n" gives starts 0 and 2. An empty text still
    // counts as one empty line.
    if (text_[i] == '\n' && i + 1 < text_.size()) starts_.push_back(i + 1);
  }
  states_.reserve(starts_.size());
  PascalState state;
  std::vector<PascalClass> classes;
  for (int i = 0; i < Count(); ++i) {
    // Saved before the line is classified, because classifying moves the state on to the next
    // line.
    states_.push_back(state);
    ClassifyPascalLine(Line(i), state, classes);
  }
}

std::string_view TextLines::Line(int index) const {
  const std::size_t start = starts_[static_cast<std::size_t>(index)];
  std::size_t end = text_.find('\n', start);
  if (end == std::string::npos) end = text_.size();
  return std::string_view(text_).substr(start, end - start);
}

void TextLines::Expanded(int index, std::string& shown, std::vector<PascalClass>& classes) const {
  const std::string_view line = Line(index);
  PascalState state = StateAt(index);
  std::vector<PascalClass> raw;
  ClassifyPascalLine(line, state, raw);
  shown.clear();
  classes.clear();
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '\t') {
      // The width shown so far is the column: a tab at column 3 adds 5 blanks, one at column 8
      // adds 8.
      const std::size_t pad = kTabWidth - shown.size() % kTabWidth;
      shown.append(pad, ' ');
      classes.insert(classes.end(), pad, raw[i]);
    } else {
      shown.push_back(line[i]);
      classes.push_back(raw[i]);
    }
  }
}

int TextLines::FindLine(const TextMatcher& matcher, int from, bool forward) const {
  for (int i = forward ? from + 1 : from - 1; i >= 0 && i < Count(); i += forward ? 1 : -1) {
    if (matcher.MatchesLine(Line(i))) return i;
  }
  return -1;
}

std::string TextLines::ExpandedText(int index) const {
  const std::string_view line = Line(index);
  std::string shown;
  for (char c : line) {
    if (c == '\t') shown.append(kTabWidth - shown.size() % kTabWidth, ' ');
    else shown.push_back(c);
  }
  return shown;
}

std::vector<TextMatch> FindMatches(const TextLines& lines, const TextMatcher& matcher) {
  std::vector<TextMatch> found;
  for (int i = 0; i < lines.Count(); ++i) {
    if (!matcher.MatchesLine(lines.Line(i))) continue;
    const std::string shown = lines.ExpandedText(i);
    std::size_t from = 0, start = 0, length = 0;
    while (from <= shown.size() && matcher.Find(shown, from, start, length)) {
      found.push_back(TextMatch{i, static_cast<int>(start), static_cast<int>(std::max<std::size_t>(length, 1))});
      // Moving on by at least one column ends the loop even on empty matches. Matches never
      // overlap: "aa" in "aaaa" is found at columns 0 and 2.
      from = start + std::max<std::size_t>(length, 1);
    }
  }
  return found;
}

TextPalette PaletteFor(bool monochrome, std::uint8_t matchAttr) {
  // The current match: bright and reversed alone, or white on red.
  if (monochrome) return {0x07, 0x0F, 0x07, 0x0F, 0x07, 0x70, 0x7F};
  // Light grey text on blue: white words, cyan comments, yellow strings,
  // light magenta numbers.
  return {0x17, 0x1F, 0x13, 0x1E, 0x1D, matchAttr, 0x4F};
}

}  // namespace velm::browser

/*
 * Splits a text once into line starts and the colouring state in force at each of them, which the
 * constructor gets by classifying the whole text in order. Line and Expanded then work on a single
 * line from these tables, and FindLine walks the lines with a matcher. PaletteFor supplies the
 * attributes for the classes.
 */
#include "browser/text_view.h"

namespace velm::browser {

TextLines::TextLines(std::string text) : text_(std::move(text)) {
  starts_.push_back(0);
  for (std::size_t i = 0; i < text_.size(); ++i) {
    // A final '\n' ends the last line without starting another: "a\nb\n" has starts 0 and 2. An
    // empty text still counts as one empty line.
    if (text_[i] == '\n' && i + 1 < text_.size()) starts_.push_back(i + 1);
  }
  states_.reserve(starts_.size());
  PascalState state;
  std::vector<PascalClass> classes;
  for (int i = 0; i < Count(); ++i) {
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
      // With 3 columns already filled a tab adds 5 blanks, with 8 it adds 8; all take the tab's
      // own class.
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

TextPalette PaletteFor(bool monochrome, std::uint8_t matchAttr) {
  if (monochrome) return {0x07, 0x0F, 0x07, 0x0F, 0x07, 0x70};
  // Light grey text on blue: white words, cyan comments, yellow strings,
  // light magenta numbers.
  return {0x17, 0x1F, 0x13, 0x1E, 0x1D, matchAttr};
}

}  // namespace velm::browser

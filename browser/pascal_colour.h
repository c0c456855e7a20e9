// What each character of a line of Pascal source is, for colouring it:
// reserved words, comments ({ }, (* *) and //), strings ('...' with ''
// inside, and #nn character codes) and numbers (decimal with fraction and
// exponent, $hex). A comment left open at the end of a line goes on in the
// next one, so the state is carried from line to line.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace velm::browser {

enum class PascalClass : std::uint8_t { kText, kKeyword, kComment, kString, kNumber };

struct PascalState {
  // 0 outside a comment, '{' or '*' inside a comment of that kind.
  char openComment = 0;
  bool operator==(const PascalState&) const = default;
};

// Fills classes with one entry per byte of line and moves state on to the
// start of the next line.
void ClassifyPascalLine(std::string_view line, PascalState& state, std::vector<PascalClass>& classes);

bool IsPascalKeyword(std::string_view word);

}  // namespace velm::browser

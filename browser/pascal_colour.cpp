/*
 * Colours one line in a single pass from left to right. Each turn of the loop looks at the byte at
 * i, decides which kind of token starts there, marks its whole extent and moves i past it;
 * whatever no branch claims keeps the initial kText. Only an open comment outlives the line,
 * through PascalState, so lines must be passed in order with the same state.
 */
#include "browser/pascal_colour.h"

#include <algorithm>
#include <iterator>
#include <string>

namespace velm::browser {
namespace {

// Reserved words and the directives a reader expects highlighted, upper
// case and sorted for a binary search.
constexpr std::string_view kKeywords[] = {
    "ABSOLUTE", "AND", "ARRAY", "ASM", "BEGIN", "CASE", "CONST", "CONSTRUCTOR", "DESTRUCTOR", "DIV",
    "DO", "DOWNTO", "ELSE", "END", "EXPORTS", "EXTERNAL", "FAR", "FILE", "FOR", "FORWARD",
    "FUNCTION", "GOTO", "IF", "IMPLEMENTATION", "IN", "INHERITED", "INLINE", "INTERFACE", "INTERRUPT", "LABEL",
    "LIBRARY", "MOD", "NEAR", "NIL", "NOT", "OBJECT", "OF", "OR", "PACKED", "PRIVATE",
    "PROCEDURE", "PROGRAM", "PUBLIC", "RECORD", "REPEAT", "SET", "SHL", "SHR", "STRING", "THEN",
    "TO", "TYPE", "UNIT", "UNTIL", "USES", "VAR", "VIRTUAL", "WHILE", "WITH", "XOR",
    "ON", "OPERATOR",
};

bool IsLetter(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }
bool IsHexDigit(unsigned char c) { return IsDigit(c) || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }

}  // namespace

bool IsPascalKeyword(std::string_view word) {
  // The longest word in the table, IMPLEMENTATION, has 14 letters, so longer words need no copy or
  // search.
  if (word.size() > 14) return false;
  std::string upper(word);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  }
  // Sorted once, on the first call: binary_search needs strict order, and the table has ON and
  // OPERATOR after XOR.
  static const auto sorted = [] {
    std::vector<std::string_view> k(std::begin(kKeywords), std::end(kKeywords));
    std::sort(k.begin(), k.end());
    return k;
  }();
  return std::binary_search(sorted.begin(), sorted.end(), std::string_view(upper));
}

void ClassifyPascalLine(std::string_view line, PascalState& state, std::vector<PascalClass>& classes) {
  classes.assign(line.size(), PascalClass::kText);
  const std::size_t n = line.size();
  // Reads past the end give 0, which belongs to no token, so the look-ahead tests below need no
  // bounds checks of their own.
  auto at = [&](std::size_t i) { return i < n ? static_cast<unsigned char>(line[i]) : 0; };
  std::size_t i = 0;
  auto mark = [&](std::size_t from, std::size_t to, PascalClass c) {
    std::fill(classes.begin() + static_cast<std::ptrdiff_t>(from), classes.begin() + static_cast<std::ptrdiff_t>(to), c);
  };
  while (i < n) {
    if (state.openComment != 0) {
      const std::size_t from = i;
      std::size_t close = state.openComment == '{' ? line.find('}', i) : line.find("*)", i);
      // The closing mark is coloured with the comment: "{a}b" closes at 2 and ends at 3. Without
      // one the rest of the line is comment and the state stays open.
      std::size_t end = close == std::string_view::npos ? n : close + (state.openComment == '{' ? 1 : 2);
      mark(from, end, PascalClass::kComment);
      if (close != std::string_view::npos) state.openComment = 0;
      i = end;
      continue;
    }
    const unsigned char c = at(i);
    if (c == '{') {
      // i stays on the brace, so the comment branch above marks it together with the text that
      // follows.
      state.openComment = '{';
      continue;
    }
    if (c == '(' && at(i + 1) == '*') {
      state.openComment = '*';
      mark(i, i + 2, PascalClass::kComment);
      // The opening pair is stepped over before the close is looked for; otherwise the star of
      // "(*)" would serve twice and end the comment at once.
      i += 2;
      continue;
    }
    if (c == '/' && at(i + 1) == '/') {
      mark(i, n, PascalClass::kComment);
      break;
    }
    if (c == '\'' || c == '#') {
      // A run of quoted pieces and #codes is one string constant.
      const std::size_t from = i;
      while (i < n && (at(i) == '\'' || at(i) == '#')) {
        if (at(i) == '#') {
          ++i;
          if (at(i) == '$') ++i;
          while (i < n && IsHexDigit(at(i))) ++i;
        } else {
          ++i;
          for (;;) {
            if (i >= n) break;
            // A doubled quote stays inside the string: in 'it''s' the quotes at 3 and 4 are passed
            // together and the one at 6 ends the piece. An unclosed string stops at the end of the
            // line and carries nothing over.
            if (at(i) == '\'') {
              ++i;
              if (at(i) == '\'') {
                ++i;
                continue;
              }
              break;
            }
            ++i;
          }
        }
      }
      mark(from, i, PascalClass::kString);
      continue;
    }
    if (IsLetter(c)) {
      // The word is taken whole before the lookup, so ENDING is not coloured for its END and the
      // digit in X1 does not become a number.
      const std::size_t from = i;
      while (i < n && (IsLetter(at(i)) || IsDigit(at(i)))) ++i;
      if (IsPascalKeyword(line.substr(from, i - from))) mark(from, i, PascalClass::kKeyword);
      continue;
    }
    if (IsDigit(c) || (c == '$' && IsHexDigit(at(i + 1)))) {
      const std::size_t from = i;
      if (c == '$') {
        ++i;
        while (i < n && IsHexDigit(at(i))) ++i;
      } else {
        while (i < n && IsDigit(at(i))) ++i;
        // A fraction needs a digit after the point: "1..9" is a range.
        if (at(i) == '.' && IsDigit(at(i + 1))) {
          ++i;
          while (i < n && IsDigit(at(i))) ++i;
        }
        // The E counts only when digits follow: "2.5E-3" is one number, but in "1E" the E is left
        // to be read as a word. The two bytes skipped are the E and a sign or first digit, both
        // already checked.
        if ((at(i) == 'E' || at(i) == 'e') &&
            (IsDigit(at(i + 1)) || ((at(i + 1) == '+' || at(i + 1) == '-') && IsDigit(at(i + 2))))) {
          i += 2;
          while (i < n && IsDigit(at(i))) ++i;
        }
      }
      mark(from, i, PascalClass::kNumber);
      continue;
    }
    ++i;
  }
}

}  // namespace velm::browser

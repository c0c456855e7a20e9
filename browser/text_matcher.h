// What `vlm grep` and the viewer's searches look for in a text: a plain
// string (the default, matched without the regular expression library) or
// an extended regular expression, either of them optionally ignoring the
// case of ASCII letters and optionally matching whole words only. Texts are
// code page 437 bytes whose lines end with '\n'.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace velm::browser {

struct MatchOptions {
  bool ignoreCase = false;
  bool wholeWord = false;  // no letter, digit or '_' right before or after the match
  bool regex = false;      // the pattern is an extended regular expression
};

class TextMatcher {
 public:
  // nullptr with a one-line reason for an empty pattern or a regular
  // expression that does not compile.
  static std::unique_ptr<TextMatcher> Make(std::string_view pattern, const MatchOptions& options,
                                           std::string& error);
  virtual ~TextMatcher() = default;

  // The first match in one line (no '\n' in it) at or after from.
  virtual bool Find(std::string_view line, std::size_t from, std::size_t& start,
                    std::size_t& length) const = 0;
  bool MatchesLine(std::string_view line) const {
    std::size_t start = 0, length = 0;
    return Find(line, 0, start, length);
  }
  // Calls onLine(lineNumber, lineText) for every line of text that holds a
  // match, in order, line numbers from 1; stops early when onLine returns
  // false. Much faster than asking line by line: the text is searched as a
  // whole and only the lines with a candidate are looked at.
  virtual void ForEachMatchingLine(std::string_view text,
                                   const std::function<bool(int, std::string_view)>& onLine) const = 0;
};

// ASCII letters, digits and '_': what a whole-word match may not touch.
bool IsWordByte(unsigned char c);

}  // namespace velm::browser

// Extended regular expressions behind one small interface, so that a build
// without the library it is made of can put another one here. Patterns and
// texts are byte strings in code page 437; a match never takes more time
// than the text's length allows, whatever the pattern.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace velm::browser {

class Regex {
 public:
  // ignoreCase folds ASCII letters; multiLine lets ^ and $ match at every
  // '\n' of the text as well as at its ends, and finds the first match
  // where a single line's expression finds the longest of the leftmost
  // ones. nullptr with a one-line reason for a pattern that does not
  // compile.
  static std::unique_ptr<Regex> Compile(std::string_view pattern, bool ignoreCase, bool multiLine,
                                        std::string& error);
  virtual ~Regex() = default;
  // The leftmost match in text starting at or after from: its start and
  // length, or of capture group `group` (1-based; 0: the whole match).
  virtual bool Search(std::string_view text, std::size_t from, std::size_t& start, std::size_t& length,
                      int group = 0) const = 0;
};

}  // namespace velm::browser

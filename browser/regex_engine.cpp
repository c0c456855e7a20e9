#include "browser/regex_engine.h"

#include <re2/re2.h>

namespace velm::browser {
namespace {

class Re2Regex final : public Regex {
 public:
  explicit Re2Regex(std::unique_ptr<RE2> re) : re_(std::move(re)) {}

  bool Search(std::string_view text, std::size_t from, std::size_t& start, std::size_t& length,
              int group) const override {
    if (from > text.size() || group > re_->NumberOfCapturingGroups()) return false;
    re2::StringPiece parts[2];
    const int n = group + 1;
    // Slot 0 is the whole match, so eight slots serve groups up to 7.
    re2::StringPiece groups[8];
    re2::StringPiece* out = n <= 2 ? parts : groups;
    if (n > 8) return false;
    if (!re_->Match(re2::StringPiece(text.data(), text.size()), from, text.size(), RE2::UNANCHORED, out, n)) {
      return false;
    }
    const re2::StringPiece& m = out[group];
    // A group that took no part in the match has no data: group 1 of "(a)|b" on "b" gives false.
    if (m.data() == nullptr) return false;
    start = static_cast<std::size_t>(m.data() - text.data());
    length = m.size();
    return true;
  }

 private:
  std::unique_ptr<RE2> re_;
};

}  // namespace

std::unique_ptr<Regex> Regex::Compile(std::string_view pattern, bool ignoreCase, bool multiLine,
                                      std::string& error) {
  RE2::Options options;
  // Snippet texts are code page 437, not UTF-8: every byte is a character.
  options.set_encoding(RE2::Options::EncodingLatin1);
  options.set_case_sensitive(!ignoreCase);
  options.set_log_errors(false);
  // Within a line the leftmost match is the longest one there, as POSIX
  // has it for extended expressions (grep -E): "fo|foobar" takes all of
  // "foobar". The search of a whole text only finds the lines that hold a
  // match, which either rule finds alike, and the first match is found
  // much sooner than the longest.
  options.set_longest_match(!multiLine);
  options.set_max_mem(64 << 20);
  std::string source(pattern);
  if (multiLine) source = "(?m)" + source;
  auto re = std::make_unique<RE2>(source, options);
  if (!re->ok()) {
    error = re->error();
    return nullptr;
  }
  return std::make_unique<Re2Regex>(std::move(re));
}

}  // namespace velm::browser

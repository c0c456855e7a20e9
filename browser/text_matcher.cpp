#include "browser/text_matcher.h"

#include <string.h>  // memmem

#include <algorithm>
#include <vector>

#include "browser/regex_engine.h"

namespace velm::browser {

bool IsWordByte(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}

namespace {

unsigned char FoldByte(unsigned char c) { return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c + 32) : c; }

std::string Folded(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(FoldByte(static_cast<unsigned char>(c)));
  return out;
}

bool WordBounded(std::string_view line, std::size_t start, std::size_t length) {
  if (start > 0 && IsWordByte(static_cast<unsigned char>(line[start - 1]))) return false;
  const std::size_t end = start + length;
  return end >= line.size() || !IsWordByte(static_cast<unsigned char>(line[end]));
}

// Where the line holding byte `at` starts and ends (the '\n' excluded).
std::size_t LineStart(std::string_view text, std::size_t at) {
  const std::size_t nl = text.rfind('\n', at == 0 ? 0 : at - 1);
  return at == 0 || nl == std::string_view::npos ? 0 : nl + 1;
}
std::size_t LineEnd(std::string_view text, std::size_t at) {
  const std::size_t nl = text.find('\n', at);
  return nl == std::string_view::npos ? text.size() : nl;
}

// Walks the candidates a whole-text search yields: each is confirmed on its
// own line, and the search goes on at the next line.
template <typename NextCandidate, typename Confirm>
void WalkCandidates(std::string_view text, NextCandidate next, Confirm confirm,
                    const std::function<bool(int, std::string_view)>& onLine) {
  std::size_t from = 0;
  std::size_t counted = 0;  // newlines before `counted` are in lineNumber
  int lineNumber = 1;
  while (from < text.size()) {
    std::size_t hit = 0;
    if (!next(from, hit)) return;
    // Past the last line's '\n' there is no line.
    if (hit == text.size() && text.back() == '\n') return;
    const std::size_t start = LineStart(text, hit);
    const std::size_t end = LineEnd(text, hit);
    lineNumber += static_cast<int>(std::count(text.begin() + static_cast<std::ptrdiff_t>(counted),
                                              text.begin() + static_cast<std::ptrdiff_t>(start), '\n'));
    counted = start;
    const std::string_view line = text.substr(start, end - start);
    if (confirm(line, hit - start)) {
      if (!onLine(lineNumber, line)) return;
      from = end + 1;
    } else {
      // A candidate the line does not confirm: the next one may still lie
      // on the same line (a plain word search) or after it.
      from = hit + 1;
    }
  }
}

class PlainMatcher final : public TextMatcher {
 public:
  PlainMatcher(std::string_view pattern, const MatchOptions& options)
      : options_(options), needle_(options.ignoreCase ? Folded(pattern) : std::string(pattern)) {}

  bool Find(std::string_view line, std::size_t from, std::size_t& start, std::size_t& length) const override {
    std::string folded;
    std::string_view hay = line;
    if (options_.ignoreCase) {
      folded = Folded(line);
      hay = folded;
    }
    for (std::size_t at = from; at + needle_.size() <= hay.size(); ++at) {
      at = hay.find(needle_, at);
      if (at == std::string_view::npos) return false;
      if (!options_.wholeWord || WordBounded(line, at, needle_.size())) {
        start = at;
        length = needle_.size();
        return true;
      }
    }
    return false;
  }

  void ForEachMatchingLine(std::string_view text,
                           const std::function<bool(int, std::string_view)>& onLine) const override {
    std::string folded;
    std::string_view hay = text;
    if (options_.ignoreCase) {
      folded = Folded(text);
      hay = folded;
    }
    auto next = [&](std::size_t from, std::size_t& hit) {
#ifdef _WIN32  // the MinGW C library has no memmem
      hit = hay.find(needle_, from);
      return hit != std::string_view::npos;
#else
      const void* p = ::memmem(hay.data() + from, hay.size() - from, needle_.data(), needle_.size());
      if (p == nullptr) return false;
      hit = static_cast<std::size_t>(static_cast<const char*>(p) - hay.data());
      return true;
#endif
    };
    // A pattern holding a '\n' finds text that spans lines: no line holds it.
    auto confirm = [&](std::string_view line, std::size_t at) {
      return at + needle_.size() <= line.size() && (!options_.wholeWord || WordBounded(line, at, needle_.size()));
    };
    WalkCandidates(text, next, confirm, onLine);
  }

 private:
  MatchOptions options_;
  std::string needle_;
};

class RegexMatcher final : public TextMatcher {
 public:
  RegexMatcher(std::unique_ptr<Regex> line, std::unique_ptr<Regex> whole, int group)
      : line_(std::move(line)), whole_(std::move(whole)), group_(group) {}

  bool Find(std::string_view line, std::size_t from, std::size_t& start, std::size_t& length) const override {
    return line_->Search(line, from, start, length, group_);
  }

  void ForEachMatchingLine(std::string_view text,
                           const std::function<bool(int, std::string_view)>& onLine) const override {
    // The multi-line form finds every line's match and, where a pattern can
    // take a '\n' ([^x], \s), some that span lines: the line's own check
    // sorts those out.
    auto next = [&](std::size_t from, std::size_t& hit) {
      std::size_t length = 0;
      return whole_->Search(text, from, hit, length, 0);
    };
    auto confirm = [&](std::string_view line, std::size_t) { return MatchesLine(line); };
    WalkCandidates(text, next, confirm, onLine);
  }

 private:
  std::unique_ptr<Regex> line_;
  std::unique_ptr<Regex> whole_;
  int group_;
};

}  // namespace

std::unique_ptr<TextMatcher> TextMatcher::Make(std::string_view pattern, const MatchOptions& options,
                                               std::string& error) {
  if (pattern.empty()) {
    error = "empty pattern";
    return nullptr;
  }
  if (!options.regex) return std::make_unique<PlainMatcher>(pattern, options);
  std::string source(pattern);
  int group = 0;
  if (options.wholeWord) {
    source = "(?:^|[^0-9A-Za-z_])(" + source + ")(?:[^0-9A-Za-z_]|$)";
    group = 1;
  }
  auto line = Regex::Compile(source, options.ignoreCase, false, error);
  if (!line) return nullptr;
  auto whole = Regex::Compile(source, options.ignoreCase, true, error);
  if (!whole) return nullptr;
  return std::make_unique<RegexMatcher>(std::move(line), std::move(whole), group);
}

}  // namespace velm::browser

// vlm grep: searches the texts of a library's snippets as grep -n searches
// files, with grep's options; a snippet stands where grep has a file, named
// ARCHIVE:MEMBER. The archives are unpacked on every core and each
// snippet's lines are chosen and written out by the worker that unpacked it.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include "archive/archive.h"
#include "browser/library_index.h"
#include "browser/library_location.h"
#include "browser/library_search.h"
#include "browser/text_matcher.h"
#include "support/status_text.h"
#include "tools/vlm_cli.h"
#include "tools/vlm_text.h"
#include "tools/vlm_verbs.h"

namespace velm::tools {
namespace {

struct GrepOptions {
  bool invert = false;
  bool count = false;
  bool namesOnly = false;
  bool quiet = false;
  bool silent = false;        // -s: no word about files that are missing or unreadable
  bool onlyMatching = false;  // -o
  bool withNames = true;      // -H (the default) against -h
  bool json = false;
  bool color = false;
  bool context = false;       // -A, -B or -C given: groups are set apart by "--"
  int before = 0;
  int after = 0;
  long maxCount = -1;         // -m; below 0 no limit
};

// The colours grep uses by default: match, file name, line number, separator.
constexpr std::string_view kMatchColour = "\33[01;31m\33[K";
constexpr std::string_view kNameColour = "\33[35m\33[K";
constexpr std::string_view kNumberColour = "\33[32m\33[K";
constexpr std::string_view kSeparatorColour = "\33[36m\33[K";
constexpr std::string_view kColourEnd = "\33[m\33[K";

// What an empty pattern matches: every line, or with -w every line with a
// place between two characters that are not word characters (an empty
// line, a line holding a blank run).
class EmptyPattern final : public browser::TextMatcher {
 public:
  explicit EmptyPattern(bool wholeWord) : wholeWord_(wholeWord) {}

  bool Find(std::string_view line, std::size_t from, std::size_t& start, std::size_t& length) const override {
    for (std::size_t p = from; p <= line.size(); ++p) {
      if (wholeWord_ && ((p > 0 && browser::IsWordByte(static_cast<unsigned char>(line[p - 1]))) ||
                         (p < line.size() && browser::IsWordByte(static_cast<unsigned char>(line[p]))))) {
        continue;
      }
      start = p;
      length = 0;
      return true;
    }
    return false;
  }

  void ForEachMatchingLine(std::string_view text,
                           const std::function<bool(int, std::string_view)>& onLine) const override {
    int number = 1;
    for (std::size_t from = 0; from < text.size(); ++number) {
      std::size_t end = text.find('\n', from);
      if (end == std::string_view::npos) end = text.size();
      const std::string_view line = text.substr(from, end - from);
      if (MatchesLine(line) && !onLine(number, line)) return;
      from = end + 1;
    }
  }

 private:
  bool wholeWord_;
};

// The patterns of -e and the operand, any of which selects a line.
class Patterns {
 public:
  bool Add(std::string_view pattern, const browser::MatchOptions& options, std::string& error) {
    if (pattern.empty()) {
      matchers_.push_back(std::make_unique<EmptyPattern>(options.wholeWord));
      return true;
    }
    auto m = browser::TextMatcher::Make(pattern, options, error);
    if (!m) return false;
    matchers_.push_back(std::move(m));
    return true;
  }

  // The leftmost match at or after from, the longest of those that start there.
  bool Find(std::string_view line, std::size_t from, std::size_t& start, std::size_t& length) const {
    bool found = false;
    for (const auto& m : matchers_) {
      std::size_t s = 0, l = 0;
      if (!m->Find(line, from, s, l)) continue;
      if (!found || s < start || (s == start && l > length)) start = s, length = l;
      found = true;
    }
    return found;
  }

  // The lines that hold a match, in order, as their 0-based number and
  // text; at most `limit` of them.
  std::vector<std::pair<std::size_t, std::string_view>> MatchingLines(std::string_view text,
                                                                      std::size_t limit) const {
    std::vector<std::pair<std::size_t, std::string_view>> lines;
    for (const auto& m : matchers_) {
      std::size_t found = 0;
      m->ForEachMatchingLine(text, [&](int number, std::string_view line) {
        lines.emplace_back(static_cast<std::size_t>(number - 1), line);
        return ++found < limit;
      });
    }
    if (matchers_.size() > 1) {
      std::sort(lines.begin(), lines.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
      lines.erase(std::unique(lines.begin(), lines.end(),
                              [](const auto& a, const auto& b) { return a.first == b.first; }),
                  lines.end());
      if (lines.size() > limit) lines.resize(limit);
    }
    return lines;
  }

  // Marks the lines (0-based) that hold a match.
  void MarkLines(std::string_view text, std::vector<char>& marked) const {
    for (const auto& m : matchers_) {
      m->ForEachMatchingLine(text, [&](int number, std::string_view) {
        const auto i = static_cast<std::size_t>(number - 1);
        if (i < marked.size()) marked[i] = 1;
        return true;
      });
    }
  }

 private:
  std::vector<std::unique_ptr<browser::TextMatcher>> matchers_;
};

std::string Coloured(bool colour, std::string_view code, std::string_view text) {
  if (!colour || text.empty()) return std::string(text);
  return std::string(code) + std::string(text) + std::string(kColourEnd);
}

// A piece of a snippet's line for the terminal: tabs stay tabs, every other
// byte shows as its glyph.
std::string DisplayText(std::string_view text) {
  std::string out;
  std::size_t from = 0;
  for (std::size_t tab = text.find('\t'); tab != std::string_view::npos; tab = text.find('\t', from)) {
    out += Cp437ForDisplay(text.substr(from, tab - from)) + '\t';
    from = tab + 1;
  }
  return out + Cp437ForDisplay(text.substr(from));
}

// Chooses and writes out the lines of one snippet.
class SnippetGrep {
 public:
  SnippetGrep(const GrepOptions& o, const Patterns& patterns, const std::string& archive,
              const archive::EntryHeader& header, std::size_t entry, browser::ArchiveResult& result)
      : o_(o), patterns_(patterns), archive_(archive), header_(header), entry_(entry), result_(result) {}

  void Run(std::string_view text) {
    if (!o_.invert && !o_.context) return RunOnMatches(text);
    std::vector<std::string_view> lines;
    for (std::size_t from = 0; from < text.size();) {
      std::size_t end = text.find('\n', from);
      if (end == std::string_view::npos) end = text.size();
      lines.push_back(text.substr(from, end - from));
      from = end + 1;
    }
    std::vector<char> marked(lines.size(), 0);
    patterns_.MarkLines(text, marked);
    auto selected = [&](std::size_t i) { return (marked[i] != 0) != o_.invert; };
    const auto limit = o_.maxCount < 0 ? lines.size() : static_cast<std::size_t>(o_.maxCount);

    if (o_.count || o_.namesOnly || o_.quiet) {
      std::size_t n = 0, first = 0;
      for (std::size_t i = 0; i < lines.size() && n < limit; ++i) {
        if (!selected(i)) continue;
        if (n++ == 0) first = i;
      }
      if (n > 0) Selected(first, lines[first]);
      if (o_.quiet) return;
      if (o_.namesOnly) {
        if (n > 0) result_.blocks.push_back(o_.json ? JsonHead() + "}\n" : NameText() + "\n");
      } else if (o_.json) {
        result_.blocks.push_back(JsonHead() + ",\"count\":" + std::to_string(n) + "}\n");
      } else {
        result_.blocks.push_back(NamePrefix(':') + std::to_string(n) + "\n");
      }
      return;
    }

    std::size_t taken = 0;
    std::size_t afterLeft = 0;
    std::size_t next = 0;  // the first line not yet printed
    bool any = false;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (taken < limit && selected(i)) {
        ++taken;
        Selected(i, lines[i]);
        if (o_.onlyMatching) {
          if (!o_.invert) Matches(i, lines[i]);
          continue;
        }
        const std::size_t from = std::max(next, i >= static_cast<std::size_t>(o_.before) ? i - o_.before : 0);
        if (!any || from > next) result_.blocks.emplace_back();
        for (std::size_t c = from; c < i; ++c) Line(c, lines[c], false);
        Line(i, lines[i], true);
        any = true;
        next = i + 1;
        afterLeft = static_cast<std::size_t>(o_.after);
      } else if (afterLeft > 0 && !o_.onlyMatching) {
        Line(i, lines[i], false);
        next = i + 1;
        --afterLeft;
      } else if (taken >= limit) {
        break;
      }
    }
  }

 private:
  // Without -v and context only the lines that match are printed: the
  // search of the whole text hands them on, and no line is looked at twice.
  void RunOnMatches(std::string_view text) {
    const std::size_t limit = o_.maxCount < 0 ? text.size() + 1 : static_cast<std::size_t>(o_.maxCount);
    const auto lines = patterns_.MatchingLines(text, o_.quiet || o_.namesOnly ? 1 : limit);
    if (!lines.empty()) Selected(lines.front().first, lines.front().second);
    if (o_.quiet) return;
    if (o_.namesOnly) {
      if (!lines.empty()) result_.blocks.push_back(o_.json ? JsonHead() + "}\n" : NameText() + "\n");
      return;
    }
    if (o_.count) {
      result_.blocks.push_back(o_.json ? JsonHead() + ",\"count\":" + std::to_string(lines.size()) + "}\n"
                                       : NamePrefix(':') + std::to_string(lines.size()) + "\n");
      return;
    }
    for (const auto& [i, line] : lines) {
      if (o_.onlyMatching) Matches(i, line);
      else Line(i, line, true);
    }
  }

  void Selected(std::size_t i, std::string_view line) {
    if (!result_.hits.empty() && result_.hits.back().entry == entry_) return;
    result_.hits.push_back(browser::SearchHit{entry_, header_.memberName.str(), {}, static_cast<int>(i + 1),
                                              std::string(line)});
  }

  std::string NameText() const {
    return Coloured(o_.color, kNameColour, archive_ + ":" + Cp437ForDisplay(header_.memberName.str()));
  }
  // "ARCHIVE:MEMBER" and the separator, or nothing under -h.
  std::string NamePrefix(char separator) const {
    if (!o_.withNames) return {};
    return NameText() + Coloured(o_.color, kSeparatorColour, std::string(1, separator));
  }
  std::string NumberPrefix(std::size_t i, char separator) const {
    return NamePrefix(separator) + Coloured(o_.color, kNumberColour, std::to_string(i + 1)) +
           Coloured(o_.color, kSeparatorColour, std::string(1, separator));
  }
  std::string JsonHead() const {
    return "{\"archive\":" + JsonHost(archive_) + ",\"member\":" + JsonCp437(header_.memberName.str());
  }

  // A selected line (its matches coloured) or a context line; under -v the
  // matches are in the context lines.
  void Line(std::size_t i, std::string_view line, bool isSelected) {
    std::string& out = Block();
    if (o_.json) {
      out += JsonHead() + ",\"line\":" + std::to_string(i + 1) + ",\"text\":" + JsonCp437(line) +
             (isSelected ? "" : ",\"context\":true") + "}\n";
      return;
    }
    out += NumberPrefix(i, isSelected ? ':' : '-');
    if (!o_.color || isSelected == o_.invert) {
      out += DisplayText(line) + "\n";
      return;
    }
    std::size_t done = 0;
    EachMatch(line, [&](std::size_t start, std::size_t length) {
      out += DisplayText(line.substr(done, start - done));
      out += Coloured(true, kMatchColour, DisplayText(line.substr(start, length)));
      done = start + length;
    });
    out += DisplayText(line.substr(done)) + "\n";
  }

  // -o: every match of the line that is not empty, one a line.
  void Matches(std::size_t i, std::string_view line) {
    EachMatch(line, [&](std::size_t start, std::size_t length) {
      const std::string_view match = line.substr(start, length);
      std::string& out = Block();
      if (o_.json) {
        out += JsonHead() + ",\"line\":" + std::to_string(i + 1) + ",\"text\":" + JsonCp437(match) + "}\n";
      } else {
        out += NumberPrefix(i, ':') + Coloured(o_.color, kMatchColour, DisplayText(match)) + "\n";
      }
    });
  }

  // Calls take(start, length) for each match of the line that is not
  // empty, left to right; an empty match only moves the search on a byte.
  template <typename Take>
  void EachMatch(std::string_view line, Take take) const {
    for (std::size_t from = 0; from <= line.size();) {
      std::size_t start = 0, length = 0;
      if (!patterns_.Find(line, from, start, length)) break;
      if (length == 0) {
        from = start + 1;
        continue;
      }
      take(start, length);
      from = start + length;
    }
  }

  std::string& Block() {
    if (result_.blocks.empty()) result_.blocks.emplace_back();
    return result_.blocks.back();
  }

  const GrepOptions& o_;
  const Patterns& patterns_;
  const std::string& archive_;
  const archive::EntryHeader& header_;
  std::size_t entry_;
  browser::ArchiveResult& result_;
};

// The archives the operands name: a directory stands for its archives.
int CollectArchives(const std::vector<std::string>& operands, std::vector<std::string>& paths) {
  int exit = kExitOk;
  for (const std::string& operand : operands) {
    std::error_code ec;
    if (!std::filesystem::is_directory(operand, ec)) {
      paths.push_back(operand);
      continue;
    }
    std::vector<std::string> found;
    std::string error;
    if (!browser::LibraryArchivePaths(operand, found, error)) {
      ReportFailure(operand, error);
      exit = WorseExit(exit, kExitFailed);
    }
    paths.insert(paths.end(), found.begin(), found.end());
  }
  return exit;
}

bool StandardOutputIsTerminal() {
#ifdef _WIN32
  return false;  // the console shows escape sequences only in a mode of its own
#else
  return ::isatty(STDOUT_FILENO) == 1;
#endif
}

// --color[=WHEN]: always, never or auto (the default: on a terminal that
// is not "dumb", unless NO_COLOR is set and not empty).
bool ColourWanted(const ParsedArgs& args, std::string& error) {
  std::string when = "auto";
  if (const std::string* v = args.Value("--color")) when = v->empty() ? "always" : *v;
  if (when == "always" || when == "yes" || when == "force") return true;
  if (when == "never" || when == "no" || when == "none") return false;
  if (when != "auto" && when != "tty" && when != "if-tty") {
    error = "--color takes always, never or auto, not '" + when + "'";
    return false;
  }
  const char* noColour = std::getenv("NO_COLOR");
  const char* term = std::getenv("TERM");
  if (noColour != nullptr && *noColour != '\0') return false;
  if (term != nullptr && std::string_view(term) == "dumb") return false;
  return StandardOutputIsTerminal();
}

// A number option: false with the message for anything but digits (and,
// for -m, a leading '-', which grep takes as no limit).
bool NumberOption(const ParsedArgs& args, std::string_view name, bool negativeAllowed, long& value,
                  std::string& error) {
  const std::string* v = args.Value(name);
  if (v == nullptr) return true;
  char* end = nullptr;
  errno = 0;
  const long n = std::strtol(v->c_str(), &end, 10);
  if (v->empty() || *end != '\0' || errno != 0 || (n < 0 && !negativeAllowed) || n > 1000000000L) {
    error = std::string(name) + " takes a number, not '" + *v + "'";
    return false;
  }
  value = n;
  return true;
}

}  // namespace

int GrepLibrary(const ParsedArgs& args, HostMachine&) {
  GrepOptions o;
  o.invert = args.Has("-v");
  o.count = args.Has("-c");
  o.namesOnly = args.Has("-l");
  o.quiet = args.Has("-q");
  o.silent = args.Has("-s");
  o.onlyMatching = args.Has("-o");
  o.withNames = !args.Has("-h") || args.Has("-H");
  o.json = args.Has("--json");
  std::string error;
  if (args.Has("-E") && args.Has("-F")) return UsageError("grep", "-E and -F do not go together");

  // The patterns: every -e, else the first operand; a pattern holding line
  // ends is one pattern for each of its lines.
  std::vector<std::string> given;
  std::vector<std::string> operands = args.positional;
  if (auto it = args.lists.find("-e"); it != args.lists.end()) {
    given = it->second;
  } else {
    if (operands.empty()) return UsageError("grep", "no pattern given");
    given.push_back(operands.front());
    operands.erase(operands.begin());
  }
  browser::MatchOptions options;
  options.ignoreCase = args.Has("-i");
  options.wholeWord = args.Has("-w");
  options.regex = args.Has("-E");
  Patterns patterns;
  for (const std::string& g : given) {
    std::size_t from = 0;
    for (;;) {
      const std::size_t nl = g.find('\n', from);
      const std::string one = g.substr(from, nl == std::string::npos ? std::string::npos : nl - from);
      std::string pattern;
      if (!Utf8ToCp437(one, pattern)) {
        return UsageError("grep", "the pattern is not UTF-8 text that code page 437 can hold");
      }
      if (!patterns.Add(pattern, options, error)) return UsageError("grep", "bad pattern: " + error);
      if (nl == std::string::npos) break;
      from = nl + 1;
    }
  }

  long before = 0, after = 0, both = 0, jobs = 0;
  if (!NumberOption(args, "-A", false, after, error) || !NumberOption(args, "-B", false, before, error) ||
      !NumberOption(args, "-C", false, both, error) || !NumberOption(args, "-m", true, o.maxCount, error)) {
    return UsageError("grep", error);
  }
  if (args.Has("-C")) {
    if (!args.Has("-A")) after = both;
    if (!args.Has("-B")) before = both;
  }
  o.before = static_cast<int>(before);
  o.after = static_cast<int>(after);
  o.context = args.Has("-A") || args.Has("-B") || args.Has("-C");
  if (args.Has("--jobs") && (!NumberOption(args, "--jobs", false, jobs, error) || jobs < 1 || jobs > 256)) {
    return UsageError("grep", "--jobs takes a number from 1 to 256");
  }
  o.color = ColourWanted(args, error);
  if (!error.empty()) return UsageError("grep", error);
  if (o.json) o.color = false;
  // As grep: with -m 0 nothing is read and nothing is selected.
  if (o.maxCount == 0) return kExitNoMatch;

  if (operands.empty()) {
    const std::string dir = browser::DefaultLibraryHostDir();
    operands.push_back(dir.empty() ? "." : dir);
    if (!o.quiet) {
      std::cerr << "vlm: searching the library in " << operands.back()
                << " (name a directory, or set VELM, to search another)\n";
    }
  }
  browser::SearchRequest request;
  int exit = CollectArchives(operands, request.paths);
  request.threads = static_cast<int>(jobs);
  request.examine = [&o, &patterns](std::size_t entry, const archive::EntryHeader& header, std::string_view text,
                                    browser::ArchiveResult& result) {
    SnippetGrep(o, patterns, result.path, header, entry, result).Run(text);
  };

  bool matched = false;
  bool printedBlock = false;
  std::string out;
  browser::SearchArchives(request, [&](browser::ArchiveResult& r) {
    if (!browser::HasEntries(r.state)) {
      std::error_code ec;
      const bool there = std::filesystem::exists(r.path, ec);
      if (r.state == browser::ArchiveState::kUnreadable) {
        if (!o.silent) ReportFailure(r.path, FailureText(r.path, there ? 5 : archive::kStatusFileNotFound));
        exit = WorseExit(exit, there ? kExitFailed : kExitNotFound);
      } else {
        ReportFailure(r.path, "not a snippet archive");
        exit = WorseExit(exit, kExitBadArchive);
      }
      return true;
    }
    out.clear();
    for (const std::string& block : r.blocks) {
      if (o.context && !o.onlyMatching && !o.json && printedBlock) {
        out += Coloured(o.color, kSeparatorColour, "--") + "\n";
      }
      out += block;
      printedBlock = true;
    }
    std::cout << out;
    if (!r.hits.empty()) matched = true;
    for (const browser::EntryFailure& f : r.failures) {
      ReportFailure(r.path + ":" + Cp437ForDisplay(f.member), support::StatusText(f.status));
      exit = WorseExit(exit, kExitBadArchive);
    }
    if (r.state == browser::ArchiveState::kBadHeader) {
      ReportFailure(r.path, FailureText(r.path, archive::kStatusBadHeader) +
                                " (the entries after it were not searched)");
      exit = WorseExit(exit, kExitBadArchive);
    }
    // As grep -q: the first selected line ends the search.
    return !(o.quiet && matched);
  });
  std::cout.flush();
  if (o.quiet && matched) return kExitOk;
  if (exit != kExitOk) return exit;
  return matched ? kExitOk : kExitNoMatch;
}

}  // namespace velm::tools

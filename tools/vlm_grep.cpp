// vlm grep: searches the texts of a library's snippets, as grep -n does
// files, unpacking the archives on every core.
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <system_error>
#include <vector>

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

// A line of a snippet for the terminal: tabs stay tabs, every other byte
// shows as its glyph.
std::string DisplayLine(std::string_view line) {
  std::string out;
  std::size_t from = 0;
  for (std::size_t tab = line.find('\t'); tab != std::string_view::npos; tab = line.find('\t', from)) {
    out += Cp437ForDisplay(line.substr(from, tab - from)) + '\t';
    from = tab + 1;
  }
  // After a tab at the very end, `from` equals the length of the line, where substr still gives an
  // empty string.
  return out + Cp437ForDisplay(line.substr(from));
}

// The archives the operands name: a directory stands for its archives.
bool CollectArchives(const std::vector<std::string>& operands, std::vector<std::string>& paths) {
  bool ok = true;
  for (const std::string& operand : operands) {
    std::error_code ec;
    if (!std::filesystem::is_directory(operand, ec)) {
      // A path that is no directory, or does not exist, goes on as an archive, so the search
      // reports it in its turn.
      paths.push_back(operand);
      continue;
    }
    std::vector<std::string> found;
    std::string error;
    if (!browser::LibraryArchivePaths(operand, found, error)) {
      ReportFailure(operand, error);
      // The remaining operands are still collected; the false result makes the exit status 2 in
      // the end.
      ok = false;
    }
    paths.insert(paths.end(), found.begin(), found.end());
  }
  return ok;
}

}  // namespace

// Checks the arguments, gathers the archive paths and hands them to SearchArchives, whose callback
// prints the hits of an archive before its failures. The pattern is converted to code page 437
// first, because the texts it is matched against are in that code page.
int GrepLibrary(const ParsedArgs& args, HostMachine&) {
  if (args.positional.empty()) return UsageError("grep", "no pattern given");
  std::string pattern;
  if (!Utf8ToCp437(args.positional[0], pattern)) {
    return UsageError("grep", "the pattern is not UTF-8 text that code page 437 can hold");
  }
  browser::MatchOptions options;
  options.ignoreCase = args.Has("-i");
  options.wholeWord = args.Has("-w");
  options.regex = args.Has("-E");
  const bool namesOnly = args.Has("-l");
  const bool json = args.Has("--json");
  std::string error;
  const auto matcher = browser::TextMatcher::Make(pattern, options, error);
  if (!matcher) return UsageError("grep", "bad pattern: " + error);

  int jobs = 0;
  if (const std::string* value = args.Value("--jobs")) {
    char* end = nullptr;
    const long n = std::strtol(value->c_str(), &end, 10);
    // Refuses an empty value, "4x" and 0; a number too large for a long comes back from strtol as
    // LONG_MAX and fails the upper limit. jobs stays 0 when the option is absent.
    if (value->empty() || *end != '\0' || n < 1 || n > 256) return UsageError("grep", "--jobs takes a number from 1 to 256");
    jobs = static_cast<int>(n);
  }
  std::vector<std::string> operands(args.positional.begin() + 1, args.positional.end());
  if (operands.empty()) {
    const std::string dir = browser::DefaultLibraryHostDir();
    operands.push_back(dir.empty() ? "." : dir);
  }
  browser::SearchRequest request;
  bool failed = !CollectArchives(operands, request.paths);
  // The request holds a bare pointer, so `matcher` has to live until SearchArchives returns.
  request.matcher = matcher.get();
  request.firstHitOnly = namesOnly;
  request.threads = jobs;

  bool matched = false;
  std::string out;
  // The callback changes matched, failed and out without a lock, so it must run for one result at
  // a time.
  browser::SearchArchives(request, [&](browser::ArchiveResult& r) {
    if (!browser::HasEntries(r.state)) {
      std::error_code ec;
      // An unreadable archive gets its code from a second look at the path: 5 when it exists, file
      // not found otherwise. FailureText may then answer "Is a directory" or "Not a directory"
      // instead.
      const std::uint16_t code = std::filesystem::exists(r.path, ec) ? 5 : archive::kStatusFileNotFound;
      ReportFailure(r.path, r.state == browser::ArchiveState::kUnreadable ? FailureText(r.path, code)
                                                                         : std::string(browser::StateText(r.state)));
      failed = true;
      return true;
    }
    out.clear();
    for (const browser::SearchHit& hit : r.hits) {
      matched = true;
      if (json) {
        out += "{\"archive\":" + JsonHost(r.path) + ",\"member\":" + JsonCp437(hit.member);
        if (!namesOnly) out += ",\"line\":" + std::to_string(hit.line) + ",\"text\":" + JsonCp437(hit.text);
        out += "}\n";
      } else {
        out += r.path + ':' + Cp437ForDisplay(hit.member);
        if (!namesOnly) out += ':' + std::to_string(hit.line) + ':' + DisplayLine(hit.text);
        out += '\n';
      }
    }
    std::cout << out;
    for (const browser::EntryFailure& f : r.failures) {
      ReportFailure(r.path + ":" + Cp437ForDisplay(f.member), support::StatusText(f.status));
      failed = true;
    }
    if (r.state == browser::ArchiveState::kBadHeader) {
      ReportFailure(r.path, "bad header: the entries after it were not searched");
      failed = true;
    }
    return true;
  });
  std::cout.flush();
  // A failure outranks a match: with hits printed and one damaged entry the status is 2. The
  // constants serve here for their values, 2 for an error and 1 for no match.
  if (failed) return kExitUsage;
  return matched ? kExitOk : kExitFailed;
}

}  // namespace velm::tools

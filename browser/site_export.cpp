#include "browser/site_export.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <string_view>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>

#include "archive/archive.h"
#include "browser/archive_image.h"
#include "browser/html_text.h"
#include "browser/library_index.h"
#include "browser/site_assets.h"
#include "browser/pascal_colour.h"
#include "browser/text_view.h"
#include "support/format.h"
#include "support/status_text.h"

namespace velm::browser {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kMarkerHead = "vlm html site 1\n";
constexpr std::size_t kMaxWord = 32;

// --- Names inside the site -------------------------------------------------

// A topic's folder: its file name in lower case with every other character
// than a letter or a digit as '-' ("crt-vlm"); a name met before gets "-2",
// "-3", ... in the order of the index.
std::vector<std::string> TopicFolders(const std::vector<Topic>& topics) {
  std::vector<std::string> names;
  std::set<std::string> taken;
  for (const Topic& t : topics) {
    std::string base;
    for (char c : t.file) {
      if (c >= 'A' && c <= 'Z') base += static_cast<char>(c - 'A' + 'a');
      else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) base += c;
      else base += '-';
    }
    std::string name = base;
    for (int n = 2; taken.count(name) != 0; ++n) name = base + "-" + std::to_string(n);
    taken.insert(name);
    names.push_back(name);
  }
  return names;
}

std::string PageNumber(std::size_t number, int width) {
  std::string digits = std::to_string(number);
  if (static_cast<int>(digits.size()) < width) digits.insert(0, static_cast<std::size_t>(width) - digits.size(), '0');
  return digits;
}

int NumberWidth(std::size_t count) { return std::max(4, static_cast<int>(std::to_string(count).size())); }

// The file name a snippet's stored text downloads as: the member name with
// every character outside letters, digits, '.', '-' and '_' as '_'. A name
// whose extension a browser would open as a page, a script or a document
// gets ".txt" after it, so that opening the download from file:// never runs
// what a snippet holds.
std::string DownloadName(std::string_view member) {
  std::string name;
  for (char c : member) {
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
                       c == '-' || c == '_';
    name += plain ? c : '_';
  }
  // No hidden file, and no trailing dot, which Windows drops from a name.
  while (!name.empty() && name.front() == '.') name.erase(0, 1);
  while (!name.empty() && name.back() == '.') name.pop_back();
  if (name.empty()) name = "snippet";
  // A device's name on Windows (CON, NUL, COM1 ...), with any extension,
  // opens the device, not a file.
  std::string base = name.substr(0, name.find('.'));
  for (char& c : base) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  static const std::set<std::string, std::less<>> kDevices = {
      "CON", "PRN", "AUX", "NUL", "COM1", "COM2", "COM3", "COM4", "COM5", "COM6", "COM7", "COM8", "COM9",
      "LPT1", "LPT2", "LPT3", "LPT4", "LPT5", "LPT6", "LPT7", "LPT8", "LPT9", "CLOCK$", "CONIN$", "CONOUT$"};
  if (kDevices.count(base) != 0) name.insert(0, "_");
  std::string ext;
  if (const std::size_t dot = name.rfind('.'); dot != std::string::npos) {
    for (char c : name.substr(dot + 1)) ext += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  }
  static const std::set<std::string, std::less<>> kActive = {
      "htm", "html", "shtml", "xht", "xhtml", "xml", "xsl", "xslt", "svg", "svgz", "mht", "mhtml", "js", "mjs",
      "css", "pdf", "json", "wasm", "swf", "png", "jpg", "jpeg", "gif", "bmp", "ico", "webp", "avif", "mp3", "mp4",
      "wav", "ogg", "oga", "ogv", "webm", "m4a", "m4v", "flac"};
  if (kActive.count(ext) != 0) name += ".txt";
  return name;
}

// --- Texts -------------------------------------------------------------------

std::string Escaped(std::string_view cp437) {
  std::string out;
  AppendCp437Html(cp437, out);
  return out;
}

std::string HostEscaped(std::string_view hostName) {
  std::string out;
  AppendHtmlEscaped(ValidUtf8(hostName), out);
  return out;
}

std::string Hex(unsigned value, int digits) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%0*X", digits, value);
  return buf;
}

// "1,234" for a count people read.
std::string Grouped(std::int64_t n) {
  std::string digits = std::to_string(n);
  for (int i = static_cast<int>(digits.size()) - 3; i > (digits[0] == '-' ? 1 : 0); i -= 3) {
    digits.insert(static_cast<std::size_t>(i), ",");
  }
  return digits;
}

// The head of every page, its site header with the search form, and the
// start of its main part; root leads from the page to the site's top.
void PageStart(std::string& out, std::string_view titleHtml, std::string_view root, std::string_view crumbsHtml,
               std::string_view links = {}) {
  out += "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
         "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
         "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; script-src 'self'; "
         "style-src 'self'; img-src data:; base-uri 'none'; form-action 'none'\">\n<title>";
  out += titleHtml;
  out += "</title>\n<link rel=\"icon\" href=\"data:,\">\n<link rel=\"stylesheet\" href=\"";
  out += root;
  out += "site.css\">\n";
  out += links;
  out += "<script src=\"";
  out += root;
  out += "site.js\" defer></script>\n</head>\n<body data-root=\"";
  out += root;
  out += "\">\n<a class=\"skip\" href=\"#main\">Skip to the content</a>\n<header class=\"top\">\n"
         "<nav class=\"crumbs\" aria-label=\"Where you are\">";
  out += crumbsHtml;
  out += "</nav>\n<form class=\"search\" role=\"search\" hidden>"
         "<label for=\"q\">Search the library</label> "
         "<input id=\"q\" type=\"search\" autocomplete=\"off\" spellcheck=\"false\" "
         "placeholder=\"a subject, an author or any word\"> "
         "<button type=\"submit\">Search</button></form>\n</header>\n"
         "<main id=\"main\">\n<section id=\"results\" aria-live=\"polite\" hidden></section>\n";
}

void PageEnd(std::string& out) {
  out += "</main>\n<footer><p class=\"keys\">Keys: <kbd>/</kbd> search";
  out += ", <kbd>n</kbd> next and <kbd>p</kbd> previous snippet, <kbd>u</kbd> up</p></footer>\n</body>\n</html>\n";
}

// --- The search's data -------------------------------------------------------

// Words of a text for the search: runs of ASCII letters, digits and '_'
// and of the accented letters of code page 437 (80h-A5h), ASCII letters in
// lower case, cut to kMaxWord bytes; words of one byte are left out (a
// search for one letter finds it in longer words). f gets a view of a
// buffer that the next word overwrites.
template <typename F>
void ForEachWord(std::string_view line, F&& f) {
  auto isWord = [](unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' ||
           (c >= 0x80 && c <= 0xA5);
  };
  char word[kMaxWord];
  std::size_t i = 0;
  while (i < line.size()) {
    if (!isWord(static_cast<unsigned char>(line[i]))) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < line.size() && isWord(static_cast<unsigned char>(line[end]))) ++end;
    if (end - i >= 2) {
      const std::size_t n = std::min(end - i, kMaxWord);
      for (std::size_t k = 0; k < n; ++k) {
        const char c = line[i + k];
        word[k] = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
      }
      f(std::string_view(word, n));
    }
    i = end;
  }
}

// A number in the postings: groups of 5 bits, the most significant first;
// every group but the last is a character of the upper half of the
// alphabet, the last one of the lower half.
constexpr std::string_view kDigits = "0123456789ABCDEFGHIJKLMNOPQRSTUVabcdefghijklmnopqrstuvwxyz-_WXYZ";
static_assert(kDigits.size() == 64);

void AppendNumber(std::uint32_t n, std::string& out) {
  char groups[8];
  int count = 0;
  do {
    groups[count++] = static_cast<char>(n & 31u);
    n >>= 5;
  } while (n != 0);
  for (int i = count - 1; i > 0; --i) out += kDigits[32 + static_cast<std::size_t>(groups[i])];
  out += kDigits[static_cast<std::size_t>(groups[0])];
}

struct SnippetRecord {
  std::size_t number = 0;  // 1-based, archive order
  std::string member, subject, author, keywords;
};

// A topic's part of the search: for each word, the topic's snippets that
// hold it (their index in records) and the first line it is on.
struct WordHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view word) const { return std::hash<std::string_view>{}(word); }
};
using TopicPostings = std::unordered_map<std::string, std::vector<std::pair<std::uint32_t, std::uint32_t>>, WordHash,
                                         std::equal_to<>>;

// --- Writing -----------------------------------------------------------------

struct Writer {
  fs::path root;
  std::vector<std::string> files;  // relative, '/' separated
  std::int64_t bytes = 0;
  std::string failedPath, error;

  bool Write(const std::string& relative, std::string_view content) {
    const fs::path path = root / relative;
    std::FILE* f = std::fopen(path.string().c_str(), "wb");
    if (f == nullptr) return Fail(relative, "cannot create the file");
    const bool written = std::fwrite(content.data(), 1, content.size(), f) == content.size();
    const bool closed = std::fclose(f) == 0;
    if (!written || !closed) return Fail(relative, "cannot write the file (disk full?)");
    files.push_back(relative);
    bytes += static_cast<std::int64_t>(content.size());
    return true;
  }
  bool MakeDir(const std::string& relative) {
    std::error_code ec;
    if (!fs::create_directory(root / relative, ec)) return Fail(relative, ec ? ec.message() : "exists");
    files.push_back(relative + "/");
    return true;
  }
  bool Fail(const std::string& relative, const std::string& why) {
    if (error.empty()) {
      failedPath = (root / relative).string();
      error = why;
    }
    return false;
  }
};

// --- A topic ------------------------------------------------------------------

// A word's postings in one topic, encoded there: all but the first, whose
// difference to the snippet before depends on the topics before.
struct EncodedPostings {
  std::string word;
  std::uint32_t first = 0, firstLine = 0, last = 0;  // topic's own snippet numbers
  std::string rest;
};

std::vector<EncodedPostings> EncodePostings(TopicPostings& postings) {
  std::vector<EncodedPostings> encoded;
  encoded.reserve(postings.size());
  for (auto& [word, list] : postings) {
    EncodedPostings e;
    e.word = word;
    e.first = list.front().first;
    e.firstLine = list.front().second;
    e.last = list.back().first;
    for (std::size_t i = 1; i < list.size(); ++i) {
      AppendNumber(list[i].first - list[i - 1].first, e.rest);
      AppendNumber(list[i].second, e.rest);
    }
    encoded.push_back(std::move(e));
  }
  postings.clear();
  return encoded;
}

struct TopicOutput {
  std::string title;  // the trailer's title, as HTML
  ArchiveState state = ArchiveState::kUnreadable;
  std::size_t entries = 0;
  bool linked = false;  // a topic page was written
  std::vector<SnippetRecord> records;
  TopicPostings postings;
  std::vector<EncodedPostings> encoded;
  std::vector<ExportProblem> problems;
  Writer writer;
};

struct TopicJob {
  const Topic* topic = nullptr;
  std::string folder;
  const std::atomic<bool>* stop = nullptr;
  bool Stopped() const { return stop != nullptr && stop->load(std::memory_order_relaxed); }
};

std::string EntryLabel(const archive::EntryHeader& h, std::size_t number) {
  const std::string member = h.memberName.str();
  return member.empty() ? "No. " + std::to_string(number) : Escaped(member);
}

// The lines of a snippet's text ('\n' ends each; a last line without one
// counts, an empty text is one empty line), as the viewer splits them.
template <typename F>
void ForEachLine(std::string_view text, F&& f) {
  std::size_t from = 0;
  int number = 1;
  for (;;) {
    const std::size_t end = text.find('\n', from);
    if (end == std::string_view::npos || end + 1 == text.size()) {
      f(number, text.substr(from, end == std::string_view::npos ? std::string_view::npos : end - from));
      return;
    }
    f(number++, text.substr(from, end - from));
    from = end + 1;
  }
}

// The text of a snippet as lines with line numbers and anchors, coloured
// as the viewer colours Pascal source, tabs expanded as it expands them.
// A line's number is the target of "#L<number>"; the script makes a click
// on it go there (a link on every line would put a stop for the Tab key on
// each).
void AppendCode(std::string_view text, std::string& out) {
  out += "<pre class=\"code\" tabindex=\"0\" aria-label=\"The text\">";
  PascalState state;
  std::vector<PascalClass> classes;
  std::string shown;
  char number[16];
  ForEachLine(text, [&](int n, std::string_view line) {
    const int digits = std::snprintf(number, sizeof number, "%d", n);
    out += "<a id=\"L";
    out.append(number, static_cast<std::size_t>(digits));
    out += "\">";
    out.append(number, static_cast<std::size_t>(digits));
    out += "</a>";
    ClassifyPascalLine(line, state, classes);
    std::size_t column = 0;
    std::size_t from = 0;
    while (from < line.size()) {
      std::size_t to = from + 1;
      while (to < line.size() && classes[to] == classes[from]) ++to;
      const char* open = nullptr;
      switch (classes[from]) {
        case PascalClass::kKeyword: open = "<span class=\"k\">"; break;
        case PascalClass::kComment: open = "<span class=\"c\">"; break;
        case PascalClass::kString: open = "<span class=\"s\">"; break;
        case PascalClass::kNumber: open = "<span class=\"n\">"; break;
        case PascalClass::kText: break;
      }
      if (open != nullptr) out += open;
      shown.clear();
      for (std::size_t i = from; i < to; ++i) {
        if (line[i] == '\t') {
          const std::size_t pad = kTabWidth - column % kTabWidth;
          shown.append(pad, ' ');
          column += pad;
        } else {
          shown += line[i];
          ++column;
        }
      }
      AppendCp437Html(shown, out);
      if (open != nullptr) out += "</span>";
      from = to;
    }
    out += '\n';
  });
  out += "</pre>\n";
}

void AppendField(std::string& out, std::string_view name, const std::string& valueHtml) {
  out += "<dt>";
  out += name;
  out += "</dt><dd>";
  out += valueHtml.empty() ? "<span class=\"none\">none</span>" : valueHtml;
  out += "</dd>\n";
}

void ExportTopic(const TopicJob& job, TopicOutput& result, archive::LzhufDecoder& decoder) {
  const Topic& topic = *job.topic;
  Writer& w = result.writer;
  ArchiveImage image;
  LoadArchive(topic.hostPath, image);
  result.state = image.state;
  // A file that a reader would call damaged; one after a prefix reads as
  // well as any.
  if (image.state != ArchiveState::kGood && image.state != ArchiveState::kPrefix) {
    result.problems.push_back({topic.hostPath, image.state, {}, 0});
  }
  if (!HasEntries(image.state)) return;
  result.entries = image.entries.size();
  result.title = image.hasTrailer ? Escaped(image.trailer.title.str()) : std::string();
  result.linked = true;
  const std::string fileHtml = HostEscaped(topic.file);
  const int width = NumberWidth(image.entries.size());
  if (!w.MakeDir(job.folder) || !w.MakeDir(job.folder + "/raw")) return;
  // The stored texts download under their member names; a name that two
  // entries share (case ignored, as on the disks they came from) gets the
  // entry's number before it.
  std::vector<std::string> downloads(image.entries.size());
  std::map<std::string, int> uses;
  auto folded = [](std::string name) {
    for (char& c : name) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return name;
  };
  for (std::size_t i = 0; i < image.entries.size(); ++i) {
    downloads[i] = DownloadName(image.entries[i].header.memberName.str());
    ++uses[folded(downloads[i])];
  }
  for (std::size_t i = 0; i < image.entries.size(); ++i) {
    if (uses[folded(downloads[i])] > 1) downloads[i] = PageNumber(i + 1, width) + "-" + downloads[i];
  }

  // The topic's page.
  std::string page;
  page.reserve(4096 + image.entries.size() * 200);
  PageStart(page, fileHtml + (result.title.empty() ? "" : " \xE2\x80\x93 " + result.title) + " \xE2\x80\x93 VELM library",
            "../", "<a href=\"../index.html\" rel=\"up\">Topics</a> \xE2\x80\xBA <span aria-current=\"page\">" +
                       fileHtml + "</span>");
  page += "<h1>" + fileHtml + (result.title.empty() ? "" : ": " + result.title) + "</h1>\n";
  if (image.state != ArchiveState::kGood) {
    page += "<p class=\"state\">This file is listed as <strong>" + std::string(StateText(image.state)) + "</strong>";
    if (image.state == ArchiveState::kBadHeader) {
      page += ": a damaged header follows entry " + std::to_string(image.entries.size()) +
              "; the entries after it cannot be read";
    }
    page += ".</p>\n";
  }
  page += "<p>" + Grouped(static_cast<std::int64_t>(image.entries.size())) +
          (image.entries.size() == 1 ? " snippet" : " snippets") +
          ". Choose a column heading to sort by it.</p>\n<div class=\"wide\">\n"
          "<table class=\"list sortable\">\n<caption>The snippets of " + fileHtml +
          "</caption>\n<thead><tr>"
          "<th scope=\"col\" class=\"num\" aria-sort=\"ascending\"><button type=\"button\" data-type=\"num\">No.</button></th>"
          "<th scope=\"col\"><button type=\"button\" data-type=\"text\">Subject</button></th>"
          "<th scope=\"col\"><button type=\"button\" data-type=\"text\">Author</button></th>"
          "<th scope=\"col\"><button type=\"button\" data-type=\"key\">Date</button></th>"
          "<th scope=\"col\" class=\"num\"><button type=\"button\" data-type=\"num\">Size</button></th>"
          "</tr></thead>\n<tbody>\n";
  for (std::size_t i = 0; i < image.entries.size(); ++i) {
    const archive::EntryHeader& h = image.entries[i].header;
    const std::string number = PageNumber(i + 1, width);
    const std::string subject = Escaped(h.subject.str());
    page += "<tr><td class=\"num\"><a href=\"" + number + ".html\">" + std::to_string(i + 1) + "</a></td><td>" +
            (subject.empty() ? EntryLabel(h, i + 1) : subject) + "</td><td>" + Escaped(h.author.str()) +
            "</td><td data-key=\"" + Hex((unsigned{h.fileDate} << 16) | h.fileTime, 8) + "\">" +
            support::DosDateText(h.fileDate) + "</td><td class=\"num\">" + std::to_string(h.unpackedSize) + "</td></tr>\n";
  }
  page += "</tbody>\n</table>\n</div>\n";
  PageEnd(page);
  if (!w.Write(job.folder + "/index.html", page)) return;

  // A page per snippet, and its text as stored.
  std::string data;
  for (std::size_t i = 0; i < image.entries.size() && !job.Stopped(); ++i) {
    const archive::EntryHeader& h = image.entries[i].header;
    const std::string number = PageNumber(i + 1, width);
    const std::string member = h.memberName.str();
    const std::string label = EntryLabel(h, i + 1);
    const std::string subject = Escaped(h.subject.str());
    SnippetRecord record{i + 1, Cp437ToUtf8(member), Cp437ToUtf8(h.subject.str()), Cp437ToUtf8(h.author.str()),
                         Cp437ToUtf8(h.keywords.str())};
    const std::uint16_t status = UnpackEntry(image, image.entries[i], decoder, data);
    if (status != 0) result.problems.push_back({topic.hostPath, ArchiveState::kGood, member, status});

    std::string links;
    if (i > 0) links += "<link rel=\"prev\" href=\"" + PageNumber(i, width) + ".html\">\n";
    if (i + 1 < image.entries.size()) links += "<link rel=\"next\" href=\"" + PageNumber(i + 2, width) + ".html\">\n";
    links += "<link rel=\"up\" href=\"index.html\">\n";
    page.clear();
    PageStart(page, label + (subject.empty() ? "" : ": " + subject) + " \xE2\x80\x93 " + fileHtml, "../",
              "<a href=\"../index.html\">Topics</a> \xE2\x80\xBA <a href=\"index.html\" rel=\"up\">" + fileHtml +
                  "</a> \xE2\x80\xBA <span aria-current=\"page\">" + label + "</span>",
              links);
    page += "<h1>" + label + (subject.empty() ? "" : ": " + subject) + "</h1>\n<nav class=\"pager\" aria-label=\"Snippets\">";
    if (i > 0) {
      page += "<a rel=\"prev\" href=\"" + PageNumber(i, width) + ".html\">\xE2\x86\x90 Previous: " +
              EntryLabel(image.entries[i - 1].header, i) + "</a>";
    } else {
      page += "<span class=\"none\">\xE2\x86\x90 Previous: none</span>";
    }
    page += " <a href=\"index.html\" rel=\"up\">All of " + fileHtml + "</a> ";
    if (i + 1 < image.entries.size()) {
      page += "<a rel=\"next\" href=\"" + PageNumber(i + 2, width) + ".html\">Next: " +
              EntryLabel(image.entries[i + 1].header, i + 2) + " \xE2\x86\x92</a>";
    } else {
      page += "<span class=\"none\">Next: none \xE2\x86\x92</span>";
    }
    page += "</nav>\n<h2>Header</h2>\n<dl class=\"fields\">\n";
    AppendField(page, "Number", std::to_string(i + 1) + " of " + std::to_string(image.entries.size()));
    AppendField(page, "Member", Escaped(member));
    AppendField(page, "Subject", subject);
    AppendField(page, "Author", Escaped(h.author.str()));
    AppendField(page, "Keywords", Escaped(h.keywords.str()));
    AppendField(page, "Category", Escaped(h.category.str()));
    AppendField(page, "Date", "<time datetime=\"" + support::DosDateText(h.fileDate) + "T" + support::DosTimeText(h.fileTime) + "\">" +
                                  support::DosDateText(h.fileDate) + " " + support::DosTimeText(h.fileTime) + "</time>");
    AppendField(page, "Size", Grouped(h.unpackedSize) + " bytes (" + Grouped(h.packedSize) + " packed, " +
                                  Escaped(std::string_view(h.method.data(), h.method.size())) + ")");
    AppendField(page, "Key", Hex(h.snippetKey, 8));
    AppendField(page, "CRC-16", Hex(h.dataCrc, 4));
    page += "</dl>\n";
    if (status == 0) {
      const std::string& download = downloads[i];
      if (!w.Write(job.folder + "/raw/" + download, data)) return;
      page += "<p class=\"download\"><a href=\"raw/" + download + "\" download=\"" + download +
              "\" type=\"application/octet-stream\">Download " + HostEscaped(download) + "</a> (" +
              Grouped(static_cast<std::int64_t>(data.size())) + " bytes, as stored)</p>\n<h2>Text</h2>\n";
      MakeSnippetText(data);
      AppendCode(data, page);
      const auto local = static_cast<std::uint32_t>(result.records.size());
      ForEachLine(data, [&](int n, std::string_view line) {
        ForEachWord(line, [&](std::string_view word) {
          auto it = result.postings.find(word);
          if (it == result.postings.end()) it = result.postings.emplace(std::string(word), 0).first;
          auto& list = it->second;
          if (list.empty() || list.back().first != local) list.emplace_back(local, static_cast<std::uint32_t>(n));
        });
      });
    } else {
      page += "<p class=\"state\">The text cannot be read: <strong>" + support::StatusText(status) + "</strong>.</p>\n";
    }
    PageEnd(page);
    if (!w.Write(job.folder + "/" + number + ".html", page)) return;
    result.records.push_back(std::move(record));
  }
}

// --- The whole site ------------------------------------------------------------

std::string IndexPage(const std::vector<Topic>& topics, const std::vector<std::string>& folders,
                      const std::vector<TopicOutput>& outputs) {
  std::size_t snippets = 0;
  for (const TopicOutput& o : outputs) snippets += o.records.size();
  std::string page;
  PageStart(page, "Topics \xE2\x80\x93 VELM library", "", "<span aria-current=\"page\">Topics</span>");
  page += "<h1>VELM library</h1>\n<p>" + Grouped(static_cast<std::int64_t>(topics.size())) +
          (topics.size() == 1 ? " topic, " : " topics, ") + Grouped(static_cast<std::int64_t>(snippets)) +
          (snippets == 1 ? " snippet." : " snippets.") + "</p>\n";
  if (topics.empty()) page += "<p class=\"state\">No archives (*.VLM) in the library.</p>\n";
  page += "<div class=\"wide\">\n<table class=\"list\">\n<caption>Topics</caption>\n<thead><tr>"
          "<th scope=\"col\">File</th><th scope=\"col\">Title</th><th scope=\"col\" class=\"num\">Snippets</th>"
          "</tr></thead>\n<tbody>\n";
  for (std::size_t i = 0; i < topics.size(); ++i) {
    const TopicOutput& o = outputs[i];
    const std::string file = HostEscaped(topics[i].file);
    const std::string state = o.state == ArchiveState::kGood ? std::string()
                                                             : " <span class=\"state\">(" +
                                                                   std::string(StateText(o.state)) + ")</span>";
    if (!o.linked) {
      page += "<tr class=\"damaged\"><td>" + file + "</td><td colspan=\"2\">" + state + "</td></tr>\n";
      continue;
    }
    page += "<tr><td><a href=\"" + folders[i] + "/index.html\">" + file + "</a></td><td>" + o.title + state +
            "</td><td class=\"num\">" + Grouped(static_cast<std::int64_t>(o.entries)) + "</td></tr>\n";
  }
  page += "</tbody>\n</table>\n</div>\n";
  PageEnd(page);
  return page;
}

// The search's data as a script that hands it to the page:
//   topics    [folder, file, digits of its page numbers] for each topic
//   snippets  [topic, number, member, subject, author, keywords]
//   words     every word of the texts, sorted, each ended by '\n'
//   postings  for each word, its snippets as (difference to the snippet
//             before, first line) pairs of numbers
std::string SearchScript(const std::vector<Topic>& topics, const std::vector<std::string>& folders,
                         std::vector<TopicOutput>& outputs) {
  std::string out = "vlmSearchData({\"topics\":[";
  std::vector<std::uint32_t> firstSnippet(outputs.size(), 0);
  std::uint32_t total = 0;
  bool first = true;
  for (std::size_t t = 0; t < outputs.size(); ++t) {
    firstSnippet[t] = total;
    total += static_cast<std::uint32_t>(outputs[t].records.size());
    if (!first) out += ',';
    first = false;
    out += '[';
    AppendScriptString(folders[t], out);
    out += ',';
    AppendScriptString(ValidUtf8(topics[t].file), out);
    out += ',' + std::to_string(NumberWidth(outputs[t].entries)) + ']';
  }
  out += "],\n\"snippets\":[";
  first = true;
  for (std::size_t t = 0; t < outputs.size(); ++t) {
    for (const SnippetRecord& r : outputs[t].records) {
      out += first ? "\n[" : ",\n[";
      first = false;
      out += std::to_string(t) + ',' + std::to_string(r.number) + ',';
      AppendScriptString(r.member, out);
      out += ',';
      AppendScriptString(r.subject, out);
      out += ',';
      AppendScriptString(r.author, out);
      out += ',';
      AppendScriptString(r.keywords, out);
      out += ']';
    }
  }
  // Every word with its postings in each topic that has it, in the order
  // of the topics (so in the order of the snippets); a topic's first
  // posting of the word is made relative to the one before it here.
  using Part = std::pair<std::uint32_t, const EncodedPostings*>;  // the topic's first snippet, its postings
  std::unordered_map<std::string_view, std::vector<Part>, WordHash, std::equal_to<>> byWord;
  for (std::size_t t = 0; t < outputs.size(); ++t) {
    for (const EncodedPostings& e : outputs[t].encoded) byWord[e.word].emplace_back(firstSnippet[t], &e);
  }
  std::vector<std::string_view> sorted;
  sorted.reserve(byWord.size());
  for (const auto& [word, parts] : byWord) sorted.push_back(word);
  std::sort(sorted.begin(), sorted.end());
  std::string words;
  std::string postings;
  for (const std::string_view word : sorted) {
    words += Cp437ToUtf8(word);
    words += '\n';
    postings += postings.empty() ? "\"" : ",\"";
    bool start = true;
    std::uint32_t previous = 0;
    for (const auto& [base, e] : byWord[word]) {
      AppendNumber(start ? base + e->first : base + e->first - previous, postings);
      AppendNumber(e->firstLine, postings);
      postings += e->rest;
      previous = base + e->last;
      start = false;
    }
    postings += '"';
  }
  out += "],\n\"words\":";
  AppendScriptString(words, out);
  out += ",\n\"postings\":[";
  out += postings;
  out += "]});\n";
  return out;
}

// The folder a site is built in, inside the output directory; one left by
// an export that was killed is taken away by the next.
constexpr std::string_view kBuildFolder = ".vlm-site-new-";
bool IsBuildFolder(const fs::path& path) { return path.filename().string().rfind(kBuildFolder, 0) == 0; }

// What the output directory holds: nothing (or it is missing), a site made
// here before and nothing else, or something else.
enum class TargetKind : std::uint8_t { kMissing, kEmpty, kOldSite, kRefused };

TargetKind CheckTarget(const fs::path& out, std::string& error) {
  std::error_code ec;
  const fs::file_status st = fs::status(out, ec);
  if (ec && st.type() != fs::file_type::not_found) {
    error = ec.message();
    return TargetKind::kRefused;
  }
  if (st.type() == fs::file_type::not_found) return TargetKind::kMissing;
  if (st.type() != fs::file_type::directory) {
    error = "Not a directory";
    return TargetKind::kRefused;
  }
  fs::directory_iterator first(out, ec);
  if (ec) {
    error = ec.message();
    return TargetKind::kRefused;
  }
  bool empty = true;
  for (fs::directory_iterator it = first, end; !ec && it != end; it.increment(ec)) {
    if (!IsBuildFolder(it->path())) empty = false;
  }
  if (empty && !ec) return TargetKind::kEmpty;
  const std::string refused = "the directory is not empty and holds no site that vlm html made";
  std::string marker;
  if (!ReadWholeFile((out / kSiteMarker).string(), marker) || marker.compare(0, kMarkerHead.size(), kMarkerHead) != 0) {
    error = refused;
    return TargetKind::kRefused;
  }
  std::set<std::string, std::less<>> listed;
  for (std::size_t from = kMarkerHead.size(); from < marker.size();) {
    const std::size_t end = marker.find('\n', from);
    if (end == std::string::npos) break;
    listed.emplace(marker.substr(from, end - from));
    from = end + 1;
  }
  // Every file must be one the site made: a file someone put there is not
  // thrown away with the old site.
  for (fs::recursive_directory_iterator it(out, ec), end; !ec && it != end; it.increment(ec)) {
    if (it.depth() == 0 && IsBuildFolder(it->path())) {
      it.disable_recursion_pending();
      continue;
    }
    std::string relative = fs::relative(it->path(), out, ec).generic_string();
    if (ec) break;
    const fs::file_type type = it->symlink_status(ec).type();
    if (type == fs::file_type::directory) relative += '/';
    else if (type != fs::file_type::regular) relative += '\n';  // never listed
    if (relative != kSiteMarker && listed.count(relative) == 0) {
      error = "the directory holds a site that vlm html made, and also " + relative.substr(0, relative.size() - (relative.back() == '\n')) +
              ", which it did not make";
      return TargetKind::kRefused;
    }
  }
  if (ec) {
    error = ec.message();
    return TargetKind::kRefused;
  }
  return TargetKind::kOldSite;
}

// Replaces what the target holds (an old site, leftovers of an
// interrupted export, or nothing) by what built (inside it) holds. The old
// entries are moved into built first and go with it at the end; when a
// move fails, every move is undone, so that the target holds what it held.
// Removes a tree whose top holds many folders (an old site: a folder per
// topic) on several threads, a folder each at a time.
void RemoveTree(const fs::path& root, unsigned threads) {
  std::error_code ec;
  std::vector<fs::path> parts;
  for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) parts.push_back(it->path());
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    std::error_code rm;
    for (std::size_t i = next++; i < parts.size(); i = next++) fs::remove_all(parts[i], rm);
  };
  std::vector<std::thread> pool;
  for (unsigned i = 1; i < std::min<std::size_t>(threads, parts.size()); ++i) pool.emplace_back(work);
  work();
  for (std::thread& t : pool) t.join();
  fs::remove_all(root, ec);
}

bool ReplaceContents(const fs::path& built, const fs::path& target, unsigned threads, std::string& error) {
  std::error_code ec;
  const fs::path trash = built / ".old";
  std::vector<fs::path> made;
  for (fs::directory_iterator it(built, ec), end; !ec && it != end; it.increment(ec)) made.push_back(it->path());
  std::vector<fs::path> old;
  for (fs::directory_iterator it(target, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path() != built) old.push_back(it->path());
  }
  if (!ec) fs::create_directory(trash, ec);
  std::size_t movedOld = 0, movedNew = 0;
  for (; !ec && movedOld < old.size(); ++movedOld) fs::rename(old[movedOld], trash / old[movedOld].filename(), ec);
  if (ec && movedOld > 0) --movedOld;  // the one that failed stayed
  for (; !ec && movedNew < made.size(); ++movedNew) fs::rename(made[movedNew], target / made[movedNew].filename(), ec);
  if (ec && movedNew > 0) --movedNew;
  if (ec) {
    error = ec.message();
    std::error_code back;
    for (std::size_t i = 0; i < movedNew; ++i) fs::rename(target / made[i].filename(), made[i], back);
    for (std::size_t i = 0; i < movedOld; ++i) fs::rename(trash / old[i].filename(), old[i], back);
    return false;
  }
  RemoveTree(trash, threads);
  fs::remove_all(built, ec);
  return true;
}

}  // namespace

ExportReport ExportSite(const ExportRequest& request) {
  ExportReport report;
  auto fail = [&](ExportOutcome outcome, const std::string& path, const std::string& error) {
    report.outcome = outcome;
    report.failedPath = path;
    report.error = error;
    return report;
  };
  std::error_code ec;
  const fs::file_status libraryStatus = fs::status(request.libraryDir, ec);
  if (libraryStatus.type() == fs::file_type::not_found) {
    return fail(ExportOutcome::kLibraryMissing, request.libraryDir, "No such file or directory");
  }
  if (libraryStatus.type() != fs::file_type::directory) {
    return fail(ExportOutcome::kLibraryUnreadable, request.libraryDir, ec ? ec.message() : "Not a directory");
  }
  std::vector<Topic> topics;
  std::string error;
  if (!ReadTopics(request.libraryDir, topics, error)) {
    return fail(ExportOutcome::kLibraryUnreadable, request.libraryDir, error);
  }

  // The target as it is reached: through a link to a directory, that
  // directory.
  fs::path target = fs::absolute(request.outDir, ec).lexically_normal();
  if (target.filename().empty()) target = target.parent_path();
  if (fs::is_symlink(target, ec)) {
    fs::path resolved = fs::canonical(target, ec);
    if (ec) return fail(ExportOutcome::kOutputRefused, request.outDir, ec.message());
    target = std::move(resolved);
  }
  const TargetKind kind = CheckTarget(target, error);
  if (kind == TargetKind::kRefused) return fail(ExportOutcome::kOutputRefused, request.outDir, error);

  // The site is built in a folder of its own inside the target (made when
  // missing), so that nothing is written anywhere else, and replaces what
  // the target held when complete.
  bool madeTarget = false;
  if (kind == TargetKind::kMissing) {
    if (!fs::create_directory(target, ec)) {
      return fail(ExportOutcome::kWriteFailed, target.string(), ec ? ec.message() : "File exists");
    }
    madeTarget = true;
  }
  fs::path built;
  for (int n = 0; n < 1000 && built.empty(); ++n) {
    const fs::path candidate = target / (std::string(kBuildFolder) + std::to_string(n));
    if (fs::create_directory(candidate, ec)) built = candidate;
    else if (ec) break;
  }
  auto takeAway = [&] {
    std::error_code rm;
    if (!built.empty()) fs::remove_all(built, rm);
    if (madeTarget) fs::remove(target, rm);
  };
  if (built.empty()) {
    const std::string why = ec ? ec.message() : "cannot make a folder to build the site in";
    takeAway();
    return fail(ExportOutcome::kWriteFailed, target.string(), why);
  }

  const std::vector<std::string> folders = TopicFolders(topics);
  std::vector<TopicOutput> outputs(topics.size());
  for (TopicOutput& o : outputs) o.writer.root = built;
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    archive::LzhufDecoderPtr decoder = archive::NewLzhufDecoder();
    for (std::size_t t = next++; t < topics.size(); t = next++) {
      if (!decoder) {
        outputs[t].writer.Fail(folders[t], support::StatusText(archive::kStatusOutOfMemory));
        continue;
      }
      const TopicJob job{&topics[t], folders[t], request.stop};
      if (job.Stopped()) break;
      ExportTopic(job, outputs[t], *decoder);
      outputs[t].encoded = EncodePostings(outputs[t].postings);
    }
  };
  unsigned threads = request.threads > 0 ? static_cast<unsigned>(request.threads) : std::thread::hardware_concurrency();
  threads = std::clamp<unsigned>(threads, 1, static_cast<unsigned>(std::max<std::size_t>(topics.size(), 1)));
  std::vector<std::thread> pool;
  for (unsigned i = 1; i < threads; ++i) pool.emplace_back(work);
  work();
  for (std::thread& t : pool) t.join();

  Writer top;
  top.root = built;
  for (TopicOutput& o : outputs) {
    if (!o.writer.error.empty() && top.error.empty()) {
      top.failedPath = o.writer.failedPath;
      top.error = o.writer.error;
    }
  }
  if (top.error.empty()) {
    const std::string search = SearchScript(topics, folders, outputs);
    report.searchIndexBytes = static_cast<std::int64_t>(search.size());
    top.Write("index.html", IndexPage(topics, folders, outputs)) && top.Write("site.css", kSiteStyle) &&
        top.Write("site.js", kSiteScript) && top.Write("search.js", search);
  }
  if (top.error.empty()) {
    std::vector<std::string> files = top.files;
    for (const TopicOutput& o : outputs) files.insert(files.end(), o.writer.files.begin(), o.writer.files.end());
    std::sort(files.begin(), files.end());
    std::string marker(kMarkerHead);
    for (const std::string& f : files) marker += f + "\n";
    top.Write(kSiteMarker, marker);
  }
  if (!top.error.empty()) {
    // Named where the file would have been, not in the folder it was
    // built in.
    const fs::path relative = fs::path(top.failedPath).lexically_relative(built);
    takeAway();
    return fail(ExportOutcome::kWriteFailed, (target / relative).lexically_normal().string(), top.error);
  }
  if (request.stop != nullptr && request.stop->load()) {
    takeAway();
    return fail(ExportOutcome::kStopped, target.string(), "stopped");
  }
  if (!ReplaceContents(built, target, threads, error)) {
    takeAway();
    return fail(ExportOutcome::kWriteFailed, target.string(), error);
  }
  report.topics = static_cast<int>(topics.size());
  report.siteBytes = top.bytes;
  for (const TopicOutput& o : outputs) {
    report.snippets += static_cast<int>(o.records.size());
    report.siteBytes += o.writer.bytes;
    report.problems.insert(report.problems.end(), o.problems.begin(), o.problems.end());
  }
  return report;
}

}  // namespace velm::browser

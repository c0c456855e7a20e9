// The library as a static web site: its pages, the bytes offered for
// download, hostile text, damaged files, the search's data, and where the
// site may be written.
#include <fcntl.h>
#include <unistd.h>
#if defined(__linux__)
#include <linux/fs.h>
#include <sys/ioctl.h>
#endif

#include <algorithm>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "archive/archive.h"
#include "browser/site_export.h"
#include "tests/common/archive_bytes.h"
#include "tests/common/host_files.h"

namespace velm::browser {
namespace {

namespace fs = std::filesystem;
using testing::ArchiveBytes;
using testing::SnippetSpec;
using testing::FileTree;
using testing::ReadHostFile;

// Exports small libraries to a static site and compares the pages, the downloads and the search
// data with what went in. A test fills lib through Put, runs ExportSite through Export and reads
// the result back with Page or ReadHostFile. The sites are written beside lib under one temporary
// directory, so Beside can show whether an export left working files next to them. The later tests
// export over directories that already hold something: a site made earlier is replaced as a whole,
// and it must stay as it was when the export is refused, fails or is stopped.
SnippetSpec Stored(const std::string& name, const std::string& data, const std::string& subject = "") {
  SnippetSpec e;
  e.member = name;
  e.text = data;
  e.subject = subject;
  e.author = "Ada Brandt";
  e.keywords = "CRT,TEXT";
  return e;
}

// The search goes on one byte after the start of each match, so overlapping matches count too:
// "aa" occurs twice in "aaa".
std::size_t Count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Has a keyword, a comment, a tab, a string and a number, so one snippet page shows each colour
// and the tab's expansion. It is 67 bytes long with the CR LFs and the 1Ah, the size the topic
// page must show.
const char kPascal[] =
    "program Hello;\r\n"
    "{ says hello }\r\n"
    "begin\r\n"
    "\tWriteLn('Hi', 42);\r\n"
    "end.\r\n\x1A";

class SiteExportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device rd;
    dir_ = fs::temp_directory_path() / ("velm-site-test-" + std::to_string(::getpid()) + "-" + std::to_string(rd()));
    // The library gets a subdirectory of its own, which leaves the level above free for the output
    // directories.
    fs::create_directories(dir_ / "lib");
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  void Put(const std::string& name, const std::string& bytes) { testing::WriteHostFile(dir_ / "lib" / name, bytes); }
  // Two exports in one test go to the same site unless out is given, so the second one also tests
  // the replacing of the first.
  ExportReport Export(const std::string& out = "site", int threads = 0) {
    ExportRequest request;
    request.libraryDir = (dir_ / "lib").string();
    request.outDir = (dir_ / out).string();
    request.threads = threads;
    return ExportSite(request);
  }
  std::string Page(const std::string& rel, const std::string& out = "site") { return ReadHostFile(dir_ / out / rel); }
  // What lies beside the site: nothing but the library and the sites.
  std::vector<std::string> Beside() {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename().string());
    // A directory_iterator promises no order, and the tests compare whole lists.
    std::sort(names.begin(), names.end());
    return names;
  }
  fs::path dir_;
};

TEST_F(SiteExportTest, WritesTheIndexTopicAndSnippetPagesAndTheStoredBytes) {
  // One packed and one stored entry. The second is named like a page number, which must not
  // disturb the numbering of the pages.
  Put("CRT.VLM", ArchiveBytes({testing::PackedEntry("HELLO.PAS", kPascal, "Say hello"),
                               Stored("0002.PAS", "uses Crt;\r\n\x1A", "Use the screen unit")},
                              "CRT ROUTINES", 2));
  const ExportReport r = Export();
  ASSERT_EQ(r.outcome, ExportOutcome::kDone) << r.failedPath << ": " << r.error;
  EXPECT_EQ(r.topics, 1);
  EXPECT_EQ(r.snippets, 2);
  EXPECT_TRUE(r.problems.empty());

  const std::string index = Page("index.html");
  // The topic's folder is its file name in lower case with the dot turned into a hyphen; the link
  // text keeps the name as it was.
  EXPECT_NE(index.find("<a href=\"crt-vlm/index.html\">CRT.VLM</a></td><td>CRT ROUTINES</td><td class=\"num\">2</td>"),
            std::string::npos)
      << index;
  const std::string topic = Page("crt-vlm/index.html");
  EXPECT_NE(topic.find("<a href=\"0001.html\">1</a></td><td>Say hello</td><td></td><td data-key=\"2165542F\">1996-11-05</td><td class=\"num\">67</td>"), std::string::npos)
      << topic;
  EXPECT_NE(topic.find("Use the screen unit"), std::string::npos);

  const std::string first = Page("crt-vlm/0001.html");
  // The viewer's colours as classes, the tab expanded, numbered lines.
  EXPECT_NE(first.find("<a id=\"L1\">1</a><span class=\"k\">program</span> Hello;\n"),
            std::string::npos)
      << first;
  EXPECT_NE(first.find("<a id=\"L2\">2</a><span class=\"c\">{ says hello }</span>\n"),
            std::string::npos);
  // The tab at the start of the line becomes eight spaces. The quotes are escaped inside the
  // colour's span, so the markup of the colours and the escaping of the text must not get in each
  // other's way.
  EXPECT_NE(first.find("id=\"L4\">4</a>        WriteLn(<span class=\"s\">&#39;Hi&#39;</span>, "
                       "<span class=\"n\">42</span>);\n"),
            std::string::npos);
  // Five lines end in CR LF before the 1Ah, and neither the last line end nor the mark may open a
  // sixth.
  EXPECT_EQ(Count(first, "<a id=\"L"), 5u);  // the 1Ah ends the text
  EXPECT_NE(first.find("<dt>Date</dt><dd><time datetime=\"1996-11-05T10:33:30\">"), std::string::npos);
  EXPECT_NE(first.find("<a rel=\"next\" href=\"0002.html\">"), std::string::npos);
  // The first page has no previous and the last no next, so neither links to a page that does not
  // exist.
  EXPECT_EQ(first.find("rel=\"prev\""), std::string::npos);
  const std::string second = Page("crt-vlm/0002.html");
  EXPECT_NE(second.find("<a rel=\"prev\" href=\"0001.html\">"), std::string::npos);
  EXPECT_EQ(second.find("rel=\"next\""), std::string::npos);

  // The download is the entry's data byte for byte: CR LF and 1Ah kept.
  EXPECT_NE(first.find("href=\"raw/HELLO.PAS\" download=\"HELLO.PAS\""), std::string::npos);
  EXPECT_EQ(ReadHostFile(dir_ / "site/crt-vlm/raw/HELLO.PAS"), kPascal);
  EXPECT_EQ(ReadHostFile(dir_ / "site/crt-vlm/raw/0002.PAS"), "uses Crt;\r\n\x1A");
  EXPECT_EQ(Beside(), (std::vector<std::string>{"lib", "site"}));
}

TEST_F(SiteExportTest, HostileTextIsShownAsTextAndDownloadsAsText) {
  // Tries to close the page's pre element, to start a script and to pass on control bytes; the
  // subject, the title and the member name are hostile or awkward as well.
  const std::string text = "</pre><script>alert(1)</script>\r\n\"quoted\" 'single' & \x01\x1b[31m\r\n\x1A";
  Put("EVIL.VLM", ArchiveBytes({Stored("EVIL.HTM", text, "<script>alert(2)</script>\"'&"), Stored("evil.htm", "2")},
                               "<b>bold</b>", 2));
  ASSERT_EQ(Export().outcome, ExportOutcome::kDone);
  // One page of each kind, since title, subject and text are each written out in different places.
  for (const std::string page : {"index.html", "evil-vlm/index.html", "evil-vlm/0001.html"}) {
    const std::string html = Page(page);
    EXPECT_EQ(Count(html, "<script"), 1u) << page;  // the site's own script alone
    EXPECT_EQ(html.find("<b>"), std::string::npos) << page;
    EXPECT_EQ(html.find('\x1b'), std::string::npos) << page;
    EXPECT_EQ(html.find('\x01'), std::string::npos) << page;
  }
  const std::string snippet = Page("evil-vlm/0001.html");
  EXPECT_NE(snippet.find("&lt;/pre&gt;&lt;script&gt;alert(<span class=\"n\">1</span>)&lt;/script&gt;"), std::string::npos) << snippet;
  // The bytes 01h and 1Bh are not dropped but shown as the printable characters U+263A and U+2190,
  // so the escape sequence turns into plain text and its 31 is coloured as a number.
  EXPECT_NE(snippet.find("&quot;quoted&quot; <span class=\"s\">&#39;single&#39;</span> &amp; \xE2\x98\xBA\xE2\x86\x90[<span "
                           "class=\"n\">31</span>m\n"), std::string::npos);
  EXPECT_EQ(Count(snippet, "</pre>"), 1u);
  // A member named as a page would open as one from file://; two members
  // of one name (case ignored) get their numbers.
  EXPECT_NE(snippet.find("href=\"raw/0001-EVIL.HTM.txt\""), std::string::npos);
  // The changed name touches nothing inside: the download still has the control bytes and the
  // markup as they were stored.
  EXPECT_EQ(ReadHostFile(dir_ / "site/evil-vlm/raw/0001-EVIL.HTM.txt"), text);
  EXPECT_EQ(ReadHostFile(dir_ / "site/evil-vlm/raw/0002-evil.htm.txt"), "2");
  // Names no file system keeps as they stand.
  struct Case {
    // Separators, the space and the byte 82h become underscores, and dots at either end go. A
    // device name gets an underscore in front, with or without an extension, but COM10 is not one.
    // Of "..." nothing is left, so the name falls back to "snippet".
    std::string member, download;
  } const names[] = {
      {"..\\..\\X.PAS", "_.._X.PAS"}, {"A/B C.PAS", "A_B_C.PAS"}, {"CON.PAS", "_CON.PAS"},
      {"nul", "_nul"}, {"COM10.PAS", "COM10.PAS"}, {"END.", "END"}, {"...", "snippet"}, {"\x82T.PAS", "_T.PAS"},
  };
  std::vector<SnippetSpec> odd;
  // The data of each entry are its own member name, so a download that got mixed up with another
  // would show.
  for (const Case& c : names) odd.push_back(Stored(c.member, c.member));
  Put("ODD.VLM", ArchiveBytes(odd, "ODD", static_cast<std::uint16_t>(odd.size())));
  ASSERT_EQ(Export().outcome, ExportOutcome::kDone);
  for (const Case& c : names) EXPECT_EQ(ReadHostFile(dir_ / "site/odd-vlm/raw" / c.download), c.member) << c.member;
  const std::string search = Page("search.js");
  EXPECT_EQ(search.find('<'), std::string::npos);
  EXPECT_NE(search.find("\\u003cscript\\u003ealert(2)"), std::string::npos);
}

TEST_F(SiteExportTest, DamagedAndForeignFilesAreListedAndTheRestIsExported) {
  Put("GOOD.VLM", ArchiveBytes({Stored("A.PAS", "begin end.\r\n\x1A", "Fine")}, "GOOD", 1));
  Put("FOREIGN.VLM", "This is just a text file, and no archive.\n");
  std::string broken = ArchiveBytes({Stored("D.PAS", "first\r\n", "Before the damage"), Stored("E.PAS", "second\r\n")},
                                    "BROKEN", 2);
  // EntryBytes must be given the same arguments as the entry in the archive, so that its length is
  // the offset of E.PAS's header. The XOR changes the second byte there and leaves D.PAS whole.
  broken[testing::EntryBytes(Stored("D.PAS", "first\r\n", "Before the damage")).size() + 1] ^= 0x11;
  Put("BROKEN.VLM", broken);
  std::string badCrc = ArchiveBytes({Stored("F.PAS", "WriteLn\r\n", "Bad data"), Stored("G.PAS", "ok\r\n")}, "CRC", 2);
  badCrc[badCrc.find("WriteLn")] = 'w';
  Put("BADCRC.VLM", badCrc);

  const ExportReport r = Export();
  ASSERT_EQ(r.outcome, ExportOutcome::kDone) << r.error;
  // Damaged and foreign files count as topics as well, because the index lists them.
  EXPECT_EQ(r.topics, 4);
  ASSERT_EQ(r.problems.size(), 3u);
  // Problems come in the order of the file names. A bad entry is reported with its member and
  // status, a bad archive by its state.
  EXPECT_EQ(fs::path(r.problems[0].path), dir_ / "lib" / "BADCRC.VLM");
  EXPECT_EQ(r.problems[0].member, "F.PAS");
  EXPECT_EQ(r.problems[0].status, archive::kStatusBadCrc);
  EXPECT_EQ(fs::path(r.problems[1].path), dir_ / "lib" / "BROKEN.VLM");
  EXPECT_EQ(r.problems[1].state, ArchiveState::kBadHeader);
  EXPECT_EQ(fs::path(r.problems[2].path), dir_ / "lib" / "FOREIGN.VLM");
  EXPECT_EQ(r.problems[2].state, ArchiveState::kNotArchive);

  const std::string index = Page("index.html");
  // A file with no readable entry gets a row without a link, and no folder is made for it.
  // BROKEN.VLM keeps its link and counts the one snippet before the damage.
  EXPECT_NE(index.find("<tr class=\"damaged\"><td>FOREIGN.VLM</td><td colspan=\"2\"> <span class=\"state\">(not an "
                       "archive)</span>"),
            std::string::npos)
      << index;
  EXPECT_NE(index.find("<a href=\"broken-vlm/index.html\">BROKEN.VLM</a></td><td>BROKEN <span class=\"state\">(bad "
                       "header)</span></td><td class=\"num\">1</td>"),
            std::string::npos);
  EXPECT_FALSE(fs::exists(dir_ / "site/foreign-vlm"));
  EXPECT_NE(Page("broken-vlm/0001.html").find("Before the damage"), std::string::npos);
  EXPECT_FALSE(fs::exists(dir_ / "site/broken-vlm/0002.html"));
  // A snippet that does not unpack keeps its page, without text or download.
  const std::string bad = Page("badcrc-vlm/0001.html");
  EXPECT_NE(bad.find("The text cannot be read"), std::string::npos);
  EXPECT_EQ(bad.find("<a id=\"L"), std::string::npos);
  EXPECT_FALSE(fs::exists(dir_ / "site/badcrc-vlm/raw/F.PAS"));
  // The entry after the bad one is still exported, so a CRC failure costs one snippet and not the
  // rest of the archive.
  EXPECT_EQ(ReadHostFile(dir_ / "site/badcrc-vlm/raw/G.PAS"), "ok\r\n");
}

// Decodes the postings of one word as the page's script does: numbers in
// groups of five bits, the last group of each from the lower half of the
// alphabet; pairs of (snippet difference, line).
std::vector<std::pair<unsigned, unsigned>> Postings(const std::string& encoded) {
  // The first 32 characters end a number and the other 32 say that more follows. In "c8", c is
  // digit 34 and gives 2, then 8 ends the number: 2 * 32 + 8 = 72.
  const std::string digits = "0123456789ABCDEFGHIJKLMNOPQRSTUVabcdefghijklmnopqrstuvwxyz-_WXYZ";
  std::vector<unsigned> numbers;
  unsigned value = 0;
  for (char c : encoded) {
    const auto d = static_cast<unsigned>(digits.find(c));
    value = value * 32 + (d & 31);
    // The value must be cleared here, or the next number would carry on from this one.
    if (d < 32) numbers.push_back(value), value = 0;
  }
  std::vector<std::pair<unsigned, unsigned>> pairs;
  unsigned snippet = 0;
  for (std::size_t i = 0; i + 1 < numbers.size(); i += 2) {
    // The first snippet number stands as it is and later ones add to the one before: 5, then a
    // difference of 72, gives 77. The line numbers are not differences.
    snippet = i == 0 ? numbers[i] : snippet + numbers[i];
    pairs.emplace_back(snippet, numbers[i + 1]);
  }
  return pairs;
}

TEST_F(SiteExportTest, SearchDataFindsEachWordsSnippetsAndFirstLine) {
  // Two topics of 40 snippets: a word on line 2 of snippet 5 and line 40 of
  // snippet 77 (numbers past one group of bits), in mixed case.
  for (int t = 0; t < 2; ++t) {
    std::vector<SnippetSpec> entries;
    for (int i = 0; i < 40; ++i) {
      std::string text = "begin\r\n";
      // Snippets are numbered through the whole library, so number 77 is entry 37 of B.VLM.
      const int library = t * 40 + i;
      for (int line = 2; line <= 45; ++line) {
        const bool mark = (library == 5 && line == 2) || (library == 77 && (line == 40 || line == 44));
        text += mark ? "  Zebra_Finch(x);\r\n" : "  x := x + 1;\r\n";
      }
      entries.push_back(Stored(std::to_string(i) + ".PAS", text + "end.\r\n\x1A"));
    }
    Put(t == 0 ? "A.VLM" : "B.VLM", ArchiveBytes(entries, "T", 40));
  }
  ASSERT_EQ(Export().outcome, ExportOutcome::kDone);
  const std::string search = Page("search.js");
  // The 9 added below is the length of the searched text, which leads to the first character of
  // the list.
  const std::size_t wordsAt = search.find("\"words\":\"");
  ASSERT_NE(wordsAt, std::string::npos);
  const std::size_t wordsEnd = search.find('"', wordsAt + 9);
  std::vector<std::string> words;
  const std::string list = search.substr(wordsAt + 9, wordsEnd - wordsAt - 9);
  for (std::size_t from = 0; from < list.size();) {
    // The separator is a backslash and an n, two characters in the script's source, hence the step
    // of 2. The loop needs one after the last word too.
    const std::size_t end = list.find("\\n", from);
    words.push_back(list.substr(from, end - from));
    from = end + 2;
  }
  // Lower case, sorted, no one-letter words.
  EXPECT_EQ(words, (std::vector<std::string>{"begin", "end", "zebra_finch"}));
  std::vector<std::string> postings;
  // The searched text has 13 characters, and adding 12 stops on the opening quote of the first
  // string. The loop ends at the first character after a string and its comma that is not a quote.
  for (std::size_t at = search.find("\"postings\":[\"") + 12; at < search.size() && search[at] == '"';) {
    const std::size_t end = search.find('"', at + 1);
    postings.push_back(search.substr(at + 1, end - at - 1));
    at = end + 1 + (search[end + 1] == ',');
  }
  ASSERT_EQ(postings.size(), 3u);
  // Postings stand in the order of the words, so index 2 belongs to zebra_finch.
  EXPECT_EQ(Postings(postings[2]), (std::vector<std::pair<unsigned, unsigned>>{{5, 2}, {77, 40}}));
  const auto begins = Postings(postings[0]);
  ASSERT_EQ(begins.size(), 80u);
  EXPECT_EQ(begins[79], (std::pair<unsigned, unsigned>{79, 1}));
  EXPECT_EQ(Postings(postings[1])[40], (std::pair<unsigned, unsigned>{40, 46}));
}

TEST_F(SiteExportTest, TheSameLibraryGivesTheSameBytes) {
  for (const char* name : {"A.VLM", "B.VLM", "C.VLM", "D.VLM", "E.VLM"}) {
    Put(name, ArchiveBytes({testing::PackedEntry("X.PAS", kPascal, name), Stored("Y.PAS", name)}, name, 2));
  }
  ASSERT_EQ(Export("one", 1).outcome, ExportOutcome::kDone);
  // One thread and five must give equal trees, so the order in which threads finish may not reach
  // the output.
  ASSERT_EQ(Export("many", 5).outcome, ExportOutcome::kDone);
  const auto one = FileTree(dir_ / "one");
  // Five files at the top and five for each of the five topics, 30 in total.
  EXPECT_EQ(one.size(), 4u + 1 + 5 * 5);  // the shared files and the marker; per topic a page, two pages, two files
  EXPECT_EQ(one, FileTree(dir_ / "many"));
}

TEST_F(SiteExportTest, WritesOnlyIntoAnEmptyDirectoryOrOverItsOwnSite) {
  Put("A.VLM", ArchiveBytes({Stored("A.PAS", "a\r\n")}, "A", 1));
  Put("B.VLM", ArchiveBytes({Stored("B.PAS", "b\r\n")}, "B", 1));
  fs::create_directory(dir_ / "empty");
  EXPECT_EQ(Export("empty").outcome, ExportOutcome::kDone);
  EXPECT_TRUE(fs::exists(dir_ / "empty/a-vlm/0001.html"));

  // A directory with something else in it, or a file, is left as it is.
  testing::WriteHostFile(dir_ / "notes/todo.txt", "mine");
  testing::WriteHostFile(dir_ / "file", "mine");
  // Refusal has to come before anything is written, as the contents are compared afterwards.
  for (const char* out : {"notes", "file"}) {
    const ExportReport r = Export(out);
    EXPECT_EQ(r.outcome, ExportOutcome::kOutputRefused) << out;
    EXPECT_FALSE(r.error.empty());
  }
  EXPECT_EQ(ReadHostFile(dir_ / "notes/todo.txt"), "mine");
  EXPECT_EQ(ReadHostFile(dir_ / "file"), "mine");

  // A site made before is replaced whole: a topic gone is gone from it.
  ASSERT_EQ(Export().outcome, ExportOutcome::kDone);
  fs::remove(dir_ / "lib/B.VLM");
  ASSERT_EQ(Export().outcome, ExportOutcome::kDone);
  EXPECT_TRUE(fs::exists(dir_ / "site/a-vlm/0001.html"));
  EXPECT_FALSE(fs::exists(dir_ / "site/b-vlm"));
  EXPECT_EQ(Page("index.html").find("B.VLM"), std::string::npos);

  // ... unless someone has put a file of their own into it.
  testing::WriteHostFile(dir_ / "site/a-vlm/mine.txt", "mine");
  const ExportReport r = Export();
  EXPECT_EQ(r.outcome, ExportOutcome::kOutputRefused);
  // The message names the foreign file by its path within the site, so the user can find what
  // stands in the way.
  EXPECT_NE(r.error.find("a-vlm/mine.txt"), std::string::npos) << r.error;
  EXPECT_EQ(ReadHostFile(dir_ / "site/a-vlm/mine.txt"), "mine");
  EXPECT_TRUE(fs::exists(dir_ / "site/a-vlm/0001.html"));
  EXPECT_EQ(Beside(), (std::vector<std::string>{"empty", "file", "lib", "notes", "site"}));

  // A missing library: nothing is made.
  ExportRequest request;
  // Built by hand because Export always points at lib.
  request.libraryDir = (dir_ / "none").string();
  request.outDir = (dir_ / "new").string();
  EXPECT_EQ(ExportSite(request).outcome, ExportOutcome::kLibraryMissing);
  EXPECT_FALSE(fs::exists(dir_ / "new"));
}

#if defined(__linux__)
// Makes a directory one that cannot be moved or renamed: read-only for a
// user, immutable for root (who may write anywhere); false when neither
// holds here.
bool Pin(const fs::path& dir, bool on) {
  if (::geteuid() != 0) {
    // On Linux, moving a directory to another parent needs write permission on the directory
    // itself, as its ".." entry changes. Taking the owner's write bit is therefore enough for an
    // ordinary user.
    fs::permissions(dir, fs::perms::owner_write, on ? fs::perm_options::remove : fs::perm_options::add);
    return true;
  }
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY);
  if (fd < 0) return false;
  int flags = 0;
  // The present flags are read first so that just the immutable bit changes. If reading fails,
  // done keeps the next call from writing flags that were never read. File systems without these
  // flags give false, and the test is skipped.
  bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
  done = done && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  ::close(fd);
  return done;
}

TEST_F(SiteExportTest, AFailedExportLeavesTheOldSiteAsItWas) {
  Put("A.VLM", ArchiveBytes({Stored("A.PAS", "a\r\n")}, "A", 1));
  ASSERT_EQ(Export().outcome, ExportOutcome::kDone);
  // Taken before B.VLM is added, so a partly replaced site would differ from it.
  const auto before = FileTree(dir_ / "site");
  Put("B.VLM", ArchiveBytes({Stored("B.PAS", "b\r\n")}, "B", 1));
  // The new site is complete when the old one's topic folder will not move.
  if (!Pin(dir_ / "site/a-vlm", true)) GTEST_SKIP() << "no way to pin a directory here";
  const ExportReport r = Export();
  // Released before any check, and so that TearDown can delete the directory, which a pinned
  // folder would prevent.
  Pin(dir_ / "site/a-vlm", false);
  EXPECT_EQ(r.outcome, ExportOutcome::kWriteFailed);
  EXPECT_FALSE(r.error.empty());
  EXPECT_EQ(FileTree(dir_ / "site"), before);
  std::vector<std::string> inside;
  // Beside looks next to the site, not into it, so a working folder left inside has to be looked
  // for here.
  for (const auto& e : fs::directory_iterator(dir_ / "site")) inside.push_back(e.path().filename().string());
  std::sort(inside.begin(), inside.end());
  EXPECT_EQ(inside, (std::vector<std::string>{".vlm-site", "a-vlm", "index.html", "search.js", "site.css", "site.js"}));
  EXPECT_EQ(Beside(), (std::vector<std::string>{"lib", "site"}));
}
#endif

TEST_F(SiteExportTest, AnInterruptedExportsLeftoversGoWithTheNext) {
  Put("A.VLM", ArchiveBytes({Stored("A.PAS", "a\r\n")}, "A", 1));
  // Killed once before its first site was complete, once over it.
  testing::WriteHostFile(dir_ / "new/.vlm-site-new-0/index.html", "half");
  EXPECT_EQ(Export("new").outcome, ExportOutcome::kDone);
  // This time the leftover lies in a finished site and has another number, so leftovers must be
  // recognised by more than one fixed name.
  testing::WriteHostFile(dir_ / "new/.vlm-site-new-3/a-vlm/index.html", "half");
  EXPECT_EQ(Export("new").outcome, ExportOutcome::kDone);
  EXPECT_FALSE(fs::exists(dir_ / "new/.vlm-site-new-0"));
  EXPECT_FALSE(fs::exists(dir_ / "new/.vlm-site-new-3"));
  EXPECT_NE(Page("index.html", "new").find("A.VLM"), std::string::npos);
}

TEST_F(SiteExportTest, AskedToStopItTakesAwayWhatItHadBuilt) {
  Put("A.VLM", ArchiveBytes({Stored("A.PAS", "a\r\n")}, "A", 1));
  ASSERT_EQ(Export().outcome, ExportOutcome::kDone);
  const auto before = FileTree(dir_ / "site");
  Put("B.VLM", ArchiveBytes({Stored("B.PAS", "b\r\n")}, "B", 1));
  // Set before the export begins, so the outcome does not depend on timing. The request keeps a
  // pointer to it, and stop has to outlive the call.
  const std::atomic<bool> stop{true};
  ExportRequest request;
  request.libraryDir = (dir_ / "lib").string();
  request.outDir = (dir_ / "site").string();
  request.stop = &stop;
  EXPECT_EQ(ExportSite(request).outcome, ExportOutcome::kStopped);
  // The old site must not have gained B.VLM's topic or lost anything of its own.
  EXPECT_EQ(FileTree(dir_ / "site"), before);
  EXPECT_EQ(Beside(), (std::vector<std::string>{"lib", "site"}));
}

}  // namespace
}  // namespace velm::browser

// Archives read whole and walked in memory, the quick look at a library's
// files, and the search over many archives on several threads.
#include <unistd.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "archive/archive.h"
#include "browser/archive_image.h"
#include "browser/library_index.h"
#include "browser/library_search.h"
#include "tests/common/archive_bytes.h"
#include "tests/common/host_files.h"

namespace velm::browser {
namespace {

namespace fs = std::filesystem;
using testing::ArchiveBytes;
using testing::SnippetSpec;

// Builds small archives in memory, damages some at a chosen byte, and checks what loading,
// probing, unpacking, listing and searching report for them. The LibraryTest cases write theirs
// into a temporary directory through Put, several of them taking the same six files from
// MakeShelf, while the plain TEST cases touch no file. An image has to be filled by LoadArchive or
// WalkImage before UnpackEntry can take one of its entries. Damage shows at two levels: a broken
// header changes the state of the archive, whereas data that fail their CRC show up when the entry
// is unpacked.
SnippetSpec Stored(const std::string& name, const std::string& data) {
  SnippetSpec e;
  e.member = name;
  e.text = data;
  return e;
}

// gtest makes a new fixture object for each test, so no archive written by one test is seen by
// another.
class LibraryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device rd;
    // The process id and a random number keep test processes that run side by side apart;
    // create_directories would accept a directory that already exists without complaint.
    dir_ = fs::temp_directory_path() / ("velm-browser-test-" + std::to_string(::getpid()) + "-" + std::to_string(rd()));
    fs::create_directories(dir_);
  }
  void TearDown() override {
    // With an error_code, remove_all reports a failure there instead of throwing out of TearDown.
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  // Gives back the full path, ready to be passed to the loader, the probe or a search request. A
  // second Put under one name has to replace the first, as the cut test writes CUT.VLM anew for
  // each length.
  std::string Put(const std::string& name, const std::string& bytes) {
    testing::WriteHostFile(dir_ / name, bytes);
    return (dir_ / name).string();
  }
  fs::path dir_;
};

// A good archive and each kind of damage a library may hold.
struct Shelf {
  // Host paths, not bytes. The listing test expects exactly these six files, so a new kind of
  // damage needs its name added there too.
  std::string good, prefix, noTrailer, badHeader, foreign, badCrc;
};

// A free function cannot call the fixture's protected Put, so each test hands it in as a lambda.
Shelf MakeShelf(LibraryTest& t, const std::function<std::string(const std::string&, const std::string&)>& put) {
  (void)t;
  Shelf s;
  // One packed and one stored entry, so that reading this archive goes through both ways of
  // unpacking. The title and the count 2 are what the probe must read back.
  const std::string two = ArchiveBytes({testing::PackedEntry("A.PAS", "begin\r\n  WriteLn(1);\r\nend.\r\n\x1A", "First"),
                                        Stored("B.PAS", "writeln\r\n")},
                                       "GOOD TOPIC", 2);
  s.good = put("GOOD.VLM", two);
  // The first header lies 300 bytes in and has to be searched for. The extension in lower case
  // also serves the listing test, which must find the file all the same.
  s.prefix = put("PREFIX.vlm", std::string(300, 'M') + two);
  s.noTrailer = put("NOTRAIL.VLM", ArchiveBytes({Stored("C.PAS", "WriteLn\r\n")}));
  std::string broken = ArchiveBytes({Stored("D.PAS", "WriteLn first\r\n"), Stored("E.PAS", "WriteLn second\r\n")},
                                    "BROKEN", 2);
  // The length of D.PAS's entry alone is the offset at which E.PAS's begins, so the next line hits
  // the second byte of that header. D.PAS stays whole, which is why one entry is still expected.
  const std::size_t second = testing::EntryBytes(Stored("D.PAS", "WriteLn first\r\n")).size();
  broken[second + 1] = static_cast<char>(broken[second + 1] + 1);  // E.PAS's header sum
  s.badHeader = put("BROKEN.VLM", broken);
  s.foreign = put("FOREIGN.VLM", "This is just a text file, and no archive.\n");
  SnippetSpec wrong = Stored("F.PAS", "WriteLn\r\n");
  std::string bad = ArchiveBytes({wrong}, "BAD CRC", 1);
  // The stored text lies in the archive as it is, and neither the member name nor the title
  // contains the word, so find lands in the data. The headers stay correct and the archive still
  // walks as good.
  bad[bad.find("WriteLn")] = 'w';  // the data no longer match their CRC
  s.badCrc = put("BADCRC.VLM", bad);
  return s;
}

TEST_F(LibraryTest, WalksArchivesAndSaysWhatIsWrongWithThem) {
  const Shelf s = MakeShelf(*this, [&](const std::string& n, const std::string& b) { return Put(n, b); });
  // The full walk and the quick probe are checked separately, but must agree on the state and on
  // the number of entries.
  struct Case {
    std::string path;
    ArchiveState state;
    std::size_t entries;
    ArchiveState probed;
  } const cases[] = {
      {s.good, ArchiveState::kGood, 2, ArchiveState::kGood},
      {s.prefix, ArchiveState::kPrefix, 2, ArchiveState::kPrefix},
      {s.noTrailer, ArchiveState::kNoTrailer, 1, ArchiveState::kNoTrailer},
      {s.badHeader, ArchiveState::kBadHeader, 1, ArchiveState::kBadHeader},
      {s.foreign, ArchiveState::kNotArchive, 0, ArchiveState::kNotArchive},
      {(dir_ / "MISSING.VLM").string(), ArchiveState::kUnreadable, 0, ArchiveState::kUnreadable},
  };
  for (const Case& c : cases) {
    ArchiveImage image;
    LoadArchive(c.path, image);
    EXPECT_EQ(image.state, c.state) << c.path;
    EXPECT_EQ(image.entries.size(), c.entries) << c.path;
    const ArchiveSummary probed = ProbeArchive(c.path);
    EXPECT_EQ(probed.state, c.probed) << c.path;
    EXPECT_EQ(probed.readable, static_cast<int>(c.entries)) << c.path;
    EXPECT_FALSE(probed.cutShort) << c.path;
  }
  const ArchiveSummary good = ProbeArchive(s.good);
  EXPECT_EQ(good.title, "GOOD TOPIC");
  EXPECT_EQ(good.count, 2);
  // The count comes from the trailer and is -1 without one; the number of readable entries is
  // found by walking and is 1 for the same file.
  EXPECT_EQ(ProbeArchive(s.noTrailer).count, -1);
}

// An archive cut short anywhere (as head -c leaves it) keeps the entries
// that lie whole before the cut, and is told from a damaged one.
TEST_F(LibraryTest, ProbeCountsTheEntriesBeforeACut) {
  const SnippetSpec a = Stored("A.PAS", "WriteLn first\r\n");
  const SnippetSpec b = Stored("B.PAS", "WriteLn second\r\n");
  const std::string whole = ArchiveBytes({a, b}, "CUT", 2);
  // Offsets at which the first and second entries end. The cuts are set from them, so they stay in
  // place when the texts change.
  const std::size_t first = testing::EntryBytes(a).size();
  const std::size_t both = first + testing::EntryBytes(b).size();
  const struct {
    std::size_t length;
    int readable;
  } cuts[] = {
      {first + 10, 1},   // inside the second header
      {first + archive::kHdrOverhead + 5, 1},  // inside its name or data
      {both - 3, 1},     // inside the second entry's data
      {both, 2},         // before the end byte
      {first, 1},        // just after the first entry
  };
  for (const auto& c : cuts) {
    // A cut archive shares the state kNoTrailer with NOTRAIL.VLM, and cutShort alone tells the two
    // apart. Even the longest cut ends before the trailer, so the count is -1 throughout.
    const ArchiveSummary s = ProbeArchive(Put("CUT.VLM", whole.substr(0, c.length)));
    EXPECT_TRUE(s.cutShort) << c.length;
    EXPECT_EQ(s.readable, c.readable) << c.length;
    EXPECT_EQ(s.state, ArchiveState::kNoTrailer) << c.length;
    EXPECT_EQ(s.count, -1) << c.length;
  }
}

TEST_F(LibraryTest, ProbeSeesADamagedFirstHeader) {
  std::string bytes = ArchiveBytes({Stored("A.PAS", "x")}, "T", 1);
  // Flipping bits by XOR is sure to change the byte. A damaged first header must still be told
  // from a file that is no archive, such as FOREIGN.VLM.
  bytes[1] = static_cast<char>(bytes[1] ^ 0x55);
  EXPECT_EQ(ProbeArchive(Put("X.VLM", bytes)).state, ArchiveState::kBadHeader);
}

TEST_F(LibraryTest, UnpacksEntriesAndChecksTheirCrc) {
  const Shelf s = MakeShelf(*this, [&](const std::string& n, const std::string& b) { return Put(n, b); });
  archive::LzhufDecoderPtr decoder = archive::NewLzhufDecoder();
  ArchiveImage image;
  LoadArchive(s.good, image);
  std::string data;
  ASSERT_EQ(UnpackEntry(image, image.entries[0], *decoder, data), 0);
  EXPECT_EQ(data, "begin\r\n  WriteLn(1);\r\nend.\r\n\x1A");
  // Works in place: CR LF becomes LF, and the text stops before the 1Ah that the unpacked bytes
  // still had.
  MakeSnippetText(data);
  EXPECT_EQ(data, "begin\n  WriteLn(1);\nend.\n");
  // The same image is loaded again, so entries[0] must now be F.PAS and nothing of the good
  // archive may remain.
  LoadArchive(s.badCrc, image);
  EXPECT_EQ(UnpackEntry(image, image.entries[0], *decoder, data), archive::kStatusBadCrc);
}

// Entries of an image whose headers do not match their data: the same
// checks as extraction from the file, and no room taken for what a damaged
// header declares beyond what its data can give.
TEST(ImageEntries, AreCheckedAgainstTheirHeaders) {
  const std::string text = testing::SampleText(3000);
  SnippetSpec huge;
  huge.text = text;
  huge.method = '1';
  huge.packed = testing::Pack(text);
  // The packed data give 3000 bytes, while the header declares nearly 2 GiB.
  huge.unpackedSize = 0x7FFFFFFF;
  SnippetSpec longer = Stored("L.PAS", "abcdef");
  // Six bytes of data under a header that says five, and below under one that says seven: a wrong
  // size in either direction is reported as a bad CRC.
  longer.unpackedSize = 5;
  SnippetSpec shorter = Stored("S.PAS", "abcdef");
  shorter.unpackedSize = 7;
  SnippetSpec odd = Stored("U.PAS", "abcdef");
  odd.method = '7';
  const std::pair<SnippetSpec, std::uint16_t> cases[] = {
      {Stored("A.PAS", "abcdef"), archive::kStatusOk},
      {huge, archive::kStatusBadCrc},
      {longer, archive::kStatusBadCrc},
      {shorter, archive::kStatusBadCrc},
      {odd, archive::kStatusUnknownMethod},
  };
  archive::LzhufDecoderPtr decoder = archive::NewLzhufDecoder();
  for (const auto& [entry, status] : cases) {
    SCOPED_TRACE(entry.member);
    ArchiveImage image;
    image.bytes = ArchiveBytes({entry}, "T", 1);
    WalkImage(image);
    ASSERT_EQ(image.entries.size(), 1u);
    std::string out;
    EXPECT_EQ(UnpackEntry(image, image.entries[0], *decoder, out), status);
    if (status == archive::kStatusOk) {
      EXPECT_EQ(out, entry.text);
    }
    // The limit is 1 MiB. It matters for the huge entry, where reserving the declared size up
    // front would go far past it.
    EXPECT_LT(out.capacity(), std::size_t{1} << 20);
  }
}

TEST(SnippetText, EndsAtTheEndOfTextMarkAndKeepsLoneCarriageReturns) {
  const std::pair<std::string, std::string> cases[] = {
      {"a\r\nb\r\n\x1A junk", "a\nb\n"}, {"a\rb", "a\rb"}, {"\r\n\r\n", "\n\n"}, {"a\r", "a\r"}, {"", ""}};
  // The pair is copied, not bound by reference, because MakeSnippetText changes its argument.
  for (auto [in, out] : cases) {
    MakeSnippetText(in);
    EXPECT_EQ(in, out);
  }
}

TEST_F(LibraryTest, ListsTheArchivesOfADirectoryByName) {
  const Shelf s = MakeShelf(*this, [&](const std::string& n, const std::string& b) { return Put(n, b); });
  Put("README.TXT", "not a topic");
  fs::create_directories(dir_ / "SUB.VLM");  // a directory is no topic
  std::vector<Topic> topics;
  std::string error;
  ASSERT_TRUE(ReadTopics(dir_.string(), topics, error)) << error;
  std::vector<std::string> names;
  for (const Topic& t : topics) names.push_back(t.file);
  // Chosen by extension and not by content: FOREIGN.VLM is listed although it is no archive.
  EXPECT_EQ(names, (std::vector<std::string>{"BADCRC.VLM", "BROKEN.VLM", "FOREIGN.VLM", "GOOD.VLM", "NOTRAIL.VLM",
                                             "PREFIX.vlm"}));
  EXPECT_FALSE(ReadTopics((dir_ / "none").string(), topics, error));
  EXPECT_FALSE(error.empty());
}

TEST_F(LibraryTest, SearchesEveryArchiveInOrderOnSeveralThreads) {
  const Shelf s = MakeShelf(*this, [&](const std::string& n, const std::string& b) { return Put(n, b); });
  std::string error;
  const auto matcher = TextMatcher::Make("writeln", MatchOptions{true, false, false}, error);
  SearchRequest request;
  // The request holds a plain pointer, so matcher must live until SearchArchives has returned.
  request.matcher = matcher.get();
  request.threads = 3;
  // More archives than threads and their window, each one searched.
  for (int round = 0; round < 4; ++round) {
    // Six files in four rounds make 24 paths for three threads.
    for (const std::string& p : {s.good, s.prefix, s.noTrailer, s.badHeader, s.foreign, s.badCrc}) {
      request.paths.push_back(p);
    }
  }
  std::vector<std::string> seen;
  // Results must arrive in the order of the paths, whichever thread finishes first. The callback
  // fills seen without a lock, so it relies on not being run by two threads at once.
  SearchArchives(request, [&](ArchiveResult& r) {
    EXPECT_EQ(r.path, request.paths[r.index]);
    // One line per archive: a hit is written as member@line=text and a failure as !member=status.
    // Lines count from 1, so WriteLn on the second line of A.PAS gives A.PAS@2.
    std::string line = fs::path(r.path).filename().string() + ":" + std::string(StateText(r.state));
    for (const SearchHit& h : r.hits) line += " " + h.member + "@" + std::to_string(h.line) + "=" + h.text;
    for (const EntryFailure& f : r.failures) line += " !" + f.member + "=" + std::to_string(f.status);
    seen.push_back(line);
    return true;
  });
  ASSERT_EQ(seen.size(), request.paths.size());
  const std::vector<std::string> once = {
      "GOOD.VLM:good A.PAS@2=  WriteLn(1); B.PAS@1=writeln",
      "PREFIX.vlm:after a prefix A.PAS@2=  WriteLn(1); B.PAS@1=writeln",
      "NOTRAIL.VLM:no trailer C.PAS@1=WriteLn",
      "BROKEN.VLM:bad header D.PAS@1=WriteLn first",
      "FOREIGN.VLM:not an archive",
      "BADCRC.VLM:good !F.PAS=19962",
  };
  for (std::size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i], once[i % once.size()]);
}

TEST_F(LibraryTest, SearchesHeaderFieldsWithoutUnpackingAndStopsWhenAsked) {
  const Shelf s = MakeShelf(*this, [&](const std::string& n, const std::string& b) { return Put(n, b); });
  std::string error;
  const auto matcher = TextMatcher::Make("FIRST", MatchOptions{true, false, false}, error);
  SearchRequest request;
  request.matcher = matcher.get();
  request.scope = SearchScope::kFields;
  // BADCRC.VLM stands second on purpose: unpacking its entry would leave a failure, so an empty
  // list there shows that the header was enough.
  request.paths = {s.good, s.badCrc, s.good, s.good};
  int delivered = 0;
  SearchArchives(request, [&](ArchiveResult& r) {
    ++delivered;
    if (r.index == 0) {
      EXPECT_EQ(r.hits.size(), 1u);
      EXPECT_EQ(r.hits[0].member, "A.PAS");
      EXPECT_EQ(r.hits[0].line, 0);
    }
    EXPECT_TRUE(r.failures.empty());  // nothing was unpacked
    // True for index 0 and false for index 1, so the two archives after it are never delivered.
    return r.index < 1;
  });
  EXPECT_EQ(delivered, 2);
}

TEST(EntryOrder, SortsByTheSettingsListOrderKeepingArchiveOrderForEqualKeys) {
  auto entry = [](const char* subject, const char* author, std::uint16_t date) {
    SnippetEntry e;
    e.header.subject.Set(subject);
    e.header.author.Set(author);
    e.header.fileDate = date;
    return e;
  };
  // By subject, Alpha and alpha tie and keep their archive order before beta; by author the order
  // is amy, Bob, Zed, with case ignored; by date it is 1, 2, 3. Each gives the indices 1, 2, 0.
  const std::vector<SnippetEntry> entries = {entry("beta", "Zed", 3), entry("Alpha", "amy", 1),
                                             entry("alpha", "Bob", 2)};
  // Order 0 leaves the entries as the archive has them. The result holds indices into entries,
  // which are not moved themselves.
  EXPECT_EQ(EntryOrder(entries, 0), (std::vector<std::size_t>{0, 1, 2}));
  EXPECT_EQ(EntryOrder(entries, 1), (std::vector<std::size_t>{1, 2, 0}));
  EXPECT_EQ(EntryOrder(entries, 2), (std::vector<std::size_t>{1, 2, 0}));
  EXPECT_EQ(EntryOrder(entries, 3), (std::vector<std::size_t>{1, 2, 0}));
}

}  // namespace
}  // namespace velm::browser

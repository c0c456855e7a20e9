// The reading verbs: l, t, p and x, run as the built program.
#include <sys/stat.h>

#include <string>
#include <vector>

#include "tests/tools/vlm_fixture.h"

namespace velm::testing {
namespace {

// The time the listings show as 10:30:10.
constexpr std::uint16_t kTenThirtyTen = (10 << 11) | (30 << 5) | 5;

// Text that packs well and spans several 4096-byte blocks.
std::string LongText() {
  std::string t;
  // The text comes to 26890 bytes: 27 fixed characters on each of 900 lines plus 2590 digits. That
  // is a little over six and a half blocks of 4096, so output that goes wrong at a block's edge
  // shows up. Line ends are bare LF, and tests that compare raw output rely on the text being
  // added without --text.
  for (int i = 0; i < 900; ++i) t += "procedure Line" + std::to_string(i) + "; begin end;\n";
  return t;
}

// Tests that need a sound archive call MakeLibrary; those that need damaged or odd bytes build
// them with EntryBytes, ArchiveBytes and TrailerBytes. The first way goes through the program's
// own add, the second does not depend on it.
class VlmReadTest : public VlmTest {
 protected:
  // LIB.VLM: a packed entry (BIG.TXT, first) and a stored one (SMALL.PAS).
  void MakeLibrary() {
    // Repetitive text shrinks when packed, while a single byte cannot, which is how one library
    // gets an entry of each kind. The order of the two files matters: the damage test pokes at the
    // start of the archive and expects the packed entry there.
    Write("src/big.txt", LongText());
    Write("src/small.pas", "x");
    // No --text here, so the bytes go in unconverted and the tests can compare what comes out with
    // LongText() and "x" directly.
    Add({"lib.vlm", "src/big.txt", "src/small.pas", "--category", "CRT.VLM", "--subject", "Lines",
         "--title", "MY LIBRARY"});
  }
};

TEST_F(VlmReadTest, ListsShowTheirFieldsAndTheTrailer) {
  // The second entry is given by position (member, text, category, subject) and has empty text, so
  // the listings also have to cope with an entry of size zero.
  Write("hand.vlm", ArchiveBytes({{.member = "0095.PAS", .text = "abc", .category = "CRT.VLM",
                                   .subject = "Centre a line", .key = 0xAFACF224u, .time = kTenThirtyTen,
                                   .author = "Author", .keywords = "WORD"},
                                  {"0096.PAS", "", "CRT.VLM", "Empty"}},
                                 "CRT ROUTINES"));
  // 100.0% is the ratio of a stored entry: "abc" takes 3 bytes packed and 3 unpacked. The date is
  // not set in this test; it is the one the fixture gives its entries.
  const std::string common[] = {"0095.PAS", "0096.PAS", "1996-11-05", "Centre a line", "100.0%",
                                "Title: CRT ROUTINES", "Count: 2"};
  const RunResult l = Run({"l", "hand.vlm"});
  ASSERT_EQ(l.exit, 0) << l.err;
  for (const std::string& field : common) EXPECT_NE(l.out.find(field), std::string::npos) << field << "\n" << l.out;
  // The verbose listing has every header field besides.
  const RunResult v = Run({"v", "hand.vlm"});
  ASSERT_EQ(v.exit, 0) << v.err;
  for (const std::string& field : common) EXPECT_NE(v.out.find(field), std::string::npos) << field << "\n" << v.out;
  // The time comes from kTenThirtyTen, whose low five bits hold 5: DOS times count seconds in
  // steps of two, so 5 shows as 10.
  for (const char* field : {"-vl0-", "AFACF224", "FFFFFFFF", "10:30:10", "Category   CRT.VLM", "Author     Author",
                            "Keywords   WORD", "Attributes 20h"}) {
    EXPECT_NE(v.out.find(field), std::string::npos) << field << " missing in\n" << v.out;
  }
}

// Display columns of UTF-8 text: one per character.
std::size_t Columns(const std::string& line) {
  // UTF-8 continuation bytes have the form 10xxxxxx, so masking with C0h gives 80h for them and
  // they are not counted. For C3h A9h the first byte masks to C0h and counts, the second masks to
  // 80h and does not: one column.
  std::size_t n = 0;
  for (char c : line) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

TEST_F(VlmReadTest, ShortListFitsEightyColumns) {
  const std::string subject40 = "A subject of forty characters, all used.";
  // Guards the test's own data: the cut expected below is worked out for a subject of exactly this
  // length.
  ASSERT_EQ(subject40.size(), 40u);
  const std::string longName(60, 'N');
  // The second subject is 40 bytes in code page 437 as well, but 46 in UTF-8, since each of the
  // three shade characters grows to three bytes. A listing that measured bytes would cut it at a
  // different place from the first.
  Write("hand.vlm", ArchiveBytes({{.member = "0001.PAS", .text = std::string(123456, 'x'), .subject = subject40},
                                  {.member = longName, .text = "y", .subject = "\xB0\xB1\xB2" + std::string(37, 'g')}},
                                 "HAND MADE"));
  const RunResult r = Run({"l", "hand.vlm"});
  ASSERT_EQ(r.exit, 0) << r.err;
  std::size_t start = 0;
  while (start < r.out.size()) {
    const std::size_t end = r.out.find('\n', start);
    const std::string line = r.out.substr(start, end - start);
    // The limit is 79, so a full line still leaves the last of eighty columns free.
    EXPECT_LE(Columns(line), 79u) << line;
    start = end + 1;
  }
  // The cut keeps 29 characters and puts the ellipsis in the thirtieth column.
  EXPECT_NE(r.out.find("A subject of forty characters\u2026"), std::string::npos) << r.out;
  // The 60 N's stand between two line ends with nothing else, so the entry's other fields must be
  // on a line apart.
  EXPECT_NE(r.out.find("\n" + longName + "\n"), std::string::npos) << "a long name gets its own line\n" << r.out;
  EXPECT_NE(r.out.find("  123456 "), std::string::npos) << r.out;
  // Cut by characters, not by the bytes of their UTF-8 form.
  EXPECT_NE(r.out.find("\u2591\u2592\u2593" + std::string(26, 'g') + "\u2026\n"), std::string::npos) << r.out;
}

TEST_F(VlmReadTest, ListNeverSendsControlCharactersToTheTerminal) {
  // ESC [ 2 J would clear the screen of whoever lists a hostile archive.
  Write("hand.vlm", ArchiveBytes({{.member = "A.PAS", .text = "x", .subject = "\x1b[2J\x07 bell"}}, "HAND MADE"));
  const RunResult r = Run({"l", "hand.vlm"});
  ASSERT_EQ(r.exit, 0) << r.err;
  EXPECT_EQ(r.out.find('\x1b'), std::string::npos);
  EXPECT_EQ(r.out.find('\x07'), std::string::npos);
  // The printable rest of the sequence must still be there: taking out the control bytes is enough
  // to disarm it, and the subject is not dropped as a whole.
  EXPECT_NE(r.out.find("[2J"), std::string::npos);
}

TEST_F(VlmReadTest, JsonIsWellFormedAndConvertsCodePage437) {
  // 84h is a-umlaut and E1h is sharp s in code page 437; quotes, backslashes
  // and control characters must be escaped.
  Write("hand.vlm", ArchiveBytes({{.member = "0095.PAS", .text = "abc", .category = "CRT.VLM",
                                   .subject = "\x84 \"q\" \\ \x01 \xE1", .key = 0x0000BEEFu, .time = kTenThirtyTen},
                                  {.member = "0096.PAS", .text = "defg", .subject = "two"}},
                                 "T\x84TLE"));
  const RunResult r = Run({"l", "--json", "hand.vlm"});
  ASSERT_EQ(r.exit, 0) << r.err;
  Json doc;
  // Parsing is itself a check: a raw control character or an unescaped quote in the subject would
  // make the document invalid.
  ASSERT_TRUE(Json::Parse(r.out, doc)) << r.out;
  const Json& archive = doc["archives"][0];
  EXPECT_EQ(archive["archive"].text, "hand.vlm");
  ASSERT_EQ(archive["entries"].items.size(), 2u);
  const Json& first = archive["entries"][0];
  EXPECT_EQ(first["member"].text, "0095.PAS");
  // After parsing, 01h is back as the same character, so it was escaped and not removed. The two
  // code page 437 letters arrive as two-byte UTF-8 characters.
  EXPECT_EQ(first["subject"].text, "\xC3\xA4 \"q\" \\ \x01 \xC3\x9F");
  // The key is a string of eight hex digits with its leading zeros, not a JSON number.
  EXPECT_EQ(first["key"].text, "0000BEEF");
  EXPECT_EQ(first["method"].text, "-vl0-");
  // Sizes are JSON numbers. They are equal because this entry is stored, as its method -vl0- says.
  EXPECT_EQ(first["packed"].number, 3);
  EXPECT_EQ(first["unpacked"].number, 3);
  EXPECT_EQ(first["date"].text, "1996-11-05");
  EXPECT_EQ(first["time"].text, "10:30:10");
  EXPECT_EQ(archive["entries"][1]["unpacked"].number, 4);
  EXPECT_EQ(archive["trailer"]["title"].text, "T\xC3\xA4TLE");
  EXPECT_EQ(archive["trailer"]["count"].number, 2);
  EXPECT_EQ(Run({"v", "--json", "hand.vlm"}).out, r.out) << "v --json is the same document";
}

TEST_F(VlmReadTest, ListReportsAMissingTrailerAndUnreadableArchives) {
  // The zero byte ends the entries, and the file stops right there. Its one entry is whole, so the
  // archive can be listed, but the exit code still tells that the trailer is lacking.
  std::string noTrailer = EntryBytes({"A.PAS", "x"}) + '\0';
  Write("notrailer.vlm", noTrailer);
  Write("text.vlm", "just some text, no archive at all\n");
  RunResult r = Run({"l", "--json", "notrailer.vlm"});
  ASSERT_EQ(r.exit, 4) << r.err;
  Json doc;
  ASSERT_TRUE(Json::Parse(r.out, doc)) << r.out;
  // A missing trailer is null, not an object with empty fields, so it can be told from a trailer
  // with an empty title.
  EXPECT_EQ(doc["archives"][0]["trailer"].kind, Json::kNull);

  // One run over two unusable files: the first must not keep the second from being reported. A
  // missing file alone gives 3; here the result is 4.
  r = Run({"l", "missing.vlm", "text.vlm"});
  EXPECT_EQ(r.exit, 4);
  EXPECT_NE(r.err.find("vlm: missing.vlm: File not found"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("vlm: text.vlm: not a snippet archive"), std::string::npos) << r.err;

  // In JSON an archive that cannot be read is a record with its error, in
  // its place among the others.
  const Json partial = ListJson({"missing.vlm", "notrailer.vlm", "text.vlm"}, 4);
  ASSERT_EQ(partial["archives"].items.size(), 3u);
  EXPECT_EQ(partial["archives"][0]["archive"].text, "missing.vlm");
  EXPECT_EQ(partial["archives"][0]["error"].text, "File not found");
  // A failed archive still has an entries array, just an empty one, so a reader of the JSON can
  // loop over it without a special case.
  EXPECT_EQ(partial["archives"][0]["entries"].kind, Json::kArray);
  EXPECT_EQ(partial["archives"][0]["entries"].items.size(), 0u);
  EXPECT_EQ(partial["archives"][1]["archive"].text, "notrailer.vlm");
  // A missing trailer does not count as an error of the record: its entries are there, and only
  // the null trailer and the exit code 4 show it.
  EXPECT_EQ(partial["archives"][1]["error"].kind, Json::kNull);
  EXPECT_EQ(partial["archives"][1]["entries"].items.size(), 1u);
  EXPECT_EQ(partial["archives"][2]["error"].text, "not a snippet archive");
}

TEST_F(VlmReadTest, ReadingVerbsReadThePayloadOfAnUpdateProgram) {
  MakeLibrary();
  const std::string updater = std::string(std::getenv("VELM_BIN_DIR")) + "/velmupd";
  // A real update program, and the smallest images of each kind.
  Write("elf", ElfImage());
  Write("mz", MzImage());
  Write("pe", PeImage());
  // The same checks run on four kinds of program because the payload has to be found behind
  // different executable formats.
  for (const std::string& program : {updater, Path("elf").string(), Path("mz").string(), Path("pe").string()}) {
    // From the second pass on, upd is already there from the pass before, hence -f.
    const RunResult b = Run({"bundle", "-f", program, "lib.vlm", "upd"});
    ASSERT_EQ(b.exit, 0) << program << ": " << b.err;
    // The payload is the tail of the bundle, so its offset is the whole size less the archive's: a
    // bundle of 8000 bytes with an archive of 3000 has it at 5000. Worked out this way, the number
    // does not depend on how the program part is laid out.
    const std::size_t offset = Read("upd").size() - Read("lib.vlm").size();
    const Json doc = ListJson({"upd"});
    EXPECT_EQ(doc["archives"][0]["payloadOffset"].number, static_cast<double>(offset)) << program;
    EXPECT_EQ(doc["archives"][0]["entries"].items.size(), 2u) << program;
    EXPECT_EQ(doc["archives"][0]["trailer"]["title"].text, "MY LIBRARY") << program;
    RunResult r = Run({"l", "upd"});
    EXPECT_NE(r.out.find("the payload of an update program, from offset " + std::to_string(offset)),
              std::string::npos) << r.out;
    r = Run({"t", "upd"});
    EXPECT_EQ(r.exit, 0) << program << ": " << r.out;
    r = Run({"p", "upd", "SMALL.PAS"});
    // Naming one member gives its bytes without a heading, so the output can be compared whole.
    EXPECT_EQ(r.out, "x") << program;
    // The files extracted in the first pass are still in out during the later ones; without -f, x
    // would refuse to replace them.
    r = Run({"x", "upd", "-C", "out", "-f"});
    EXPECT_EQ(r.exit, 0) << r.err;
    EXPECT_TRUE(Read("out/BIG.TXT") == LongText()) << program;
  }

  // A program without a payload says so, in JSON as a record.
  for (const std::string& program : {updater, Path("elf").string(), Path("pe").string()}) {
    const RunResult r = Run({"t", program});
    // The exit code is the same as for a file that is no archive at all; only the message tells
    // the two apart.
    EXPECT_EQ(r.exit, 4) << program;
    EXPECT_NE(r.err.find("an update program without a payload"), std::string::npos) << r.err;
    const Json doc = ListJson({program}, 4);
    EXPECT_NE(doc["archives"][0]["error"].text.find("without a payload"), std::string::npos) << program;
  }
}

TEST_F(VlmReadTest, TestPassesAGoodArchive) {
  MakeLibrary();
  const RunResult r = Run({"t", "lib.vlm"});
  EXPECT_EQ(r.exit, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("2 entries tested, all good"), std::string::npos) << r.out;
}

TEST_F(VlmReadTest, TestReportsDamagedDataByMember) {
  MakeLibrary();
  std::string bytes = Read("lib.vlm");
  // The seven bytes at the start hold the method at offset 2. If the fixture's order or the
  // packing changed, the byte altered below would belong to something else, so the test stops
  // here.
  ASSERT_EQ(bytes.substr(2, 5), "-vl1-");  // BIG.TXT comes first and is packed
  // An entry's data begin after the fixed header bytes and the member name, whose length varies.
  const std::size_t data = archive::kHdrOverhead + std::string("BIG.TXT").size();
  // XOR with a value other than zero changes the byte whatever it was, so the damage cannot turn
  // out to be none.
  bytes[data + 100] = static_cast<char>(bytes[data + 100] ^ 0x5A);
  Write("lib.vlm", bytes);
  const RunResult r = Run({"t", "lib.vlm"});
  // For t, a bad entry is a finding and gives 1, while x and p give 4 for the same damage because
  // they could not deliver the member.
  EXPECT_EQ(r.exit, 1);
  EXPECT_NE(r.out.find("lib.vlm: BIG.TXT: Bad CRC, file is probably corrupted"), std::string::npos) << r.out;
  // The count of 2 shows that the entry after the bad one was tested too.
  EXPECT_NE(r.out.find("2 entries tested, 1 bad"), std::string::npos) << r.out;
}

TEST_F(VlmReadTest, TestGoesOnAfterABadHeaderSumAndStopsAtABrokenHeader) {
  std::string bytes = ArchiveBytes({{"0001.PAS", "one"}, {"0002.PAS", "two"}, {"0003.PAS", "three"}}, "HAND MADE");
  // Only a byte of the subject changes. The sizes in the header still hold, so the next entry can
  // be found and the test goes on: 3 tested, 1 bad.
  bytes[archive::kHdrSubject + 3] ^= 1;  // in the first header: its sum no longer matches
  Write("sum.vlm", bytes);
  RunResult r = Run({"t", "sum.vlm"});
  EXPECT_EQ(r.exit, 1);
  EXPECT_NE(r.out.find("sum.vlm: 0001.PAS: Bad archive file format"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("3 entries tested, 1 bad"), std::string::npos) << r.out;

  bytes = ArchiveBytes({{"0001.PAS", "one"}, {"0002.PAS", "two"}}, "HAND MADE");
  // The first entry built alone has the same size as inside the archive, and the archive starts
  // with it, so this is the offset of the second header.
  const std::size_t second = EntryBytes({"0001.PAS", "one"}).size();
  // With its method spoiled this is not recognised as a header, and there is nothing to tell where
  // another entry would begin. The test has to stop here, unlike after a bad sum.
  bytes[second + archive::kHdrMethod] = 'X';  // no header at all any more
  Write("broken.vlm", bytes);
  r = Run({"t", "broken.vlm"});
  EXPECT_EQ(r.exit, 1);
  EXPECT_NE(r.out.find("offset " + std::to_string(second) + ": Bad archive file format"), std::string::npos)
      << r.out;
  // The broken header is not counted as an entry: the sum speaks of 1 tested and all good, and
  // only the exit code and the words after it tell of the fault.
  EXPECT_NE(r.out.find("1 entry tested, all good; the entries break off at offset " + std::to_string(second)),
            std::string::npos)
      << r.out;
}

// The end of the entries and the trailer are reported apart from the
// entries: a file cut short is not "2 entries tested, 2 bad".
TEST_F(VlmReadTest, TestReportsTheEndAndTheTrailerApartFromTheEntries) {
  // The entries are kept apart as well as in a whole archive, so that the cases can cut the file
  // at a known place and expect its exact offset.
  const std::string one = EntryBytes({"0001.PAS", "one"});
  const std::string two = EntryBytes({"0002.PAS", "two"});
  const std::string good = ArchiveBytes({{"0001.PAS", "one"}, {"0002.PAS", "two"}}, "HAND MADE");
  std::string noMarker = good;
  // The search runs from the end so that it hits the trailer's marker. One letter in another case
  // is enough for it not to be recognised.
  noMarker[noMarker.rfind("TAMBEX")] = 't';
  struct Case {
    std::string name, bytes;
    int exit;
    std::vector<std::string> lines;
  } cases[] = {
      {"good", good, 0, {"2 entries tested, all good\n"}},
      {"cut", one + two.substr(0, 50), 1,
       {"offset " + std::to_string(one.size()) + ": ", "trailer: missing\n",
        "1 entry tested, all good; the entries break off at offset " + std::to_string(one.size()) +
            "; no trailer\n"}},
      {"unfinished", one + two + '\0', 1,
       {"trailer: missing (the file ends after its entries)\n", "2 entries tested, all good; no trailer\n"}},
      {"nomarker", noMarker, 1,
       {"trailer: damaged (it has no archive marker)\n", "2 entries tested, all good; damaged trailer\n"}},
      {"stray", good + "junk", 1,
       {"trailer: damaged (133 bytes follow the entries; a trailer has 129)\n",
        "2 entries tested, all good; damaged trailer\n"}},
  };
  // In the stray case the 133 bytes are the trailer's 129 and the 4 of "junk". In the cut case the
  // 50 bytes left of the second entry do not count as an entry tested.
  for (const Case& c : cases) {
    Write(c.name + ".vlm", c.bytes);
    const RunResult r = Run({"t", c.name + ".vlm"});
    EXPECT_EQ(r.exit, c.exit) << c.name << "\n" << r.out;
    for (const std::string& line : c.lines) {
      EXPECT_NE(r.out.find(c.name + ".vlm: " + line), std::string::npos) << c.name << ": " << line << "\n" << r.out;
    }
    // Quiet: the faults only.
    const RunResult q = Run({"tq", c.name + ".vlm"});
    // Quiet changes what is printed, not the verdict.
    EXPECT_EQ(q.exit, c.exit);
    EXPECT_EQ(q.out.find("tested"), std::string::npos) << q.out;
    // Quiet output is empty exactly when the archive is good, so a script may go by either the
    // output or the exit code.
    EXPECT_EQ(q.out.empty(), c.exit == 0) << c.name << "\n" << q.out;
  }
}

TEST_F(VlmReadTest, PrintWritesTheUnpackedBytesInTheOrderNamed) {
  MakeLibrary();
  RunResult r = Run({"p", "lib.vlm", "BIG.TXT"});
  ASSERT_EQ(r.exit, 0) << r.err;
  EXPECT_TRUE(r.out == LongText());
  // More than one member: a heading line each, on a line of its own.
  r = Run({"p", "lib.vlm", "small.pas", "BIG.TXT"});
  ASSERT_EQ(r.exit, 0) << r.err;
  // SMALL.PAS does not end in a line end, so one is added before the next heading. The names match
  // without regard to case, and the heading shows the name as stored.
  EXPECT_TRUE(r.out == "==> SMALL.PAS <==\nx\n==> BIG.TXT <==\n" + LongText());
  r = Run({"p", "lib.vlm"});
  ASSERT_EQ(r.exit, 0) << r.err;
  // BIG.TXT ends with a line end of its own, so no second one is added, and nothing is added after
  // the last member either.
  EXPECT_TRUE(r.out == "==> BIG.TXT <==\n" + LongText() + "==> SMALL.PAS <==\nx") << "every member, in archive order";
  r = Run({"pq", "lib.vlm", "small.pas", "BIG.TXT"});
  // Without headings the members follow each other byte for byte, with no line end put between
  // them.
  EXPECT_TRUE(r.out == "x" + LongText()) << "quiet: no headings";
  r = Run({"p", "lib.vlm", "*.PAS"});
  // What counts is how many members match, not how the operand is written: a wildcard that finds
  // one member prints like a plain name.
  EXPECT_EQ(r.out, "x") << "one member matched: no heading";

  r = Run({"p", "lib.vlm", "NOPE.PAS"});
  // A member that is not there gives the same code as a file that is not there.
  EXPECT_EQ(r.exit, 3);
  EXPECT_NE(r.err.find("vlm: lib.vlm: no member NOPE.PAS in the archive"), std::string::npos) << r.err;
}

// What `a --text` stores, `p --text` gives back: LF line ends, nothing
// from the 1Ah on. Lines run across the 4096-byte blocks of the unpacker.
TEST_F(VlmReadTest, PrintTextRoundTrip) {
  struct Case {
    std::string input, printed;
  } cases[] = {
      {"program P;\nbegin\nend.\n", "program P;\nbegin\nend.\n"},
      {LongText(), LongText()},
      {"no line end at the end", "no line end at the end"},
      {"", ""},
      {"dos\r\nlines\r\n", "dos\nlines\n"},
      {"a lone\rcarriage return", "a lone\rcarriage return"},
      {"ends here\x1a and not this", "ends here"},
  };
  int n = 0;
  for (const Case& c : cases) {
    // The members are named 1.PAS, 2.PAS and so on in case order. The raw check after the loop
    // relies on 1.PAS being the first case.
    const std::string member = std::to_string(++n) + ".PAS";
    Write("src/" + member, c.input);
    Add({"lib.vlm", "src/" + member, "--text"});
    const RunResult r = Run({"p", "--text", "lib.vlm", member});
    ASSERT_EQ(r.exit, 0) << r.err;
    // The comparison is on the whole text; only the first 80 characters go into the message, as
    // LongText() would flood it.
    EXPECT_TRUE(r.out == c.printed) << member << ": " << r.out.substr(0, 80);
  }
  // Without --text the stored snippet text comes out as it is.
  EXPECT_EQ(Run({"p", "lib.vlm", "1.PAS"}).out, "program P;\r\nbegin\r\nend.\r\n\x1a");
}

// The text modes speak UTF-8 on the host side and store code page 437 with
// CR LF; the raw modes give the stored bytes exactly.
TEST_F(VlmReadTest, TextModesAreUtf8BothWays) {
  // The first line ends in CR LF and the second in LF. Both are stored with CR LF and both come
  // back with LF, so the text read back differs from the input in that one CR.
  const std::string utf8 = "{ \xE2\x94\x8C\xE2\x94\x80\xE2\x94\x90 }\r\ncaf\xC3\xA9 \xC2\xBD \xC3\x9F\n";
  const std::string stored = "{ \xDA\xC4\xBF }\r\ncaf\x82 \xAB \xE1\r\n\x1a";
  const std::string back = "{ \xE2\x94\x8C\xE2\x94\x80\xE2\x94\x90 }\ncaf\xC3\xA9 \xC2\xBD \xC3\x9F\n";
  // Characters of two and three bytes across the 64 KiB blocks a file is read in.
  std::string wide;
  while (wide.size() < 200000) wide += "\xE2\x94\x80" "caf\xC3\xA9\n";
  // A byte order mark is dropped.
  Write("src/box.pas", utf8);
  // The repeated piece is 9 bytes long. The first 64 KiB end at 65536 = 7281 * 9 + 7, which is
  // between the C3h and the A9h of the accented letter, so a converter that does not carry half a
  // character over to the next block fails here.
  Write("src/wide.pas", wide);
  // The literal is in two parts because a hex escape takes in every hex digit that follows it, and
  // the b of "begin" is one.
  Write("src/bom.pas", "\xEF\xBB\xBF" "begin\n");
  RunResult r = Run({"a", "lib.vlm", "src/box.pas", "src/wide.pas", "src/bom.pas", "--text"});
  ASSERT_EQ(r.exit, 0) << r.err;
  // Good UTF-8 text gives no warning, with or without a byte order mark.
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(Run({"p", "lib.vlm", "BOX.PAS"}).out == stored);
  EXPECT_TRUE(Run({"p", "lib.vlm", "BOM.PAS"}).out == "begin\r\n\x1a");
  EXPECT_TRUE(Run({"p", "--text", "lib.vlm", "BOX.PAS"}).out == back);
  EXPECT_TRUE(Run({"p", "--text", "lib.vlm", "WIDE.PAS"}).out == wide);
  r = Run({"x", "--text", "lib.vlm", "-C", "text"});
  ASSERT_EQ(r.exit, 0) << r.err;
  EXPECT_TRUE(Read("text/BOX.PAS") == back);
  EXPECT_TRUE(Read("text/WIDE.PAS") == wide);
  r = Run({"x", "lib.vlm", "-C", "raw"});
  ASSERT_EQ(r.exit, 0) << r.err;
  EXPECT_TRUE(Read("raw/BOX.PAS") == stored);

  // x --text stops at the 1Ah, whatever follows it in the entry.
  Write("hand.vlm", ArchiveBytes({{"TAIL.PAS", "a\r\nb\x1a\x82 junk\r\n"}}, "HAND MADE"));
  ASSERT_EQ(Run({"x", "--text", "hand.vlm", "-C", "tail"}).exit, 0);
  // The CR LF before the 1Ah became LF, and no line end was added after the b.
  EXPECT_EQ(Read("tail/TAIL.PAS"), "a\nb");

  // A character code page 437 lacks stops the add, naming file, line and
  // character; the archive is left as it was.
  const std::string before = Read("lib.vlm");
  Write("src/euro.pas", "ok\nprice: 5 \xE2\x82\xAC\n");
  r = Run({"a", "lib.vlm", "src/euro.pas", "--text"});
  EXPECT_EQ(r.exit, 5);
  EXPECT_NE(r.err.find("vlm: src/euro.pas: line 2: the character '\xE2\x82\xAC' (U+20AC) has no place in code "
                       "page 437"),
            std::string::npos)
      << r.err;
  EXPECT_TRUE(Read("lib.vlm") == before);
  EXPECT_FALSE(Run({"a", "new.vlm", "src/euro.pas", "--text"}).exit == 0);
  // When the archive did not exist before, a refused add must not leave an empty or partial one.
  EXPECT_FALSE(Exists("new.vlm"));

  // A file that is not UTF-8 is taken as code page 437 bytes, with a warning.
  struct Case {
    std::string input, stored;
  } legacy[] = {
      {"caf\x82 \xDA\xC4\xBF\r\n", "caf\x82 \xDA\xC4\xBF\r\n\x1a"},
      {"line 1\nends inside a character \xC3", "line 1\r\nends inside a character \xC3\x1a"},
  };
  int n = 0;
  for (const Case& c : legacy) {
    const std::string member = "OLD" + std::to_string(++n) + ".PAS";
    Write("src/" + member, c.input);
    r = Run({"a", "lib.vlm", "src/" + member, "--text"});
    EXPECT_EQ(r.exit, 0) << r.err;
    EXPECT_NE(r.err.find("vlm: warning: src/" + member + ": not UTF-8 text (line " + std::to_string(n) + ")"),
              std::string::npos)
        << r.err;
    // The lone C3h at the end of the second input is kept as a code page 437 byte, and the 1Ah
    // follows it directly with no line end put in between.
    EXPECT_TRUE(Run({"p", "lib.vlm", member}).out == c.stored) << member;
  }
}

TEST_F(VlmReadTest, ExtractWritesFilesIntoTheDirectoryWithTheirDates) {
  MakeLibrary();
  fs::create_directories(Path("out"));
  RunResult r = Run({"x", "lib.vlm", "-C", "out"});
  ASSERT_EQ(r.exit, 0) << r.err;
  EXPECT_TRUE(Read("out/BIG.TXT") == LongText());
  EXPECT_EQ(Read("out/SMALL.PAS"), "x");

  Write("hand.vlm", ArchiveBytes({{"0095.PAS", "abc"}}, "HAND MADE"));
  fs::create_directories(Path("dated"));
  r = Run({"x", "hand.vlm", "-C", "dated", "0095.PAS"});
  ASSERT_EQ(r.exit, 0) << r.err;
  struct stat st {};
  ASSERT_EQ(::stat(Path("dated/0095.PAS").c_str(), &st), 0);
  struct tm local {};
  const time_t mtime = st.st_mtime;
  // Local time is used because a DOS date carries no time zone: the file should show the date in
  // the header wherever the test runs.
  localtime_r(&mtime, &local);
  EXPECT_EQ(local.tm_year + 1900, 1996);
  EXPECT_EQ(local.tm_mon + 1, 11);
  EXPECT_EQ(local.tm_mday, 5);
}

TEST_F(VlmReadTest, ExtractKeepsEveryMemberNameInsideTheDirectory) {
  // Four of the names have a usable last part and are written under it. The last three, "..", the
  // one with a control character and the bare drive, have none and are refused. "A\x01" is split
  // from "B" because B would otherwise be read as part of the hex escape.
  Write("evil.vlm", ArchiveBytes({{"..\\..\\EVIL", "1"},
                                  {"/TMP/ABS", "2"},
                                  {"C:\\DRIVE", "3"},
                                  {"SUB/DIR.TXT", "4"},
                                  {"..", "5"},
                                  {"A\x01" "B", "6"},
                                  {"C:", "7"}}, "HAND MADE"));
  // The output directory lies two levels below a on purpose: ..\..\EVIL taken literally would land
  // in a, where the walk below would find it.
  fs::create_directories(Path("a/b/out"));
  const RunResult r = Run({"x", "evil.vlm", "-C", "a/b/out"});
  EXPECT_EQ(r.exit, 5) << "three members cannot be extracted safely";
  std::vector<std::string> made;
  for (const auto& e : fs::recursive_directory_iterator(Path("a"))) {
    made.push_back(fs::relative(e.path(), Path("a")).string());
  }
  // A directory walk has no fixed order, so the names are sorted before they are compared with the
  // list.
  std::sort(made.begin(), made.end());
  EXPECT_EQ(made, (std::vector<std::string>{"b", "b/out", "b/out/ABS", "b/out/DIR.TXT", "b/out/DRIVE",
                                            "b/out/EVIL"}));
  EXPECT_EQ(Read("a/b/out/EVIL"), "1");
  EXPECT_EQ(Read("a/b/out/DIR.TXT"), "4");
  EXPECT_FALSE(Exists("EVIL"));
  EXPECT_NE(r.err.find("..: unsafe member name, not extracted"), std::string::npos) << r.err;
}

TEST_F(VlmReadTest, ExtractMakesTheDirectoryAndLeavesNoneForNothing) {
  MakeLibrary();
  RunResult r = Run({"x", "lib.vlm", "-C", "new/deeper"});
  ASSERT_EQ(r.exit, 0) << r.err;
  EXPECT_EQ(Read("new/deeper/SMALL.PAS"), "x");
  // Nothing to extract: the directories made for it go again.
  r = Run({"x", "missing.vlm", "-C", "made/for/nothing"});
  EXPECT_EQ(r.exit, 3);
  EXPECT_FALSE(Exists("made"));
  // Here the archive is good and only the member is missing, so the outcome is known later than
  // with a missing archive. The directories must go in this case too.
  r = Run({"x", "lib.vlm", "NOPE.PAS", "-C", "made/for/nothing"});
  EXPECT_EQ(r.exit, 3);
  EXPECT_FALSE(Exists("made"));
}

// The host's words for a directory where a file belongs and a file where a
// directory belongs, whatever the verb.
TEST_F(VlmReadTest, ErrorsSayIsADirectoryAndNotADirectory) {
  MakeLibrary();
  fs::create_directories(Path("dir"));
  Write("file", "plain");
  // The bundle cases need a program that would be accepted, so that the error comes from the
  // operand under test.
  Write("elf", ElfImage());
  struct Case {
    std::vector<std::string> args;
    std::string message;
    int exit;  // a directory where a file is needed: refused; below a file: not found
  } cases[] = {
      {{"l", "dir"}, "vlm: dir: Is a directory", 5},
      {{"l", "--json", "dir"}, "vlm: dir: Is a directory", 5},
      {{"v", "file/lib.vlm"}, "vlm: file/lib.vlm: Not a directory", 3},
      {{"t", "dir"}, "vlm: dir: Is a directory", 5},
      {{"p", "dir"}, "vlm: dir: Is a directory", 5},
      {{"x", "dir"}, "vlm: dir: Is a directory", 5},
      {{"x", "lib.vlm", "-C", "file"}, "vlm: file: Not a directory", 5},
      {{"x", "lib.vlm", "-C", "file/sub"}, "vlm: file/sub: the directory cannot be made: Not a directory", 5},
      {{"a", "lib.vlm", "dir"}, "vlm: dir: Is a directory", 5},
      {{"a", "file/new.vlm", "src/small.pas"}, "vlm: file/new.vlm: Not a directory", 3},
      {{"a", "dir", "src/small.pas"}, "vlm: dir: Is a directory", 5},
      {{"d", "dir", "X.PAS"}, "vlm: dir: Is a directory", 5},
      {{"bundle", "dir", "lib.vlm", "out"}, "vlm: dir: Is a directory", 5},
      {{"bundle", "elf", "dir", "out"}, "vlm: dir: Is a directory", 5},
      {{"bundle", "elf", "lib.vlm", "dir"}, "vlm: dir: Is a directory", 5},
      {{"bundle", "elf", "lib.vlm", "file/out"}, "vlm: file/out: Not a directory", 5},
  };
  for (const Case& c : cases) {
    const RunResult r = Run(c.args);
    // The code follows from the kind of fault and not only from the words: "Not a directory" is 3
    // where a path leads through a plain file to an archive, but 5 where something was to be
    // written there.
    EXPECT_EQ(r.exit, c.exit) << c.args[0] << " " << c.args[1];
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.message << "\n" << r.err;
  }
  // None of the refused commands may have touched the things they ran into.
  EXPECT_EQ(Read("file"), "plain");
  EXPECT_TRUE(fs::is_empty(Path("dir")));
}

TEST_F(VlmReadTest, ExtractReplacesAFileOnlyWithForce) {
  Write("hand.vlm", ArchiveBytes({{"0001.PAS", "new"}}, "HAND MADE"));
  Write("out/0001.PAS", "old");
  RunResult r = Run({"x", "hand.vlm", "-C", "out"});
  EXPECT_EQ(r.exit, 5);
  EXPECT_EQ(Read("out/0001.PAS"), "old");
  EXPECT_NE(r.err.find("0001.PAS: file already exists"), std::string::npos) << r.err;
  r = Run({"x", "hand.vlm", "-C", "out", "-f"});
  EXPECT_EQ(r.exit, 0) << r.err;
  EXPECT_EQ(Read("out/0001.PAS"), "new");
}

TEST_F(VlmReadTest, ExtractNeverWritesThroughALink) {
  Write("hand.vlm", ArchiveBytes({{"0001.PAS", "new"}, {"0002.PAS", "two"}}, "HAND MADE"));
  Write("precious.txt", "precious");
  fs::create_directories(Path("out"));
  fs::create_symlink(Path("precious.txt"), Path("out/0001.PAS"));
  // A link to nothing is a case of its own: a check that follows links finds no file there, and
  // creating one through the link would make nowhere.txt.
  fs::create_symlink(Path("nowhere.txt"), Path("out/0002.PAS"));  // dangling
  RunResult r = Run({"x", "hand.vlm", "-C", "out"});
  EXPECT_EQ(r.exit, 5);
  EXPECT_EQ(Read("precious.txt"), "precious");
  EXPECT_FALSE(Exists("nowhere.txt"));

  r = Run({"x", "hand.vlm", "-C", "out", "-f"});
  EXPECT_EQ(r.exit, 0) << r.err;
  EXPECT_EQ(Read("precious.txt"), "precious");
  EXPECT_FALSE(Exists("nowhere.txt"));
  // With -f the link itself is replaced by a plain file, which is why its old target keeps its
  // content.
  EXPECT_FALSE(fs::is_symlink(Path("out/0001.PAS")));
  EXPECT_EQ(Read("out/0001.PAS"), "new");
  EXPECT_EQ(Read("out/0002.PAS"), "two");
}

TEST_F(VlmReadTest, ExtractLeavesNoFileForADamagedEntry) {
  std::string bytes = ArchiveBytes({{"0001.PAS", "some data"}}, "HAND MADE");
  // Past the header bytes and the 8 characters of the name, this is the third byte of the data:
  // the m of "some" becomes M.
  bytes[archive::kHdrOverhead + 8 + 2] ^= 0x20;  // stored data no longer matches its CRC
  Write("bad.vlm", bytes);
  fs::create_directories(Path("out"));
  const RunResult r = Run({"x", "bad.vlm", "-C", "out"});
  // The CRC is known to be wrong only once the data have been read to the end, so whatever was
  // written up to then must be gone again.
  EXPECT_EQ(r.exit, 4);
  EXPECT_FALSE(Exists("out/0001.PAS"));
  EXPECT_NE(r.err.find("0001.PAS: Bad CRC, file is probably corrupted"), std::string::npos) << r.err;
}

// A real packed stream shifted by two bytes decodes to garbage whose last
// match runs 17 bytes past the declared 2202: standard output gets exactly
// the declared size, and the next member follows right after it.
TEST_F(VlmReadTest, PrintOfADamagedStreamStopsAtTheDeclaredSize) {
  const std::string pascal = ReadBytes(VELM_SOURCE_DIR "/tests/archive/golden/lzhuf_pascal.pas");
  const std::string packed = ReadBytes(VELM_SOURCE_DIR "/tests/archive/golden/lzhuf_pascal.packed");
  ASSERT_EQ(pascal.size(), 2202u);
  // The text supplies the unpacked size and the CRC the entry declares, while the packed bytes,
  // short of their first two, are what the unpacker really gets.
  SnippetSpec shifted{.member = "SHIFTED.PAS", .text = pascal, .method = '1', .packed = packed.substr(2)};
  // The archive is put together piece by piece: two entries, the zero byte that ends them and a
  // trailer that counts 2.
  Write("bad.vlm", EntryBytes(shifted) + EntryBytes({"NEXT.PAS", "next member"}) + '\0' +
                       TrailerBytes("T", 2));
  const RunResult r = Run({"pq", "bad.vlm", "SHIFTED.PAS", "NEXT.PAS"});
  EXPECT_EQ(r.exit, 4);
  EXPECT_NE(r.err.find("SHIFTED.PAS: Bad CRC, file is probably corrupted"), std::string::npos) << r.err;
  // 2202 and 11 bytes make 2213. What the garbage looks like is not checked, only its length. This
  // has to hold before the substr below, which throws if its start lies past the end.
  ASSERT_EQ(r.out.size(), pascal.size() + std::string("next member").size());
  EXPECT_EQ(r.out.substr(pascal.size()), "next member");
}

TEST_F(VlmReadTest, ReadingVerbsLeaveTheArchiveUntouched) {
  MakeLibrary();
  fs::create_directories(Path("out"));
  const std::string before = Read("lib.vlm");
  // The time is compared besides the bytes because a rewrite with the same content would leave the
  // bytes equal but move the time.
  const auto stamp = fs::last_write_time(Path("lib.vlm"));
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"l", "lib.vlm"}, {"l", "--json", "lib.vlm"}, {"v", "lib.vlm"}, {"t", "lib.vlm"},
        {"p", "lib.vlm", "BIG.TXT"}, {"p", "--text", "lib.vlm"}, {"x", "lib.vlm", "-C", "out", "-f"}}) {
    const RunResult r = Run(args);
    EXPECT_EQ(r.exit, 0) << args[0] << ": " << r.err;
    EXPECT_TRUE(Read("lib.vlm") == before) << args[0];
    EXPECT_EQ(fs::last_write_time(Path("lib.vlm")), stamp) << args[0];
  }

  // An archive whose rewrite was interrupted is only under NAME.)1(; a
  // reader says so and leaves it there (the rewrite may still be running).
  fs::rename(Path("lib.vlm"), Path("lib.)1("));
  const RunResult r = Run({"l", "lib.vlm"});
  EXPECT_EQ(r.exit, 3);
  EXPECT_NE(r.err.find("File not found (an interrupted rewrite left lib.)1("), std::string::npos) << r.err;
  // The reader must neither rename the file back nor remove it.
  EXPECT_TRUE(Exists("lib.)1("));
  EXPECT_FALSE(Exists("lib.vlm"));
}

}  // namespace
}  // namespace velm::testing

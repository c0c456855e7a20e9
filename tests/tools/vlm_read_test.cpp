// The reading verbs: l, t, p and x, run as the built program.
#include <sys/stat.h>

#include <string>
#include <vector>

#include "tests/tools/vlm_fixture.h"

namespace velm::testing {
namespace {

// Text that packs well and spans several 4096-byte blocks.
std::string LongText() {
  std::string t;
  for (int i = 0; i < 900; ++i) t += "procedure Line" + std::to_string(i) + "; begin end;\n";
  return t;
}

class VlmReadTest : public VlmTest {
 protected:
  // LIB.VLM: a packed entry (BIG.TXT, first) and a stored one (SMALL.PAS).
  void MakeLibrary() {
    Write("src/big.txt", LongText());
    Write("src/small.pas", "x");
    Add({"lib.vlm", "src/big.txt", "src/small.pas", "--category", "CRT.VLM", "--subject", "Lines",
         "--title", "MY LIBRARY"});
  }
};

TEST_F(VlmReadTest, ListShowsEveryFieldAndTheTrailer) {
  Write("hand.vlm", ArchiveBytes({{"0095.PAS", "abc", "Centre a line", "CRT.VLM", 0xAFACF224u},
                                  {"0096.PAS", "", "Empty", "CRT.VLM"}},
                                 "CRT ROUTINES"));
  const RunResult r = Run({"l", "hand.vlm"});
  ASSERT_EQ(r.exit, 0) << r.err;
  for (const char* field : {"0095.PAS", "0096.PAS", "-vl0-", "AFACF224", "FFFFFFFF", "1996-11-05", "10:30:10",
                            "CRT.VLM", "Centre a line", "100.0%", "Title: CRT ROUTINES", "Count: 2"}) {
    EXPECT_NE(r.out.find(field), std::string::npos) << field << " missing in\n" << r.out;
  }
}

TEST_F(VlmReadTest, ListNeverSendsControlCharactersToTheTerminal) {
  // ESC [ 2 J would clear the screen of whoever lists a hostile archive.
  Write("hand.vlm", ArchiveBytes({{"A.PAS", "x", "\x1b[2J\x07 bell"}}));
  const RunResult r = Run({"l", "hand.vlm"});
  ASSERT_EQ(r.exit, 0) << r.err;
  EXPECT_EQ(r.out.find('\x1b'), std::string::npos);
  EXPECT_EQ(r.out.find('\x07'), std::string::npos);
  EXPECT_NE(r.out.find("[2J"), std::string::npos);
}

TEST_F(VlmReadTest, JsonIsWellFormedAndConvertsCodePage437) {
  // 84h is a-umlaut and E1h is sharp s in code page 437; quotes, backslashes
  // and control characters must be escaped.
  Write("hand.vlm", ArchiveBytes({{"0095.PAS", "abc", "\x84 \"q\" \\ \x01 \xE1", "CRT.VLM", 0x0000BEEFu},
                                  {"0096.PAS", "defg", "two"}},
                                 "T\x84TLE"));
  const RunResult r = Run({"l", "--json", "hand.vlm"});
  ASSERT_EQ(r.exit, 0) << r.err;
  Json doc;
  ASSERT_TRUE(Json::Parse(r.out, doc)) << r.out;
  const Json& archive = doc["archives"][0];
  EXPECT_EQ(archive["archive"].text, "hand.vlm");
  ASSERT_EQ(archive["entries"].items.size(), 2u);
  const Json& first = archive["entries"][0];
  EXPECT_EQ(first["member"].text, "0095.PAS");
  EXPECT_EQ(first["subject"].text, "\xC3\xA4 \"q\" \\ \x01 \xC3\x9F");
  EXPECT_EQ(first["key"].text, "0000BEEF");
  EXPECT_EQ(first["method"].text, "-vl0-");
  EXPECT_EQ(first["packed"].number, 3);
  EXPECT_EQ(first["unpacked"].number, 3);
  EXPECT_EQ(first["date"].text, "1996-11-05");
  EXPECT_EQ(first["time"].text, "10:30:10");
  EXPECT_EQ(archive["entries"][1]["unpacked"].number, 4);
  EXPECT_EQ(archive["trailer"]["title"].text, "T\xC3\xA4TLE");
  EXPECT_EQ(archive["trailer"]["count"].number, 2);
}

TEST_F(VlmReadTest, ListReportsAMissingTrailerAndUnreadableArchives) {
  std::string noTrailer = EntryBytes({"A.PAS", "x"}) + '\0';
  Write("notrailer.vlm", noTrailer);
  Write("text.vlm", "just some text, no archive at all\n");
  RunResult r = Run({"l", "--json", "notrailer.vlm"});
  ASSERT_EQ(r.exit, 0) << r.err;
  Json doc;
  ASSERT_TRUE(Json::Parse(r.out, doc)) << r.out;
  EXPECT_EQ(doc["archives"][0]["trailer"].kind, Json::kNull);

  r = Run({"l", "missing.vlm", "text.vlm"});
  EXPECT_EQ(r.exit, 1);
  EXPECT_NE(r.err.find("vlm: missing.vlm: File not found"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("vlm: text.vlm: Not an LZH file"), std::string::npos) << r.err;

  // The archives that can be read are still listed, as one document.
  r = Run({"l", "--json", "missing.vlm", "notrailer.vlm"});
  EXPECT_EQ(r.exit, 1);
  Json partial;
  ASSERT_TRUE(Json::Parse(r.out, partial)) << r.out;
  ASSERT_EQ(partial["archives"].items.size(), 1u);
  EXPECT_EQ(partial["archives"][0]["archive"].text, "notrailer.vlm");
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
  ASSERT_EQ(bytes.substr(2, 5), "-vl1-");  // BIG.TXT comes first and is packed
  const std::size_t data = kHdrOverhead + std::string("BIG.TXT").size();
  bytes[data + 100] = static_cast<char>(bytes[data + 100] ^ 0x5A);
  Write("lib.vlm", bytes);
  const RunResult r = Run({"t", "lib.vlm"});
  EXPECT_EQ(r.exit, 1);
  EXPECT_NE(r.out.find("lib.vlm: BIG.TXT: Bad CRC, file is probably corrupted"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("2 entries tested, 1 bad"), std::string::npos) << r.out;
}

TEST_F(VlmReadTest, TestGoesOnAfterABadHeaderSumAndStopsAtABrokenHeader) {
  std::string bytes = ArchiveBytes({{"0001.PAS", "one"}, {"0002.PAS", "two"}, {"0003.PAS", "three"}});
  bytes[kHdrSubject + 3] ^= 1;  // in the first header: its sum no longer matches
  Write("sum.vlm", bytes);
  RunResult r = Run({"t", "sum.vlm"});
  EXPECT_EQ(r.exit, 1);
  EXPECT_NE(r.out.find("sum.vlm: 0001.PAS: Bad archive file format"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("3 entries tested, 1 bad"), std::string::npos) << r.out;

  bytes = ArchiveBytes({{"0001.PAS", "one"}, {"0002.PAS", "two"}});
  const std::size_t second = EntryBytes({"0001.PAS", "one"}).size();
  bytes[second + kHdrMethod] = 'X';  // no header at all any more
  Write("broken.vlm", bytes);
  r = Run({"t", "broken.vlm"});
  EXPECT_EQ(r.exit, 1);
  EXPECT_NE(r.out.find("entry at offset " + std::to_string(second) + ": Bad archive file format"),
            std::string::npos)
      << r.out;
}

TEST_F(VlmReadTest, PrintWritesTheUnpackedBytesInTheOrderNamed) {
  MakeLibrary();
  RunResult r = Run({"p", "lib.vlm", "BIG.TXT"});
  ASSERT_EQ(r.exit, 0) << r.err;
  EXPECT_TRUE(r.out == LongText());
  r = Run({"p", "lib.vlm", "small.pas", "BIG.TXT"});
  ASSERT_EQ(r.exit, 0) << r.err;
  EXPECT_TRUE(r.out == "x" + LongText());

  r = Run({"p", "lib.vlm", "NOPE.PAS"});
  EXPECT_EQ(r.exit, 1);
  EXPECT_NE(r.err.find("vlm: lib.vlm: NOPE.PAS: File not found"), std::string::npos) << r.err;
}

TEST_F(VlmReadTest, ExtractWritesFilesIntoTheDirectoryWithTheirDates) {
  MakeLibrary();
  fs::create_directories(Path("out"));
  RunResult r = Run({"x", "lib.vlm", "-C", "out"});
  ASSERT_EQ(r.exit, 0) << r.err;
  EXPECT_TRUE(Read("out/BIG.TXT") == LongText());
  EXPECT_EQ(Read("out/SMALL.PAS"), "x");

  Write("hand.vlm", ArchiveBytes({{"0095.PAS", "abc"}}));
  fs::create_directories(Path("dated"));
  r = Run({"x", "hand.vlm", "-C", "dated", "0095.PAS"});
  ASSERT_EQ(r.exit, 0) << r.err;
  struct stat st {};
  ASSERT_EQ(::stat(Path("dated/0095.PAS").c_str(), &st), 0);
  struct tm local {};
  const time_t mtime = st.st_mtime;
  localtime_r(&mtime, &local);
  EXPECT_EQ(local.tm_year + 1900, 1996);
  EXPECT_EQ(local.tm_mon + 1, 11);
  EXPECT_EQ(local.tm_mday, 5);
}

TEST_F(VlmReadTest, ExtractKeepsEveryMemberNameInsideTheDirectory) {
  Write("evil.vlm", ArchiveBytes({{"..\\..\\EVIL", "1"},
                                  {"/TMP/ABS", "2"},
                                  {"C:\\DRIVE", "3"},
                                  {"SUB/DIR.TXT", "4"},
                                  {"..", "5"},
                                  {"A\x01" "B", "6"},
                                  {"C:", "7"}}));
  fs::create_directories(Path("a/b/out"));
  const RunResult r = Run({"x", "evil.vlm", "-C", "a/b/out"});
  EXPECT_EQ(r.exit, 1) << "three members cannot be extracted safely";
  std::vector<std::string> made;
  for (const auto& e : fs::recursive_directory_iterator(Path("a"))) {
    made.push_back(fs::relative(e.path(), Path("a")).string());
  }
  std::sort(made.begin(), made.end());
  EXPECT_EQ(made, (std::vector<std::string>{"b", "b/out", "b/out/ABS", "b/out/DIR.TXT", "b/out/DRIVE",
                                            "b/out/EVIL"}));
  EXPECT_EQ(Read("a/b/out/EVIL"), "1");
  EXPECT_EQ(Read("a/b/out/DIR.TXT"), "4");
  EXPECT_FALSE(Exists("EVIL"));
  EXPECT_NE(r.err.find("..: unsafe member name, not extracted"), std::string::npos) << r.err;
}

TEST_F(VlmReadTest, ExtractReplacesAFileOnlyWithForce) {
  Write("hand.vlm", ArchiveBytes({{"0001.PAS", "new"}}));
  Write("out/0001.PAS", "old");
  RunResult r = Run({"x", "hand.vlm", "-C", "out"});
  EXPECT_EQ(r.exit, 1);
  EXPECT_EQ(Read("out/0001.PAS"), "old");
  EXPECT_NE(r.err.find("0001.PAS: file already exists"), std::string::npos) << r.err;
  r = Run({"x", "hand.vlm", "-C", "out", "-f"});
  EXPECT_EQ(r.exit, 0) << r.err;
  EXPECT_EQ(Read("out/0001.PAS"), "new");
}

TEST_F(VlmReadTest, ExtractNeverWritesThroughALink) {
  Write("hand.vlm", ArchiveBytes({{"0001.PAS", "new"}, {"0002.PAS", "two"}}));
  Write("precious.txt", "precious");
  fs::create_directories(Path("out"));
  fs::create_symlink(Path("precious.txt"), Path("out/0001.PAS"));
  fs::create_symlink(Path("nowhere.txt"), Path("out/0002.PAS"));  // dangling
  RunResult r = Run({"x", "hand.vlm", "-C", "out"});
  EXPECT_EQ(r.exit, 1);
  EXPECT_EQ(Read("precious.txt"), "precious");
  EXPECT_FALSE(Exists("nowhere.txt"));

  r = Run({"x", "hand.vlm", "-C", "out", "-f"});
  EXPECT_EQ(r.exit, 0) << r.err;
  EXPECT_EQ(Read("precious.txt"), "precious");
  EXPECT_FALSE(Exists("nowhere.txt"));
  EXPECT_FALSE(fs::is_symlink(Path("out/0001.PAS")));
  EXPECT_EQ(Read("out/0001.PAS"), "new");
  EXPECT_EQ(Read("out/0002.PAS"), "two");
}

TEST_F(VlmReadTest, ExtractLeavesNoFileForADamagedEntry) {
  std::string bytes = ArchiveBytes({{"0001.PAS", "some data"}});
  bytes[kHdrOverhead + 8 + 2] ^= 0x20;  // stored data no longer matches its CRC
  Write("bad.vlm", bytes);
  fs::create_directories(Path("out"));
  const RunResult r = Run({"x", "bad.vlm", "-C", "out"});
  EXPECT_EQ(r.exit, 1);
  EXPECT_FALSE(Exists("out/0001.PAS"));
  EXPECT_NE(r.err.find("0001.PAS: Bad CRC, file is probably corrupted"), std::string::npos) << r.err;
}

TEST_F(VlmReadTest, ReadingVerbsLeaveTheArchiveUntouched) {
  MakeLibrary();
  fs::create_directories(Path("out"));
  const std::string before = Read("lib.vlm");
  const auto stamp = fs::last_write_time(Path("lib.vlm"));
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"l", "lib.vlm"}, {"l", "--json", "lib.vlm"}, {"t", "lib.vlm"},
        {"p", "lib.vlm", "BIG.TXT"}, {"x", "lib.vlm", "-C", "out", "-f"}}) {
    const RunResult r = Run(args);
    EXPECT_EQ(r.exit, 0) << args[0] << ": " << r.err;
    EXPECT_TRUE(Read("lib.vlm") == before) << args[0];
    EXPECT_EQ(fs::last_write_time(Path("lib.vlm")), stamp) << args[0];
  }

  // An archive whose rewrite was interrupted is only under NAME.)1(; a
  // reader says so and leaves it there (the rewrite may still be running).
  fs::rename(Path("lib.vlm"), Path("lib.)1("));
  const RunResult r = Run({"l", "lib.vlm"});
  EXPECT_EQ(r.exit, 1);
  EXPECT_NE(r.err.find("File not found (an interrupted rewrite left lib.)1("), std::string::npos) << r.err;
  EXPECT_TRUE(Exists("lib.)1("));
  EXPECT_FALSE(Exists("lib.vlm"));
}

}  // namespace
}  // namespace velm::testing

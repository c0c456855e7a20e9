// The writing verbs: a, d and bundle, run as the built program.
#include <sys/stat.h>

#include <string>
#include <vector>

#include "tests/tools/vlm_fixture.h"

namespace velm::testing {
namespace {

class VlmWriteTest : public VlmTest {
 protected:
  Json List(const std::string& archive) {
    const RunResult r = Run({"l", "--json", archive});
    EXPECT_EQ(r.exit, 0) << r.err;
    Json doc;
    EXPECT_TRUE(Json::Parse(r.out, doc)) << r.out;
    return doc["archives"][0];
  }
  std::vector<std::string> Members(const std::string& archive) {
    std::vector<std::string> names;
    const Json listing = List(archive);
    for (const Json& e : listing["entries"].items) names.push_back(e["member"].text);
    return names;
  }
  std::string Print(const std::string& archive, const std::string& member) {
    const RunResult r = Run({"p", archive, member});
    EXPECT_EQ(r.exit, 0) << r.err;
    return r.out;
  }
};

TEST_F(VlmWriteTest, AddCreatesAMissingArchiveWithItsTrailer) {
  Write("src/0001.pas", "123456789");
  Add({"new.vlm", "src/0001.pas"});
  const std::string bytes = Read("new.vlm");
  ASSERT_GT(bytes.size(), kTrailerSize);
  EXPECT_EQ(bytes[bytes.size() - kTrailerSize - 1], '\0') << "the end byte comes before the trailer";
  const Json a = List("new.vlm");
  EXPECT_EQ(a["trailer"]["title"].text, "UNTITLED");
  EXPECT_EQ(a["trailer"]["count"].number, 1);
  const Json& e = a["entries"][0];
  EXPECT_EQ(e["member"].text, "0001.PAS");
  // The key is the CRC-32 register from FFFFFFFFh without the final
  // inversion: for the digits 1 to 9 that is 340BC6D9h.
  EXPECT_EQ(e["key"].text, "340BC6D9");
  EXPECT_EQ(e["category"].text, "NEW.VLM") << "the archive's own name by default";
  EXPECT_TRUE(TmpIsEmpty()) << "the staging directory is removed";

  Write("src/0002.pas", "two");
  Add({"titled.vlm", "src/0002.pas", "--title", "CRT ROUTINES"});
  EXPECT_EQ(List("titled.vlm")["trailer"]["title"].text, "CRT ROUTINES");

  Add({"bare", "src/0002.pas"});
  EXPECT_TRUE(Exists("bare.LZH")) << "a name without extension gets .LZH, as a new archive does";
}

TEST_F(VlmWriteTest, AddTextStoresASnippetText) {
  struct Case {
    std::string input, stored;
  } cases[] = {
      {"a\nb\r\nc", "a\r\nb\r\nc\x1a"},        // LF becomes CR LF, CR LF stays
      {"line\r\n\x1a", "line\r\n\x1a"},        // already ended: no second 1Ah
      {"", "\x1a"},                            // an empty text is just its end
      {"\n\n", "\r\n\r\n\x1a"},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string name = "src/" + std::to_string(++n) + ".pas";
    Write(name, c.input);
    Add({"lib.vlm", name, "--text"});
    const std::string member = std::to_string(n) + ".PAS";
    EXPECT_TRUE(Print("lib.vlm", member) == c.stored) << member;
    const Json e = List("lib.vlm")["entries"][static_cast<std::size_t>(n - 1)];
    EXPECT_EQ(e["key"].text, [&] {
      char buf[9];
      std::snprintf(buf, sizeof buf, "%08X", KeyOf(c.stored));
      return std::string(buf);
    }()) << member;
  }
  EXPECT_EQ(Read("src/1.pas"), "a\nb\r\nc") << "the file itself is left as it was";
  EXPECT_TRUE(TmpIsEmpty());
}

TEST_F(VlmWriteTest, AddFillsTheFieldsAndTakesAGivenKey) {
  Write("src/0095.pas", "begin end.\n");
  Add({"lib.vlm", "src/0095.pas", "--text", "--category", "CRT.VLM", "--subject", "Gr\xC3\xBC\xC3\x9F" "e",
       "--author", "Ada Brandt", "--keywords", "CRT,CENTER", "--title", "CRT ROUTINES", "--key", "afacf224"});
  const Json a = List("lib.vlm");
  const Json& e = a["entries"][0];
  EXPECT_EQ(e["key"].text, "AFACF224");
  EXPECT_EQ(e["category"].text, "CRT.VLM");
  EXPECT_EQ(e["subject"].text, "Gr\xC3\xBC\xC3\x9F" "e");
  EXPECT_EQ(e["author"].text, "Ada Brandt");
  EXPECT_EQ(e["keywords"].text, "CRT,CENTER");
  EXPECT_EQ(a["trailer"]["title"].text, "CRT ROUTINES");
  // The subject is stored in code page 437: u-umlaut 81h, sharp s E1h.
  EXPECT_NE(Read("lib.vlm").find("Gr\x81\xE1" "e"), std::string::npos);
}

TEST_F(VlmWriteTest, AddMergesByNameReplacesAnEqualNameAndKeepsTheTitle) {
  for (const char* n : {"0001", "0003", "0005"}) Write(std::string("src/") + n + ".pas", n);
  Add({"lib.vlm", "src/0005.pas", "src/0001.pas", "--title", "KEPT"});
  Add({"lib.vlm", "src/0003.pas"});
  Write("src/0001.pas", "changed");
  Add({"lib.vlm", "src/0001.pas"});
  EXPECT_EQ(Members("lib.vlm"), (std::vector<std::string>{"0001.PAS", "0003.PAS", "0005.PAS"}));
  EXPECT_EQ(Print("lib.vlm", "0001.PAS"), "changed");
  const Json a = List("lib.vlm");
  EXPECT_EQ(a["trailer"]["title"].text, "KEPT");
  EXPECT_EQ(a["trailer"]["count"].number, 3);
  const RunResult t = Run({"t", "lib.vlm"});
  EXPECT_EQ(t.exit, 0) << t.out;
}

TEST_F(VlmWriteTest, AddThatFailsLeavesNothingBehind) {
  Write("src/0001.pas", "one");
  RunResult r = Run({"a", "new.vlm", "src/0001.pas", "src/missing.pas"});
  EXPECT_EQ(r.exit, 1);
  EXPECT_NE(r.err.find("vlm: src/missing.pas: File not found"), std::string::npos) << r.err;
  EXPECT_FALSE(Exists("new.vlm"));
  EXPECT_TRUE(TmpIsEmpty());

  // The rewrite cannot start (its temporary name is taken by a directory):
  // the archive just created is not left behind as an empty file, which no
  // later run could open.
  fs::create_directories(Path("new.)1("));
  r = Run({"a", "new.vlm", "src/0001.pas"});
  EXPECT_EQ(r.exit, 1);
  EXPECT_NE(r.err.find("vlm: new.vlm: "), std::string::npos) << r.err;
  EXPECT_FALSE(Exists("new.vlm"));
  EXPECT_TRUE(TmpIsEmpty());

  Write("text.vlm", "not an archive");
  r = Run({"a", "text.vlm", "src/0001.pas"});
  EXPECT_EQ(r.exit, 1);
  EXPECT_NE(r.err.find("vlm: text.vlm: Not an LZH file"), std::string::npos) << r.err;
  EXPECT_EQ(Read("text.vlm"), "not an archive");

  // The size fields of an entry are below 2 GiB; a larger file is refused
  // before anything is copied (the file is sparse, so this costs nothing).
  {
    std::ofstream big(Path("src/big.dat"), std::ios::binary);
    big.seekp((std::int64_t{1} << 31) + 10);
    big.put('x');
  }
  r = Run({"a", "lib.vlm", "src/big.dat"});
  EXPECT_EQ(r.exit, 1);
  EXPECT_NE(r.err.find("too large"), std::string::npos) << r.err;
  EXPECT_FALSE(Exists("lib.vlm"));
}

TEST_F(VlmWriteTest, AddWorksWherePathsPassTheDosLimit) {
  // Deeper than the 79 characters a DOS path can hold.
  std::string deep = "lib";
  while (Path(deep).string().size() < 120) deep += "/a-rather-long-directory-name";
  Write(deep + "/0001.pas", "one");
  Add({deep + "/topic.vlm", deep + "/0001.pas", "--text"});
  EXPECT_EQ(Members(deep + "/topic.vlm"), std::vector<std::string>{"0001.PAS"});
  EXPECT_EQ(Print(deep + "/topic.vlm", "0001.PAS"), "one\x1a");
  fs::create_directories(Path(deep + "/out"));
  const RunResult r = Run({"x", deep + "/topic.vlm", "-C", deep + "/out"});
  EXPECT_EQ(r.exit, 0) << r.err;
  EXPECT_EQ(Read(deep + "/out/0001.PAS"), "one\x1a");
}

TEST_F(VlmWriteTest, DeleteRemovesMembersAndRewritesTheTrailer) {
  for (const char* n : {"0001", "0002", "0003"}) Write(std::string("src/") + n + ".pas", n);
  Add({"lib.vlm", "src/0001.pas", "src/0002.pas", "src/0003.pas", "--title", "TOPIC"});
  RunResult r = Run({"d", "lib.vlm", "0002.PAS"});
  ASSERT_EQ(r.exit, 0) << r.err;
  EXPECT_EQ(Members("lib.vlm"), (std::vector<std::string>{"0001.PAS", "0003.PAS"}));
  Json a = List("lib.vlm");
  EXPECT_EQ(a["trailer"]["title"].text, "TOPIC");
  EXPECT_EQ(a["trailer"]["count"].number, 2);
  EXPECT_EQ(Print("lib.vlm", "0003.PAS"), "0003");

  // Nothing changes unless every member named is there.
  const std::string before = Read("lib.vlm");
  r = Run({"d", "lib.vlm", "0001.PAS", "0009.PAS"});
  EXPECT_EQ(r.exit, 1);
  EXPECT_NE(r.err.find("vlm: lib.vlm: 0009.PAS: File not found"), std::string::npos) << r.err;
  EXPECT_TRUE(Read("lib.vlm") == before);

  r = Run({"d", "lib.vlm", "*.PAS"});
  ASSERT_EQ(r.exit, 0) << r.err;
  EXPECT_NE(r.out.find("no entries left; archive erased"), std::string::npos) << r.out;
  EXPECT_FALSE(Exists("lib.vlm"));
  EXPECT_FALSE(Exists("lib.)1("));
  EXPECT_FALSE(Exists("lib.)2("));
}

TEST_F(VlmWriteTest, BundleAppendsThePayloadToAnExecutableCopy) {
  Write("updater", "\x7f" "ELF pretend program");
  Write("src/0001.pas", "one");
  Add({"payload.vlm", "src/0001.pas", "--text"});
  RunResult r = Run({"bundle", "updater", "payload.vlm", "velm9611"});
  ASSERT_EQ(r.exit, 0) << r.err;
  EXPECT_TRUE(Read("velm9611") == Read("updater") + Read("payload.vlm"));
  struct stat st {};
  ASSERT_EQ(::stat(Path("velm9611").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);

  // A payload that is no readable archive is refused; OUT stays as it was.
  Write("notes.txt", "no archive here");
  std::string damaged = ArchiveBytes({{"0001.PAS", "one"}, {"0002.PAS", "two"}});
  damaged[EntryBytes({"0001.PAS", "one"}).size() + kHdrSubject] ^= 1;
  Write("damaged.vlm", damaged);
  const std::string good = Read("velm9611");
  for (const char* payload : {"notes.txt", "damaged.vlm", "missing.vlm"}) {
    r = Run({"bundle", "updater", payload, "velm9611"});
    EXPECT_EQ(r.exit, 1) << payload;
    EXPECT_NE(r.err.find(std::string("vlm: ") + payload + ": "), std::string::npos) << r.err;
    EXPECT_TRUE(Read("velm9611") == good) << payload;
  }
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(dir_)) left.push_back(e.path().filename().string());
  for (const std::string& name : left) EXPECT_EQ(name.find(".~"), std::string::npos) << name;
}

}  // namespace
}  // namespace velm::testing

// The writing verbs: a, d and bundle, run as the built program.
#include <sys/stat.h>

#include <string>
#include <vector>

#include "tests/tools/vlm_fixture.h"

namespace velm::testing {
namespace {

// Each test writes its source files, runs the built program with a writing verb and judges it from
// outside: by the exit status, by the texts in out and err, and by the archive as the JSON
// listing, the p verb or its raw bytes show it. The files stay in place for the length of a test,
// so later steps build on the archives and leftovers of earlier ones, and their order matters.
// Exit status 1 goes with a file or archive the verb cannot work on, 2 with a command line it
// refuses.
class VlmWriteTest : public VlmTest {
 protected:
  // The element is copied out of a temporary listing. Callers that bind a reference to a part of
  // it must first keep the result in a variable of their own.
  Json List(const std::string& archive) { return ListJson({archive})["archives"][0]; }
  std::vector<std::string> Members(const std::string& archive) {
    std::vector<std::string> names;
    // The listing needs a name here: looping over a member of the temporary that List returns
    // would leave the loop reading destroyed entries.
    const Json listing = List(archive);
    for (const Json& e : listing["entries"].items) names.push_back(e["member"].text);
    return names;
  }
  // Gives the form in which the listing shows a key: eight upper-case digits with leading zeros,
  // so 1Ah becomes 0000001A. The ninth byte of the buffer holds the terminating NUL.
  static std::string Hex8Of(std::uint32_t v) {
    char buf[9];
    std::snprintf(buf, sizeof buf, "%08X", v);
    return buf;
  }
  // A failing run is recorded but does not stop the test, because gtest's ASSERT macros cannot be
  // used in a function that returns a value. The caller then compares whatever output there was.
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
  // The next line subtracts from an unsigned size. A file no longer than the trailer would make
  // the index wrap round, so the test has to stop here.
  ASSERT_GT(bytes.size(), archive::kTrailerSize);
  EXPECT_EQ(bytes[bytes.size() - archive::kTrailerSize - 1], '\0') << "the end byte comes before the trailer";
  const Json a = List("new.vlm");
  EXPECT_EQ(a["trailer"]["title"].text, "UNTITLED");
  EXPECT_EQ(a["trailer"]["count"].number, 1);
  // This refers into the listing held by a, which must live as long as e is used.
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

// The cases go into one archive as 1.PAS, 2.PAS and so on, so each add after the first is also a
// merge into an existing archive.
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
    // Members are numbered from 1 and entries from 0. The index is right only while the order of
    // the names follows the numbers; where names compare as text, a 10.PAS would come before 2.PAS
    // and shift the entries.
    const Json e = List("lib.vlm")["entries"][static_cast<std::size_t>(n - 1)];
    // The key covers the text as stored, not the file as read. In the first case that is 8 bytes
    // with the added CR and 1Ah, while the input has 6.
    EXPECT_EQ(e["key"].text, Hex8Of(KeyOf(c.stored))) << member;
  }
  EXPECT_EQ(Read("src/1.pas"), "a\nb\r\nc") << "the file itself is left as it was";
  EXPECT_TRUE(TmpIsEmpty());
}

TEST_F(VlmWriteTest, AddFillsTheFieldsAndTakesAGivenKey) {
  Write("src/0095.pas", "begin end.\n");
  // The literal is split before the e because a hex escape takes every hex digit that follows:
  // \x9Fe would be read as one number too large for a char.
  Add({"lib.vlm", "src/0095.pas", "--text", "--category", "CRT.VLM", "--subject", "Gr\xC3\xBC\xC3\x9F" "e",
       "--author", "Ada Brandt", "--keywords", "CRT,CENTER", "--title", "CRT ROUTINES", "--key", "afacf224"});
  const Json a = List("lib.vlm");
  const Json& e = a["entries"][0];
  // A key given by option takes the place of the one computed from the text. It was typed in lower
  // case and is listed in upper case.
  EXPECT_EQ(e["key"].text, "AFACF224");
  EXPECT_EQ(e["category"].text, "CRT.VLM");
  // The option was given in UTF-8 and the listing gives UTF-8 back, although the archive holds one
  // byte for each of the two letters.
  EXPECT_EQ(e["subject"].text, "Gr\xC3\xBC\xC3\x9F" "e");
  EXPECT_EQ(e["author"].text, "Ada Brandt");
  EXPECT_EQ(e["keywords"].text, "CRT,CENTER");
  EXPECT_EQ(a["trailer"]["title"].text, "CRT ROUTINES");
  // The subject is stored in code page 437: u-umlaut 81h, sharp s E1h.
  EXPECT_NE(Read("lib.vlm").find("Gr\x81\xE1" "e"), std::string::npos);
}

TEST_F(VlmWriteTest, AddMergesByNameReplacesAnEqualNameAndKeepsTheTitle) {
  // Each file holds its own number as text, so a printed member shows which file it came from.
  for (const char* n : {"0001", "0003", "0005"}) Write(std::string("src/") + n + ".pas", n);
  // The files are named in descending order, so the ascending order found below cannot come from
  // the command line. The next add has to put 0003 between two entries, and the last has to
  // replace 0001 without raising the count above 3.
  Add({"lib.vlm", "src/0005.pas", "src/0001.pas", "--title", "KEPT"});
  Add({"lib.vlm", "src/0003.pas"});
  Write("src/0001.pas", "changed");
  Add({"lib.vlm", "src/0001.pas"});
  EXPECT_EQ(Members("lib.vlm"), (std::vector<std::string>{"0001.PAS", "0003.PAS", "0005.PAS"}));
  EXPECT_EQ(Print("lib.vlm", "0001.PAS"), "changed");
  const Json a = List("lib.vlm");
  EXPECT_EQ(a["trailer"]["title"].text, "KEPT");
  EXPECT_EQ(a["trailer"]["count"].number, 3);
  // The t verb goes over the archive after a creation, a merge and a replacement, so an entry
  // damaged by one of the rewrites would show here.
  const RunResult t = Run({"t", "lib.vlm"});
  EXPECT_EQ(t.exit, 0) << t.out;
}

TEST_F(VlmWriteTest, AddThatFailsLeavesNothingBehind) {
  Write("src/0001.pas", "one");
  RunResult r = Run({"a", "new.vlm", "src/0001.pas", "src/missing.pas"});
  EXPECT_EQ(r.exit, 3);
  EXPECT_NE(r.err.find("vlm: src/missing.pas: File not found"), std::string::npos) << r.err;
  EXPECT_FALSE(Exists("new.vlm"));
  EXPECT_TRUE(TmpIsEmpty());

  // The rewrite cannot start (its temporary name is taken by a directory):
  // the archive just created is not left behind as an empty file, which no
  // later run could open.
  fs::create_directories(Path("new.)1("));
  r = Run({"a", "new.vlm", "src/0001.pas"});
  EXPECT_EQ(r.exit, 5);
  EXPECT_NE(r.err.find("vlm: new.vlm: "), std::string::npos) << r.err;
  EXPECT_FALSE(Exists("new.vlm"));
  EXPECT_TRUE(TmpIsEmpty());

  Write("text.vlm", "not an archive");
  r = Run({"a", "text.vlm", "src/0001.pas"});
  EXPECT_EQ(r.exit, 4);
  EXPECT_NE(r.err.find("vlm: text.vlm: not a snippet archive"), std::string::npos) << r.err;
  EXPECT_EQ(Read("text.vlm"), "not an archive");

  // The size fields of an entry are below 2 GiB; a larger file is refused
  // before anything is copied (the file is sparse, so this costs nothing).
  {
    std::ofstream big(Path("src/big.dat"), std::ios::binary);
    big.seekp((std::int64_t{1} << 31) + 10);
    big.put('x');
  }
  r = Run({"a", "lib.vlm", "src/big.dat"});
  EXPECT_EQ(r.exit, 5);
  EXPECT_NE(r.err.find("too large"), std::string::npos) << r.err;
  EXPECT_FALSE(Exists("lib.vlm"));
}

// The length is measured on the full host path. Each turn of the loop adds 29 characters, so a
// shorter start ends between 120 and 148. Adding, listing, printing and extracting then all have
// to open files at that depth.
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
  // Extraction gives the member as stored: the end byte that --text added is still there and the
  // file name is in upper case.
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
  EXPECT_EQ(r.exit, 3);
  EXPECT_NE(r.err.find("vlm: lib.vlm: no member 0009.PAS in the archive"), std::string::npos) << r.err;
  EXPECT_TRUE(Read("lib.vlm") == before);

  r = Run({"d", "lib.vlm", "*.PAS"});
  ASSERT_EQ(r.exit, 0) << r.err;
  EXPECT_NE(r.out.find("no entries left; archive erased"), std::string::npos) << r.out;
  EXPECT_FALSE(Exists("lib.vlm"));
  EXPECT_FALSE(Exists("lib.)1("));
  EXPECT_FALSE(Exists("lib.)2("));
}

TEST_F(VlmWriteTest, AddWarnsWhenAFieldIsCutAndRefusesWithStrict) {
  Write("src/0001.pas", "one");
  struct Case {
    std::string option;
    // The number of characters the field holds. A value of exactly this length must pass without a
    // warning.
    std::size_t width;
    std::string json;  // where the value shows in `l --json`, from the archive or the entry
  } cases[] = {{"--category", 12, "category"},
               {"--subject", 40, "subject"},
               {"--author", 35, "author"},
               {"--keywords", 70, "keywords"},
               {"--title", 65, "title"}};
  for (const Case& c : cases) {
    const std::string fits(c.width, 'F');
    // The two extra characters differ from the rest, so a correct cut leaves only L. For
    // --category that is 12 of 14 characters, and the warning has to name both numbers.
    const std::string tooLong = std::string(c.width, 'L') + "XY";
    // The title belongs to the archive and is found in the trailer, the other values in the entry.
    // The lambda uses the case of the current turn.
    auto stored = [&](const std::string& archive) {
      const Json a = ListJson({archive})["archives"][0];
      return c.json == "title" ? a["trailer"]["title"].text : a["entries"][0][c.json].text;
    };
    RunResult r = Run({"a", "fits.vlm", "src/0001.pas", c.option, fits});
    EXPECT_EQ(r.exit, 0) << c.option << r.err;
    EXPECT_EQ(r.err, "") << c.option;
    EXPECT_EQ(stored("fits.vlm"), fits) << c.option;

    // Without --strict a value that is too long is only a warning: the exit status stays 0 and the
    // cut value is stored.
    r = Run({"a", "cut.vlm", "src/0001.pas", c.option, tooLong});
    EXPECT_EQ(r.exit, 0) << c.option << r.err;
    EXPECT_NE(r.err.find("vlm: warning: the value of '" + c.option + "' has " + std::to_string(c.width + 2) +
                         " characters; the field holds " + std::to_string(c.width)),
              std::string::npos)
        << r.err;
    EXPECT_EQ(stored("cut.vlm"), std::string(c.width, 'L')) << c.option;

    const std::string before = Read("cut.vlm");
    // The same command with --strict must stop before the archive is touched. The archive already
    // exists, so its bytes can be compared.
    r = Run({"a", "cut.vlm", "src/0001.pas", c.option, tooLong, "--strict"});
    EXPECT_EQ(r.exit, 2) << c.option;
    EXPECT_NE(r.err.find("the value of '" + c.option + "' has"), std::string::npos) << r.err;
    EXPECT_TRUE(Read("cut.vlm") == before) << c.option;
    // Each option starts with both archives missing. A replaced member keeps the fields no option
    // gives, and the archive its title, so values from one turn would otherwise carry over into
    // the next.
    fs::remove(Path("fits.vlm"));
    fs::remove(Path("cut.vlm"));
  }
  // The default category, the archive's own name, is cut the same way.
  const RunResult r = Run({"a", "a-long-name.vlm", "src/0001.pas"});
  EXPECT_EQ(r.exit, 0) << r.err;
  EXPECT_NE(r.err.find("vlm: warning: the category (the archive's name) A-LONG-NAME.VLM has 15 characters"),
            std::string::npos)
      << r.err;
  // A-LONG-NAME.VLM has 15 characters and the field holds 12, which leaves the name up to and
  // including its dot.
  EXPECT_EQ(List("a-long-name.vlm")["entries"][0]["category"].text, "A-LONG-NAME.");
}

TEST_F(VlmWriteTest, ReplacingAMemberKeepsTheFieldsNoOptionGives) {
  Write("src/0001.pas", "one");
  Add({"lib.vlm", "src/0001.pas", "--category", "CRT.VLM", "--subject", "Kept subject", "--author", "Ada",
       "--keywords", "CRT"});
  // The new content differs from the old, so a key or text left over from the first add would be
  // noticed.
  Write("src/0001.pas", "changed");
  Add({"lib.vlm", "src/0001.pas"});
  Json e = List("lib.vlm")["entries"][0];
  EXPECT_EQ(e["category"].text, "CRT.VLM");
  EXPECT_EQ(e["subject"].text, "Kept subject");
  EXPECT_EQ(e["author"].text, "Ada");
  EXPECT_EQ(e["keywords"].text, "CRT");
  EXPECT_EQ(e["key"].text, Hex8Of(KeyOf("changed"))) << "the key follows the new content";
  EXPECT_EQ(Print("lib.vlm", "0001.PAS"), "changed");

  // Options override field by field. The author is not given here either and must come through a
  // second replacement from the first add.
  Add({"lib.vlm", "src/0001.pas", "--subject", "New subject", "--keywords", ""});
  e = List("lib.vlm")["entries"][0];
  EXPECT_EQ(e["subject"].text, "New subject");
  EXPECT_EQ(e["keywords"].text, "") << "an empty value is a value given";
  EXPECT_EQ(e["author"].text, "Ada");
}

TEST_F(VlmWriteTest, AddNamesAMemberWithName) {
  Write("src/centre-a-line.pas", "begin end.");
  // The given name replaces the one made from the file name and is put in upper case like any
  // other member name.
  Add({"lib.vlm", "src/centre-a-line.pas", "--name", "0095.pas"});
  EXPECT_EQ(Members("lib.vlm"), std::vector<std::string>{"0095.PAS"});
  EXPECT_EQ(Print("lib.vlm", "0095.PAS"), "begin end.");
  // Without --name the base name has 13 characters, more than the eight of a DOS name. The program
  // asks for a name instead of shortening this one.
  const RunResult r = Run({"a", "lib.vlm", "src/centre-a-line.pas"});
  EXPECT_EQ(r.exit, 2);
  EXPECT_NE(r.err.find("give one with --name"), std::string::npos) << r.err;
}

TEST_F(VlmWriteTest, ArchiveVerbsThatWriteRefuseAnUpdateProgram) {
  Write("src/0001.pas", "one");
  Add({"payload.vlm", "src/0001.pas"});
  Write("elf", ElfImage());
  ASSERT_EQ(Run({"bundle", "elf", "payload.vlm", "upd"}).exit, 0);
  const std::string before = Read("upd");
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"a", "upd", "src/0001.pas"}, {"d", "upd", "0001.PAS"}}) {
    const RunResult r = Run(args);
    EXPECT_EQ(r.exit, 4) << args[0];
    EXPECT_NE(r.err.find("vlm: upd: an update program; its payload is not changed in place"), std::string::npos)
        << r.err;
    EXPECT_TRUE(Read("upd") == before) << args[0];
  }
}

TEST_F(VlmWriteTest, BundleAppendsThePayloadToAProgramImage) {
  Write("src/0001.pas", "one");
  Add({"payload.vlm", "src/0001.pas", "--text"});
  for (const auto& [name, image] : {std::pair{"elf", ElfImage()}, {"mz", MzImage()}, {"pe", PeImage()}}) {
    Write(name, image);
    const std::string out = std::string(name) + ".upd";
    const RunResult r = Run({"bundle", name, "payload.vlm", out});
    ASSERT_EQ(r.exit, 0) << name << ": " << r.err;
    // The result is the image followed directly by the archive, with no padding between them and
    // neither part altered.
    EXPECT_TRUE(Read(out) == image + Read("payload.vlm")) << name;
    EXPECT_NE(r.out.find("wrote " + out), std::string::npos);
    struct stat st {};
    ASSERT_EQ(::stat(Path(out).c_str(), &st), 0);
    // The mask drops the file type and keeps the set-id and sticky bits, so the mode must be
    // exactly 0755: executable for everyone and writable only by the owner.
    EXPECT_EQ(st.st_mode & 07777, 0755u);
  }
}

// Each refusal leaves OUT as it was (or absent) and no temporary file.
TEST_F(VlmWriteTest, BundleRefusals) {
  Write("src/0001.pas", "one");
  Write("src/0002.pas", "two");
  Add({"payload.vlm", "src/0001.pas"});
  Add({"other.vlm", "src/0002.pas"});
  Write("elf", ElfImage());
  Write("notes.txt", "no archive here");
  std::string damaged = ArchiveBytes({{"0001.PAS", "one"}, {"0002.PAS", "two"}}, "HAND MADE");
  damaged[EntryBytes({"0001.PAS", "one"}).size() + archive::kHdrSubject] ^= 1;
  Write("damaged.vlm", damaged);
  ASSERT_EQ(Run({"bundle", "elf", "payload.vlm", "carrying"}).exit, 0);
  Write("existing", "keep me");
  Write("ls", ElfImage(false));
  struct Case {
    std::vector<std::string> args;
    std::string message;
    int exit;
  } cases[] = {
      {{"bundle", "notes.txt", "payload.vlm", "out"}, "vlm: notes.txt: not a program image (ELF, MZ or PE)", 4},
      {{"bundle", "payload.vlm", "payload.vlm", "out"}, "vlm: payload.vlm: not a program image", 4},
      // Any other program would be run by whoever runs OUT.
      {{"bundle", "ls", "payload.vlm", "out"}, "vlm: ls: not an update program", 4},
      {{"bundle", VELM_BIN_DIR "/vlm", "payload.vlm", "out"}, "/vlm: not an update program", 4},
      {{"bundle", "missing", "payload.vlm", "out"}, "vlm: missing: File not found", 3},
      {{"bundle", "carrying", "other.vlm", "out"}, "vlm: carrying: already carries a payload", 5},
      {{"bundle", "elf", "payload.vlm", "existing"}, "vlm: existing: file already exists (use -f to replace it)", 5},
      {{"bundle", "elf", "carrying", "out"}, "vlm: carrying: a program, not a snippet archive", 4},
      {{"bundle", "elf", "notes.txt", "out"}, "vlm: notes.txt: not a snippet archive", 4},
      {{"bundle", "elf", "damaged.vlm", "out"}, "vlm: damaged.vlm: ", 4},
      {{"bundle", "elf", "missing.vlm", "out"}, "vlm: missing.vlm: File not found", 3},
  };
  for (const Case& c : cases) {
    const RunResult r = Run(c.args);
    EXPECT_EQ(r.exit, c.exit) << c.message;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.message << "\n" << r.err;
    EXPECT_FALSE(Exists("out")) << c.message;
    EXPECT_EQ(Read("existing"), "keep me");
  }
  for (const auto& e : fs::directory_iterator(dir_)) {
    EXPECT_EQ(e.path().filename().string().find(".~"), std::string::npos) << e.path();
  }

  // With -f: OUT is replaced, and the payload an updater carries is
  // replaced, not kept in front of the new one.
  RunResult r = Run({"bundle", "-f", "elf", "payload.vlm", "existing"});
  EXPECT_EQ(r.exit, 0) << r.err;
  EXPECT_TRUE(Read("existing") == ElfImage() + Read("payload.vlm"));
  r = Run({"bundle", "--force", "carrying", "other.vlm", "carrying"});
  EXPECT_EQ(r.exit, 0) << r.err;
  EXPECT_TRUE(Read("carrying") == ElfImage() + Read("other.vlm"));
  EXPECT_EQ(Members("carrying"), std::vector<std::string>{"0002.PAS"});
}

}  // namespace
}  // namespace velm::testing

// vlm html, run as the built program: its exit codes and messages, and the
// library it writes by default.
#include <string>

#include "tests/tools/vlm_fixture.h"

namespace velm::testing {
namespace {

class VlmHtmlTest : public VlmTest {
 protected:
  void MakeLibrary() {
    Write("src/hello.pas", "program Hello;\r\nbegin\r\n\tWriteLn('Hello');\r\nend.\r\n");
    fs::create_directories(Path("lib"));
    Add({"lib/CRT.VLM", "src/hello.pas", "--text", "--title", "CRT", "--subject", "Say hello"});
  }
};

TEST_F(VlmHtmlTest, WritesTheSiteAndSaysSo) {
  MakeLibrary();
  RunResult r = Run({"html", "lib", "out"});
  EXPECT_EQ(r.exit, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out.rfind("wrote out (1 topic, 1 snippet, ", 0), 0u) << r.out;
  EXPECT_NE(Read("out/crt-vlm/0001.html").find("Say hello"), std::string::npos);
  // Again over its own site, quietly; without DIR the library is the one
  // VELM names.
  r = Run({"html", "-q", "lib", "out"});
  EXPECT_EQ(r.exit, 0) << r.err;
  EXPECT_EQ(r.out, "");
  setenv("VELM", Path("lib").c_str(), 1);
  r = Run({"html", "out2"});
  unsetenv("VELM");
  EXPECT_EQ(r.exit, 0) << r.err;
  EXPECT_EQ(Read("out2/index.html"), Read("out/index.html"));
  EXPECT_NE(Run({"--help"}).out.find("  html [DIR] OUT "), std::string::npos);
  r = Run({"html", "--help"});
  EXPECT_EQ(r.exit, 0);
  EXPECT_EQ(r.out.rfind("Usage: vlm html [-q] [-j N] [DIR] OUT\n", 0), 0u) << r.out;
}

TEST_F(VlmHtmlTest, ExitCodesSayWhatWentWrong) {
  MakeLibrary();
  Write("notes/mine.txt", "mine");
  Write("damaged/JUNK.VLM", "no archive at all");
  Write("damaged/GOOD.VLM", Read("lib/CRT.VLM"));
  // An entry and the end byte, but no trailer; an entry whose data no
  // longer match their CRC.
  Write("worse/NOEND.VLM", EntryBytes(SnippetSpec{"A.PAS", "begin end.\r\n"}) + '\0');
  std::string bad = ArchiveBytes({SnippetSpec{"HELLO.PAS", "WriteLn('Hello');\r\n"}}, "HAND MADE");
  bad[bad.find("WriteLn")] = 'w';
  Write("worse/CRC.VLM", bad);
  struct Case {
    std::vector<std::string> args;
    int exit;
    std::string err;  // the start of standard error
  } const cases[] = {
      {{"html"}, 2, "vlm: no output directory given\nTry 'vlm html --help'.\n"},
      {{"html", "a", "b", "c"}, 2, "vlm: a library directory and an output directory at most\n"},
      {{"html", "-j", "0", "lib", "x"}, 2, "vlm: --jobs takes a number from 1 to 256\n"},
      {{"html", "--frobnicate", "lib", "x"}, 2, "vlm: "},
      {{"html", "missing", "x"}, 3, "vlm: missing: File not found\n"},
      {{"html", "src/hello.pas", "x"}, 5, "vlm: src/hello.pas: Not a directory\n"},
      {{"html", "lib", "notes"}, 5,
       "vlm: notes: the directory is not empty and holds no site that vlm html made\n"},
      {{"html", "lib", "src/hello.pas"}, 5, "vlm: src/hello.pas: Not a directory\n"},
      {{"html", "damaged", "site"}, 4, "vlm: damaged/JUNK.VLM: not a snippet archive\n"},
      // A snippet that will not unpack, a file without its trailer: both named.
      {{"html", "worse", "site2"}, 4,
       "vlm: worse/CRC.VLM:HELLO.PAS: Bad CRC, file is probably corrupted\n"
       "vlm: warning: worse/NOEND.VLM: no trailer after the entries; 'vlm t' tells more\n"},
  };
  for (const Case& c : cases) {
    const RunResult r = Run(c.args);
    EXPECT_EQ(r.exit, c.exit) << c.args.back() << ": " << r.err;
    EXPECT_EQ(r.err.rfind(c.err, 0), 0u) << c.args.back() << ": " << r.err;
  }
  EXPECT_FALSE(Exists("x"));
  EXPECT_EQ(Read("notes/mine.txt"), "mine");
  // The damaged library's site is written all the same.
  EXPECT_NE(Read("site/index.html").find("JUNK.VLM"), std::string::npos);
  EXPECT_TRUE(Exists("site/good-vlm/0001.html"));
}

}  // namespace
}  // namespace velm::testing

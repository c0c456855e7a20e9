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
  struct Case {
    std::vector<std::string> args;
    int exit;
    std::string err;  // the start of standard error
  } const cases[] = {
      {{"html"}, 2, "vlm: no output directory given\nTry 'vlm html --help'.\n"},
      {{"html", "a", "b", "c"}, 2, "vlm: a library directory and an output directory at most\n"},
      {{"html", "-j", "0", "lib", "x"}, 2, "vlm: --jobs takes a number from 1 to 256\n"},
      {{"html", "--frobnicate", "lib", "x"}, 2, "vlm: "},
      {{"html", "missing", "x"}, 3, "vlm: missing: No such file or directory\n"},
      {{"html", "src/hello.pas", "x"}, 1, "vlm: src/hello.pas: Not a directory\n"},
      {{"html", "lib", "notes"}, 1,
       "vlm: notes: the directory is not empty and holds no site that vlm html made\n"},
      {{"html", "lib", "src/hello.pas"}, 1, "vlm: src/hello.pas: Not a directory\n"},
      {{"html", "damaged", "site"}, 4, "vlm: JUNK.VLM: not an archive\n"},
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

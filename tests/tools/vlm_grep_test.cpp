// vlm grep, run as the built program: its output forms, exit codes and
// what it says about files it cannot search.
#include <string>
#include <vector>

#include "tests/tools/vlm_fixture.h"

namespace velm::testing {
namespace {

class VlmGrepTest : public VlmTest {
 protected:
  // LIB/CRT.VLM with two snippets, LIB/DOS.VLM with one.
  void MakeLibrary() {
    Write("src/hello.pas", "program Hello;\r\nbegin\r\n\tWriteLn('Hello');\r\nend.\r\n");
    Write("src/keys.pas", "uses Crt;\r\nbegin\r\n  if KeyPressed then Halt;\r\nend.\r\n");
    Write("src/dir.pas", "uses Dos;\r\nvar S: SearchRec;\r\nbegin\r\n  writeln(S.Name);\r\nend.\r\n");
    fs::create_directories(Path("lib"));
    Add({"lib/crt.vlm", "src/hello.pas", "src/keys.pas", "--title", "CRT"});
    Add({"lib/dos.vlm", "src/dir.pas", "--title", "DOS"});
  }
};

TEST_F(VlmGrepTest, PrintsArchiveMemberLineAndText) {
  MakeLibrary();
  RunResult r = Run({"grep", "WriteLn", "lib"});
  EXPECT_EQ(r.exit, 0) << r.err;
  EXPECT_EQ(r.out, "lib/crt.vlm:HELLO.PAS:3:\tWriteLn('Hello');\n");
  r = Run({"grep", "-i", "writeln", "lib"});
  EXPECT_EQ(r.out, "lib/crt.vlm:HELLO.PAS:3:\tWriteLn('Hello');\nlib/dos.vlm:DIR.PAS:4:  writeln(S.Name);\n");
  // Archives named one by one, in the order given.
  r = Run({"grep", "begin", "lib/dos.vlm", "lib/crt.vlm"});
  EXPECT_EQ(r.out, "lib/dos.vlm:DIR.PAS:3:begin\nlib/crt.vlm:HELLO.PAS:2:begin\nlib/crt.vlm:KEYS.PAS:2:begin\n");
  r = Run({"grep", "-l", "-i", "BEGIN", "lib"});
  EXPECT_EQ(r.out, "lib/crt.vlm:HELLO.PAS\nlib/crt.vlm:KEYS.PAS\nlib/dos.vlm:DIR.PAS\n");
}

TEST_F(VlmGrepTest, MatchesWholeWordsAndRegularExpressions) {
  MakeLibrary();
  EXPECT_EQ(Run({"grep", "-w", "Key", "lib"}).exit, 1);
  EXPECT_EQ(Run({"grep", "-w", "KeyPressed", "lib"}).out, "lib/crt.vlm:KEYS.PAS:3:  if KeyPressed then Halt;\n");
  EXPECT_EQ(Run({"grep", "-E", "^uses (Crt|Dos);$", "lib"}).out,
            "lib/crt.vlm:KEYS.PAS:1:uses Crt;\nlib/dos.vlm:DIR.PAS:1:uses Dos;\n");
  // Without -E the pattern is plain text.
  EXPECT_EQ(Run({"grep", "S.Name", "lib"}).exit, 0);
  EXPECT_EQ(Run({"grep", "S.N.me", "lib"}).exit, 1);
  EXPECT_EQ(Run({"grep", "-E", "S.N.me", "lib"}).exit, 0);
  // Short options group as getopt groups them; a value may follow in the same word.
  const std::string keys = "lib/crt.vlm:KEYS.PAS:3:  if KeyPressed then Halt;\n";
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"grep", "-iw", "keypressed", "lib"}, {"grep", "-wij1", "keypressed", "lib"},
        {"grep", "-wij", "2", "keypressed", "lib"}}) {
    const RunResult r = Run(args);
    EXPECT_EQ(r.exit, 0) << args[1] << ": " << r.err;
    EXPECT_EQ(r.out, keys) << args[1];
  }
  const RunResult bad = Run({"grep", "-iZ", "keypressed", "lib"});
  EXPECT_EQ(bad.exit, 2);
  EXPECT_NE(bad.err.find("unknown option '-Z' in '-iZ'"), std::string::npos) << bad.err;
}

TEST_F(VlmGrepTest, WritesJsonRecords) {
  MakeLibrary();
  const RunResult r = Run({"grep", "--json", "-i", "hello", "lib/crt.vlm"});
  ASSERT_EQ(r.exit, 0) << r.err;
  std::vector<Json> records;
  std::size_t from = 0;
  for (std::size_t nl = r.out.find('\n'); nl != std::string::npos; nl = r.out.find('\n', from)) {
    Json j;
    ASSERT_TRUE(Json::Parse(r.out.substr(from, nl - from), j)) << r.out;
    records.push_back(j);
    from = nl + 1;
  }
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0]["archive"].text, "lib/crt.vlm");
  EXPECT_EQ(records[0]["member"].text, "HELLO.PAS");
  EXPECT_EQ(records[0]["line"].number, 1);
  EXPECT_EQ(records[0]["text"].text, "program Hello;");
  EXPECT_EQ(records[1]["text"].text, "\tWriteLn('Hello');");

  // The other output forms as records of their own.
  auto lines = [&](const std::vector<std::string>& args) {
    std::vector<Json> out;
    const RunResult run = Run(args);
    EXPECT_EQ(run.exit, 0) << run.err;
    std::size_t at = 0;
    for (std::size_t nl = run.out.find('\n'); nl != std::string::npos; nl = run.out.find('\n', at)) {
      Json j;
      EXPECT_TRUE(Json::Parse(run.out.substr(at, nl - at), j)) << run.out;
      out.push_back(j);
      at = nl + 1;
    }
    return out;
  };
  const std::vector<Json> counts = lines({"grep", "--json", "-c", "begin", "lib/crt.vlm"});
  ASSERT_EQ(counts.size(), 2u);
  EXPECT_EQ(counts[1]["member"].text, "KEYS.PAS");
  EXPECT_EQ(counts[1]["count"].number, 1);
  EXPECT_EQ(counts[1]["line"].kind, Json::kNull);
  const std::vector<Json> context = lines({"grep", "--json", "-A", "1", "Halt", "lib/crt.vlm"});
  ASSERT_EQ(context.size(), 2u);
  EXPECT_EQ(context[0]["context"].kind, Json::kNull);
  EXPECT_EQ(context[1]["line"].number, 4);
  EXPECT_TRUE(context[1]["context"].boolean);
  const std::vector<Json> only = lines({"grep", "--json", "-o", "-i", "hel+o", "-E", "lib/crt.vlm"});
  ASSERT_EQ(only.size(), 2u);
  EXPECT_EQ(only[0]["text"].text, "Hello");
}

TEST_F(VlmGrepTest, ExitCodesTellMatchNoMatchAndError) {
  MakeLibrary();
  EXPECT_EQ(Run({"grep", "Halt", "lib"}).exit, 0);
  RunResult r = Run({"grep", "nowhere", "lib"});
  EXPECT_EQ(r.exit, 1);
  EXPECT_EQ(r.out, "");
  r = Run({"grep", "-E", "a(", "lib"});
  EXPECT_EQ(r.exit, 2);
  EXPECT_NE(r.err.find("bad pattern"), std::string::npos) << r.err;
  EXPECT_EQ(Run({"grep"}).exit, 2);
  EXPECT_EQ(Run({"grep", "x", "-j", "0", "lib"}).exit, 2);
  // A file that is no archive is said, the others are searched, and the
  // error decides the exit code.
  Write("lib/notes.vlm", "just notes\n");
  r = Run({"grep", "Halt", "lib"});
  EXPECT_EQ(r.exit, 4);
  EXPECT_EQ(r.out, "lib/crt.vlm:KEYS.PAS:3:  if KeyPressed then Halt;\n");
  EXPECT_NE(r.err.find("lib/notes.vlm: not a snippet archive"), std::string::npos) << r.err;
  r = Run({"grep", "Halt", "missing.vlm"});
  EXPECT_EQ(r.exit, 3);
  EXPECT_NE(r.err.find("missing.vlm"), std::string::npos) << r.err;
}

TEST_F(VlmGrepTest, SaysWhichEntryIsDamaged) {
  SnippetSpec good{"GOOD.PAS", "WriteLn\r\n"};
  SnippetSpec bad{"BAD.PAS", "WriteLn too\r\n"};
  std::string bytes = ArchiveBytes({good, bad}, "HAND MADE");
  bytes[bytes.rfind("WriteLn too")] = 'w';  // no longer the data the CRC was made of
  Write("hand.vlm", bytes);
  const RunResult r = Run({"grep", "WriteLn", "hand.vlm"});
  EXPECT_EQ(r.exit, 4);
  EXPECT_EQ(r.out, "hand.vlm:GOOD.PAS:1:WriteLn\n");
  EXPECT_NE(r.err.find("hand.vlm:BAD.PAS"), std::string::npos) << r.err;
}

TEST_F(VlmGrepTest, SearchesTheLibraryOfVelmWithoutOperands) {
  MakeLibrary();
  // VELM names the library; the DOS path of a host directory is found
  // through the drive table (C: is the test directory).
  const RunResult r = [&] {
    ::setenv("VELM", Path("lib").c_str(), 1);
    RunResult run = Run({"grep", "KeyPressed"});
    ::unsetenv("VELM");
    return run;
  }();
  EXPECT_EQ(r.exit, 0) << r.err;
  EXPECT_NE(r.out.find("crt.vlm:KEYS.PAS:3:"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace velm::testing

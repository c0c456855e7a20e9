// The command line itself: help and version, the spellings of verbs and
// modifiers, and usage errors with exit code 2.
#include <string>
#include <vector>

#include "tests/tools/vlm_fixture.h"

namespace velm::testing {
namespace {

using VlmUsageTest = VlmTest;

// Joins the arguments for failure messages, so a failing row in a table can be recognised. An
// empty command line gives an empty string.
std::string Shown(const std::vector<std::string>& args) {
  std::string shown;
  for (const std::string& a : args) shown += a + " ";
  return shown;
}

TEST_F(VlmUsageTest, HelpForTheToolAndEveryVerb) {
  RunResult r = Run({"--help"});
  EXPECT_EQ(r.exit, 0);
  for (const char* verb : {"l ARCHIVE", "v ARCHIVE", "t ARCHIVE", "p ARCHIVE", "x ARCHIVE", "a ARCHIVE",
                           "d ARCHIVE", "bundle UPDATER", "(e is the same)"}) {
    // Each fragment must appear somewhere in the general help; the order and the wording around it
    // are free.
    EXPECT_NE(r.out.find(verb), std::string::npos) << verb;
  }
  for (const char* verb : {"l", "v", "t", "p", "x", "e", "a", "d", "bundle"}) {
    r = Run({verb, "--help"});
    EXPECT_EQ(r.exit, 0) << verb;
    // Searching backwards from position 0 can only match at the start, so this means "begins
    // with". The line must name the verb as typed, so `e` gets its own usage line although it does
    // the same as `x`.
    EXPECT_EQ(r.out.rfind(std::string("Usage: vlm ") + verb + " ", 0), 0u) << r.out;
  }
  r = Run({"a", "--help"});
  for (const char* option : {"--category", "--subject", "--author", "--keywords", "--title", "--name", "--text",
                             "--key", "--strict", "--quiet"}) {
    EXPECT_NE(r.out.find(option), std::string::npos) << option;
  }
  r = Run({"--version"});
  EXPECT_EQ(r.exit, 0);
  EXPECT_EQ(r.out, "vlm " VELM_VERSION "\n");
}

// Runs command lines that must be refused before any archive is opened or made. Exit code 2 sets
// them apart from failures while working, which give 1.
TEST_F(VlmUsageTest, BadUsageExitsWithTwoAndTouchesNothing) {
  // The source files exist, so a refusal cannot come from a missing input. The names are chosen to
  // collide or not to fit: 0001.pas and other/0001.PAS would be the same member, and "long-name"
  // has nine characters where DOS allows eight.
  Write("src/0001.pas", "one");
  Write("src/0002.pas", "two");
  Write("src/long-name.pas", "three");
  Write("src/other/0001.PAS", "four");
  Write("src/lib.)2(", "five");
  // Rows go roughly by verb: unknown verbs and modifiers first, then missing or doubled values,
  // then values that do not fit their field. The key rows fail on a letter that is no hexadecimal
  // digit, on nine digits where eight fit, and on one key for two files.
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"frobnicate"},
      {"--versions"},
      {"l"},
      {"l", "--jsn", "lib.vlm"},
      {"lz", "lib.vlm"},        // no modifier z
      {"lf", "lib.vlm"},        // f is no modifier of l
      {"xw", "lib.vlm"},        // w needs =DIR
      {"xw=", "lib.vlm"},
      {"v"},
      {"t"},
      {"p"},
      {"p", "lib.vlm", "--json"},
      {"x"},
      {"x", "lib.vlm", "-C"},
      {"x", "lib.vlm", "-C", "a", "--directory", "b"},
      {"xw=a", "lib.vlm", "-C", "b"},
      {"a", "lib.vlm"},
      {"a", "lib.vlm", "src/0001.pas", "--subject"},
      {"a", "lib.vlm", "src/0001.pas", "--key", "12345G"},
      {"a", "lib.vlm", "src/0001.pas", "--key", "123456789"},
      {"a", "lib.vlm", "src/0001.pas", "src/0002.pas", "--key", "1234"},
      {"a", "lib.vlm", "src/long-name.pas"},
      {"a", "lib.vlm", "src/long-name.pas", "--name", "long-name.pas"},
      {"a", "lib.vlm", "src/0001.pas", "src/0002.pas", "--name", "0003.PAS"},
      {"a", "lib.vlm", "src/0001.pas", "src/other/0001.PAS"},
      {"a", "lib.vlm", "src/lib.)2("},  // the rewrite's own name is never packed
      {"a", "lib.vlm", "src/0001.pas", "--text=yes"},
      {"a", "lib.vlm", "src/0001.pas", "--title", "A", "--title", "B"},
      {"a", "lib.vlm", "src/0001.pas", "--subject", "\xFF\xFE"},
      {"a", "lib.vlm", "src/0001.pas", "--subject", "\xE2\x82\xAC"},  // the euro sign is not in 437
      {"a", "lib.vlm", "src/0001.pas", "--strict", "--author", std::string(36, 'a')},
      {"a", "a-long-archive-name.vlm", "src/0001.pas", "--strict"},  // the category would be cut
      {"d", "lib.vlm"},
      {"bundle", "a", "b"},
      {"bundle", "a", "b", "c", "d"},
  };
  for (const std::vector<std::string>& args : cases) {
    const RunResult r = Run(args);
    EXPECT_EQ(r.exit, 2) << Shown(args) << "\n" << r.err;
    EXPECT_NE(r.err.find("vlm: "), std::string::npos) << Shown(args);
    // The message must also point to the help, so the user knows where to look next.
    EXPECT_NE(r.err.find("--help'"), std::string::npos) << Shown(args);
    // Checked after each row, so the failure names the command that made the file.
    EXPECT_FALSE(Exists("lib.vlm")) << Shown(args);
    EXPECT_FALSE(Exists("a-long-archive-name.vlm")) << Shown(args);
  }
}

// Every spelling an LHA user may type, against what it must do: the exit
// code, a text standard output must hold (or "" for none at all), and a
// file that must be there afterwards.
TEST_F(VlmUsageTest, VerbsAndModifiersAsTheLhaToolsSpellThem) {
  Write("src/0001.pas", "one");
  Add({"lib.vlm", "src/0001.pas", "--subject", "First", "--title", "TOPIC"});
  Write("taken/0001.PAS", "old");
  struct Case {
    std::vector<std::string> args;
    int exit;
    std::string out;  // "" : nothing on standard output
    std::string made;
  } cases[] = {
      {{"x", "lib.vlm", "-C", "o1"}, 0, "extracted 0001.PAS", "o1/0001.PAS"},
      {{"e", "lib.vlm", "-C", "o2"}, 0, "extracted 0001.PAS", "o2/0001.PAS"},
      {{"-x", "lib.vlm", "-C", "o3"}, 0, "extracted 0001.PAS", "o3/0001.PAS"},
      {{"xw=o4", "lib.vlm"}, 0, "extracted 0001.PAS", "o4/0001.PAS"},
      {{"eqw=o5", "lib.vlm"}, 0, "", "o5/0001.PAS"},
      {{"x", "--directory=o6", "--quiet", "lib.vlm"}, 0, "", "o6/0001.PAS"},
      {{"xq", "lib.vlm", "-C", "o7", "-q"}, 0, "", "o7/0001.PAS"},  // a flag may be repeated
      {{"x", "lib.vlm", "-C", "taken"}, 5, "", "taken/0001.PAS"},
      {{"xf", "lib.vlm", "-C", "taken"}, 0, "extracted 0001.PAS", "taken/0001.PAS"},
      {{"x", "--force", "lib.vlm", "-C", "taken"}, 0, "extracted 0001.PAS", "taken/0001.PAS"},
      {{"efq", "lib.vlm", "-C", "taken"}, 0, "", "taken/0001.PAS"},
      {{"l", "lib.vlm"}, 0, "Title: TOPIC", ""},
      {{"lq", "lib.vlm"}, 0, "0001.PAS", ""},
      {{"-l", "lib.vlm"}, 0, "Title: TOPIC", ""},
      {{"v", "lib.vlm"}, 0, "Subject    First", ""},
      {{"vq", "lib.vlm"}, 0, "Subject    First", ""},
      {{"t", "lib.vlm"}, 0, "1 entry tested, all good", ""},
      {{"tq", "lib.vlm"}, 0, "", ""},
      {{"p", "lib.vlm"}, 0, "one", ""},
      {{"pq", "lib.vlm", "0001.PAS"}, 0, "one", ""},
  };
  for (const Case& c : cases) {
    const RunResult r = Run(c.args);
    EXPECT_EQ(r.exit, c.exit) << Shown(c.args) << "\n" << r.err;
    if (c.out.empty()) {
      EXPECT_EQ(r.out, "") << Shown(c.args);
    } else {
      EXPECT_NE(r.out.find(c.out), std::string::npos) << Shown(c.args) << "\n" << r.out;
    }
    if (!c.made.empty()) {
      EXPECT_TRUE(Exists(c.made)) << Shown(c.args);
    }
  }
  EXPECT_EQ(Read("taken/0001.PAS"), "one");
  // The quiet listing is the entry lines alone.
  const RunResult lq = Run({"lq", "lib.vlm"});
  EXPECT_EQ(lq.out.find("Title:"), std::string::npos) << lq.out;
  EXPECT_EQ(lq.out.find("Member"), std::string::npos) << lq.out;
  EXPECT_EQ(std::count(lq.out.begin(), lq.out.end(), '\n'), 1) << lq.out;
}

TEST_F(VlmUsageTest, OptionsMayStandAnywhereAndTakeValuesAfterAnEqualsSign) {
  Write("src/0001.pas", "one");
  // Options stand before, between and after the operands here, and the archive is still the first
  // operand.
  Add({"--subject=Early", "lib.vlm", "--text", "src/0001.pas", "--key=0xBEEF"});
  const Json doc = ListJson({"lib.vlm"});
  EXPECT_EQ(doc["archives"][0]["entries"][0]["subject"].text, "Early");
  // The 0x prefix is accepted and the key is filled up with zeros to eight digits.
  EXPECT_EQ(doc["archives"][0]["entries"][0]["key"].text, "0000BEEF");

  // After "--" everything is an operand, even what looks like an option.
  Write("-x.pas", "dash");
  const RunResult d = Run({"a", "dash.vlm", "--", "-x.pas"});
  EXPECT_EQ(d.exit, 0) << d.err;
  // The dash is kept as part of the member name, which is put into capitals like the others.
  EXPECT_NE(Run({"l", "dash.vlm"}).out.find("-X.PAS"), std::string::npos);
}

}  // namespace
}  // namespace velm::testing

// The command line itself: help, and usage errors with exit code 2.
#include <string>
#include <vector>

#include "tests/tools/vlm_fixture.h"

namespace velm::testing {
namespace {

using VlmUsageTest = VlmTest;

TEST_F(VlmUsageTest, HelpForTheToolAndEveryVerb) {
  RunResult r = Run({"--help"});
  EXPECT_EQ(r.exit, 0);
  for (const char* verb : {"l ARCHIVE", "t ARCHIVE", "p ARCHIVE", "x ARCHIVE", "a ARCHIVE", "d ARCHIVE",
                           "bundle UPDATER"}) {
    EXPECT_NE(r.out.find(verb), std::string::npos) << verb;
  }
  for (const char* verb : {"l", "t", "p", "x", "a", "d", "bundle"}) {
    r = Run({verb, "--help"});
    EXPECT_EQ(r.exit, 0) << verb;
    EXPECT_EQ(r.out.rfind(std::string("Usage: vlm ") + verb + " ", 0), 0u) << r.out;
  }
  r = Run({"a", "--help"});
  for (const char* option : {"--category", "--subject", "--author", "--keywords", "--title", "--text", "--key"}) {
    EXPECT_NE(r.out.find(option), std::string::npos) << option;
  }
}

TEST_F(VlmUsageTest, BadUsageExitsWithTwoAndTouchesNothing) {
  Write("src/0001.pas", "one");
  Write("src/0002.pas", "two");
  Write("src/long-name.pas", "three");
  Write("src/other/0001.PAS", "four");
  Write("src/lib.)2(", "five");
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"frobnicate"},
      {"l"},
      {"l", "--jsn", "lib.vlm"},
      {"t"},
      {"p", "lib.vlm"},
      {"x"},
      {"x", "lib.vlm", "-C"},
      {"a", "lib.vlm"},
      {"a", "lib.vlm", "src/0001.pas", "--subject"},
      {"a", "lib.vlm", "src/0001.pas", "--key", "12345G"},
      {"a", "lib.vlm", "src/0001.pas", "--key", "123456789"},
      {"a", "lib.vlm", "src/0001.pas", "src/0002.pas", "--key", "1234"},
      {"a", "lib.vlm", "src/long-name.pas"},
      {"a", "lib.vlm", "src/0001.pas", "src/other/0001.PAS"},
      {"a", "lib.vlm", "src/lib.)2("},  // the rewrite's own name is never packed
      {"a", "lib.vlm", "src/0001.pas", "--text=yes"},
      {"a", "lib.vlm", "src/0001.pas", "--title", "A", "--title", "B"},
      {"a", "lib.vlm", "src/0001.pas", "--subject", "\xFF\xFE"},
      {"a", "lib.vlm", "src/0001.pas", "--subject", "\xE2\x82\xAC"},  // the euro sign is not in 437
      {"d", "lib.vlm"},
      {"bundle", "a", "b"},
      {"bundle", "a", "b", "c", "d"},
  };
  for (const std::vector<std::string>& args : cases) {
    std::string shown;
    for (const std::string& a : args) shown += a + " ";
    const RunResult r = Run(args);
    EXPECT_EQ(r.exit, 2) << shown << "\n" << r.err;
    EXPECT_NE(r.err.find("vlm: "), std::string::npos) << shown;
    EXPECT_FALSE(Exists("lib.vlm")) << shown;
  }
}

TEST_F(VlmUsageTest, OptionsMayStandAnywhereAndTakeValuesAfterAnEqualsSign) {
  Write("src/0001.pas", "one");
  Add({"--subject=Early", "lib.vlm", "--text", "src/0001.pas", "--key=0xBEEF"});
  const RunResult r = Run({"l", "lib.vlm", "--json"});
  ASSERT_EQ(r.exit, 0) << r.err;
  Json doc;
  ASSERT_TRUE(Json::Parse(r.out, doc)) << r.out;
  EXPECT_EQ(doc["archives"][0]["entries"][0]["subject"].text, "Early");
  EXPECT_EQ(doc["archives"][0]["entries"][0]["key"].text, "0000BEEF");

  // After "--" everything is an operand, even what looks like an option.
  Write("-x.pas", "dash");
  const RunResult d = Run({"a", "dash.vlm", "--", "-x.pas"});
  EXPECT_EQ(d.exit, 0) << d.err;
  EXPECT_NE(Run({"l", "dash.vlm"}).out.find("-X.PAS"), std::string::npos);
}

}  // namespace
}  // namespace velm::testing

#include "update/topic_archive.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/update/merge_fixture.h"

namespace velm::testing {
namespace {

using namespace std::string_literals;
using TopicArchiveTest = MergeFixture;

// The same test of a file as the archive layer's when it opens one: an
// entry header within the first 2048 bytes, wherever it starts there.
TEST_F(TopicArchiveTest, ASnippetArchiveIsAFileWithAnEntryHeaderInItsHead) {
  const std::string entry = StoredEntry({"0001.PAS", SnippetText("x"), "FILES.VLM", "X"});
  struct Case {
    const char* what;
    std::string bytes;
    bool archive;
  };
  const std::vector<Case> cases = {
      {"an archive", ArchiveBytes({{"0001.PAS", SnippetText("x"), "FILES.VLM", "X"}}, "T"), true},
      {"entries after a prefix", std::string(500, 'p') + entry + '\0', true},
      {"header starting at byte 2040", std::string(2040, 'p') + entry + '\0', true},
      {"header starting at byte 2041", std::string(2041, 'p') + entry + '\0', false},
      {"another method letter", "\xC3\x00-vz1-"s + std::string(200, ' '), true},
      {"-vl at byte 2 and no header", "xx-vl and then plain text" + std::string(100, ' '), false},
      {"five bytes", "ab-vl", false},
      {"plain text", "not a snippet archive at all", false},
      {"empty", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    drive_.WriteFile("LIB/T.VLM", c.bytes);
    EXPECT_EQ(update::IsSnippetArchive("C:\\LIB\\T.VLM"), c.archive);
  }
  EXPECT_FALSE(update::IsSnippetArchive("C:\\LIB\\NONE.VLM"));
  EXPECT_FALSE(update::IsSnippetArchive("C:\\LIB"));
}

}  // namespace
}  // namespace velm::testing

#include "update/topic_archive.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/update/merge_fixture.h"

namespace velm::testing {
namespace {

using namespace std::string_literals;
using TopicArchiveTest = MergeFixture;

// The archive layer's header search, asked for a header at byte 0: a file
// that merely has "-vl" there is none, and neither is an archive after a
// prefix, which the update leaves alone.
TEST_F(TopicArchiveTest, ASnippetArchiveIsAFileThatStartsWithAnEntryHeader) {
  const std::string entry = EntryBytes({"0001.PAS", SnippetText("x"), "FILES.VLM", "X"});
  struct Case {
    const char* what;
    std::string bytes;
    bool archive;
  };
  const std::vector<Case> cases = {
      {"an archive", ArchiveBytes({{"0001.PAS", SnippetText("x"), "FILES.VLM", "X"}}, "T"), true},
      {"a single entry and the end byte", entry + '\0', true},
      {"entries after a prefix", std::string(500, 'p') + entry + '\0', false},
      {"a header one byte in", "p" + entry + '\0', false},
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

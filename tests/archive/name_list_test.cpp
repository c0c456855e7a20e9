/*
 * Checks the lists of DOS file names that serve as masks and as results: how a path is split into
 * directory, name and extension, how masks match, and how a list is sorted, disposed of and
 * expanded into the files on disk. The tests build a list through AddMask or AddFileName and
 * compare it as a plain vector of parts. AddMask fills wildcards out to the full 8.3 width, while
 * AddFileName leaves them alone, and the matching tests rely on that filled form. The last two
 * tests use the archive fixture, for its heap budget and its test drive.
 */
#include "archive/name_list.h"

#include <gtest/gtest.h>

#include "tests/archive/archive_fixture.h"

namespace velm::archive {
namespace {

using testing::ArchiveTest;

struct Parts {
  std::string dir, name, ext;
  bool operator==(const Parts&) const = default;
};

// Follows the next links from first, so the vector also shows the order of the list. An empty list
// gives an empty vector.
std::vector<Parts> Contents(const NameList& list) {
  std::vector<Parts> v;
  for (const NameNode* n = list.first; n; n = n->next) v.push_back({n->dir, n->name, n->ext});
  return v;
}

// A star becomes question marks up to the end of its part, and what follows it there is dropped:
// A*B becomes A and seven question marks. No dot at all means any extension, but a trailing dot
// means an empty one.
TEST(NameList, AddMaskNormalisesAndFillsWildcards) {
  struct Case {
    const char* path;
    Parts parts;
  };
  const std::vector<Case> cases = {
      {"*.PAS", {"", "????????", "PAS"}},
      {"0096", {"", "0096", "???"}},
      {"A*B.C*", {"", "A???????", "C??"}},
      {"0096.", {"", "0096", ""}},
      {"c:/lib/crt.vlm", {"C:\\LIB\\", "CRT", "VLM"}},
      {"C:\\LIB\\", {"C:\\LIB\\", "????????", "???"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    NameList list;
    ASSERT_TRUE(AddMask(c.path, list));
    EXPECT_EQ(Contents(list), std::vector<Parts>{c.parts});
  }
}

// Case and slashes are still normalised; what stays is the wildcards and the missing extension,
// which AddMask would have filled with question marks.
TEST(NameList, AddFileNameKeepsNameAsItIs) {
  NameList list;
  ASSERT_TRUE(AddFileName("sub/file.txt", list));
  ASSERT_TRUE(AddFileName("NOEXT", list));
  ASSERT_TRUE(AddFileName("A*.?", list));
  EXPECT_EQ(Contents(list), (std::vector<Parts>{{"SUB\\", "FILE", "TXT"}, {"", "NOEXT", ""}, {"", "A*", "?"}}));
  EXPECT_EQ(list.last->name, "A*");
}

TEST(NameList, MatchingMasks) {
  struct Case {
    const char* mask;
    const char* file;
    bool match;
  };
  const std::vector<Case> cases = {
      {"0095.PAS", "0095.PAS", true},
      {"0095.PAS", "0095.BAK", false},
      {"0095.PAS", "009.PAS", false},
      {"0095.PAS", "00951.PAS", false},
      {"0095.PAS", "0095", false},
      {"*.PAS", "0095.PAS", true},
      {"*.PA?", "0095.PA", true},  // '?' also matches the padding
      {"*.PAS", "0095.PA", false},
      {"*.*", "ANYTHING", true},
      {"0096.", "0096", true},
      {"0096.", "0096.PAS", false},
      {"??95.PAS", "0095.PAS", true},
      {"C:\\LIB\\*.PAS", "C:\\LIB\\0095.PAS", true},
      {"C:\\LIB\\*.PAS", "0095.PAS", false},
      {"*.PAS", "C:\\LIB\\0095.PAS", true},  // a mask without directory ignores it
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.mask) + " vs " + c.file);
    NameList list;
    ASSERT_TRUE(AddMask(c.mask, list));
    EXPECT_EQ(MatchesMask(c.file, *list.first), c.match);
  }
}

TEST(NameList, MatchesAny) {
  // An empty list sets no restriction, so it matches every name.
  NameList empty;
  EXPECT_TRUE(MatchesAny("WHATEVER.XYZ", empty));
  NameList list;
  AddMask("*.BAK", list);
  AddMask("0095.PAS", list);
  EXPECT_TRUE(MatchesAny("0095.pas", list));  // upper-cased before matching
  EXPECT_TRUE(MatchesAny("old.bak", list));
  EXPECT_FALSE(MatchesAny("0096.PAS", list));
}

// The directory is compared first, so SUB\A.AAA comes last although its name and extension would
// put it ahead of B.PAS.
TEST(NameList, SortByDirNameExt) {
  NameList list;
  for (const char* n : {"B.PAS", "A.PAS", "SUB\\A.AAA", "A.BAK"}) AddFileName(n, list);
  SortNameList(list);
  EXPECT_EQ(Contents(list), (std::vector<Parts>{{"", "A", "BAK"}, {"", "A", "PAS"}, {"", "B", "PAS"}, {"SUB\\", "A", "AAA"}}));
  DisposeNameList(list);
  EXPECT_TRUE(list.empty());
  EXPECT_EQ(list.last, nullptr);
}

TEST_F(ArchiveTest, AddingNamesWithoutMemoryFails) {
  // Too small a budget for a node: AddMask must report the failure and leave the list as it was.
  platform::SetHeapBudgetForTesting(8);
  NameList list;
  EXPECT_FALSE(AddMask("0095.PAS", list));
  EXPECT_TRUE(list.empty());
}

TEST_F(ArchiveTest, ExpandMasksFindsFilesWithTheMasksDirectory) {
  drive.WriteFile("0095.PAS", "a");
  drive.WriteFile("0096.PAS", "b");
  drive.WriteFile("NOTE.TXT", "c");
  drive.WriteFile("LIB/X.PAS", "d");
  // A directory whose name fits the mask; it must not turn up among the files.
  drive.MakeDir("DIR.PAS");
  const std::string cwd = platform::TheDos().Absolute(".");

  NameList masks;
  AddMask("*.PAS", masks);
  AddMask("C:\\LIB\\*.PAS", masks);
  NameList files;
  EXPECT_EQ(ExpandMasks(drive.Dos(), masks, files), kStatusOk);
  // Sorted first, so that the comparison does not depend on the order in which the files were
  // found.
  SortNameList(files);
  EXPECT_EQ(Contents(files), (std::vector<Parts>{{"", "0095", "PAS"}, {"", "0096", "PAS"}, {"C:\\LIB\\", "X", "PAS"}}));
  EXPECT_EQ(platform::TheDos().Absolute("."), cwd);  // current directory untouched

  // One mask without a match fails the whole call, even when another finds files, and a missing
  // directory has a status of its own.
  struct Failing {
    std::vector<const char*> masks;
    std::uint16_t status;
  };
  const std::vector<Failing> failing = {
      {{"*.BAK"}, kStatusFileNotFound},
      {{"*.PAS", "*.BAK"}, kStatusFileNotFound},
      {{"C:\\NOWHERE\\*.PAS", "*.PAS"}, kStatusPathNotFound},
  };
  for (const Failing& f : failing) {
    SCOPED_TRACE(f.masks.front());
    NameList m;
    for (const char* s : f.masks) AddMask(s, m);
    NameList out;
    EXPECT_EQ(ExpandMasks(drive.Dos(), m, out), f.status);
  }
}

}  // namespace
}  // namespace velm::archive

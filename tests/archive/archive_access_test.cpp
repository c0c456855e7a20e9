#include "archive/archive_access.h"

#include <gtest/gtest.h>

#include "archive/directory.h"
#include "tests/archive/archive_fixture.h"

namespace velm {
namespace {

using testing::ArchiveBytes;
using testing::ArchiveTest;
using testing::EntrySpec;
using testing::SixSnippets;
using testing::TrailerBytes;

TEST_F(ArchiveTest, OpenArchiveOutcomes) {
  drive.WriteFile("GOOD.VLM", ArchiveBytes(SixSnippets(), "T", 6));
  drive.WriteFile("TEXT.TXT", "just some text");
  OpenArchive("GOOD.VLM");
  EXPECT_EQ(ArcStatus, 0);
  EXPECT_TRUE(CurrentArchive.IsOpen());
  EXPECT_EQ(CurrentArchive.firstHeaderPos, 0);
  CloseArchive();
  EXPECT_FALSE(CurrentArchive.IsOpen());

  OpenArchive("MISSING.VLM");
  EXPECT_EQ(ArcStatus, kStatusFileNotFound);
  EXPECT_FALSE(CurrentArchive.IsOpen());

  OpenArchive("TEXT.TXT");
  EXPECT_EQ(ArcStatus, kStatusNotArchive);
  EXPECT_TRUE(CurrentArchive.IsOpen());  // stays open for the caller to close
  CloseArchive();
}

TEST_F(ArchiveTest, CreateArchiveNamesAndRefusesExistingFiles) {
  CreateArchive("CRT");
  EXPECT_EQ(ArcStatus, 0);
  EXPECT_EQ(CurrentArchive.name, "CRT.LZH");
  EXPECT_TRUE(CurrentArchive.newlyCreated);
  CloseArchive();
  EXPECT_TRUE(RootFiles().count("CRT.LZH"));

  CreateArchive("FILES.VLM");
  EXPECT_EQ(ArcStatus, 0);
  EXPECT_EQ(CurrentArchive.name, "FILES.VLM");
  CloseArchive();

  drive.WriteFile("OLD.VLM", "precious");
  CreateArchive("OLD.VLM");
  EXPECT_EQ(ArcStatus, kStatusArchiveExists);
  EXPECT_FALSE(CurrentArchive.IsOpen());
  EXPECT_EQ(drive.ReadFile("OLD.VLM"), "precious");
}

TEST_F(ArchiveTest, ReadTrailerCases) {
  // Fresh, empty archive: defaults and no failure.
  CreateArchive("NEW.VLM");
  ArchiveTrailer t;
  t.title.Set("junk");
  ReadTrailer(t);
  EXPECT_EQ(ArcStatus, 0);
  EXPECT_EQ(t, DefaultTrailer());
  CloseArchive();

  // An archive as a rewrite leaves it: no trailer yet.
  drive.WriteFile("RW.VLM", ArchiveBytes(SixSnippets()));
  OpenArchive("RW.VLM");
  ReadTrailer(t);
  EXPECT_EQ(ArcStatus, kStatusNotArchive);
  EXPECT_EQ(t.title.str(), "UNTITLED");
  EXPECT_EQ(t.entryCount, 0);
  CloseArchive();

  // Shorter than a trailer.
  drive.WriteFile("TINY.VLM", ArchiveBytes({EntrySpec{.data = ""}}).substr(0, 100));
  OpenArchive("TINY.VLM");
  ReadTrailer(t);
  EXPECT_EQ(ArcStatus, kStatusNotArchive);
  CloseArchive();

  // A failure already pending stays, and the defaults come back.
  drive.WriteFile("OK.VLM", ArchiveBytes(SixSnippets(), "A TITLE", 6));
  OpenArchive("OK.VLM");
  ArcStatus = kStatusDiskFull;
  ReadTrailer(t);
  EXPECT_EQ(ArcStatus, kStatusDiskFull);
  EXPECT_EQ(t.title.str(), "UNTITLED");
  ArcStatus = 0;
  ReadTrailer(t);
  EXPECT_EQ(ArcStatus, 0);
  EXPECT_EQ(t.title.str(), "A TITLE");
  EXPECT_EQ(t.entryCount, 6);
  CloseArchive();
}

TEST_F(ArchiveTest, WriteTrailerCountsAndReplacesInPlace) {
  const std::string body = ArchiveBytes(SixSnippets());
  drive.WriteFile("A.VLM", body + TrailerBytes("OLD", 3) + "stray bytes after the trailer");
  OpenArchive("A.VLM");
  ArchiveTrailer t;
  t.title.Set("NEW TITLE");
  WriteTrailer(t, 0);
  EXPECT_EQ(ArcStatus, 0);
  EXPECT_EQ(t.entryCount, 6);  // counted, and set in the caller's record
  EXPECT_EQ(t.marker.str(), kTrailerMarker);
  EXPECT_EQ(drive.ReadFile("A.VLM"), body + TrailerBytes("NEW TITLE", 6));

  WriteTrailer(t, 0x10002);  // low 16 bits, whatever the archive holds
  EXPECT_EQ(ArcStatus, 0);
  EXPECT_EQ(t.entryCount, 2);
  WriteTrailer(t, 142);
  EXPECT_EQ(drive.ReadFile("A.VLM"), body + TrailerBytes("NEW TITLE", 142));
  CloseArchive();
}

TEST_F(ArchiveTest, WriteTrailerWritesNothingWhenItCannot) {
  CreateArchive("EMPTY.VLM");
  ArchiveTrailer t;
  WriteTrailer(t, 5);
  EXPECT_EQ(ArcStatus, 0);
  CloseArchive();
  EXPECT_EQ(drive.ReadFile("EMPTY.VLM"), "");

  WriteTrailer(t, 5);  // closed
  EXPECT_EQ(ArcStatus, 0);

  // A walk that fails (damaged second header) leaves the file alone.
  std::vector<EntrySpec> entries = SixSnippets();
  std::string bytes = ArchiveBytes(entries);
  bytes[testing::EntryBytes(entries[0]).size() + 2] = '+';
  drive.WriteFile("BAD.VLM", bytes);
  OpenArchive("BAD.VLM");
  WriteTrailer(t, 5);
  EXPECT_EQ(ArcStatus, kStatusBadHeader);
  CloseArchive();
  EXPECT_EQ(drive.ReadFile("BAD.VLM"), bytes);

  // A pending failure (a missing trailer just reported) also writes nothing.
  drive.WriteFile("NOTRL.VLM", ArchiveBytes(entries));
  OpenArchive("NOTRL.VLM");
  ReadTrailer(t);
  ASSERT_EQ(ArcStatus, kStatusNotArchive);
  WriteTrailer(t, 0);
  EXPECT_EQ(ArcStatus, kStatusNotArchive);
  CloseArchive();
  EXPECT_EQ(drive.ReadFile("NOTRL.VLM"), ArchiveBytes(entries));
}

std::vector<std::string> Names(const ArchiveDirectory& d) {
  std::vector<std::string> names;
  for (const DirectoryItem* i = d.first; i; i = i->next) names.push_back(i->header.memberName.str());
  return names;
}

std::vector<std::string> NamesBackwards(const ArchiveDirectory& d) {
  std::vector<std::string> names;
  for (const DirectoryItem* i = d.last; i; i = i->previous) names.insert(names.begin(), i->header.memberName.str());
  return names;
}

TEST_F(ArchiveTest, ReadDirectoryInArchiveOrder) {
  drive.WriteFile("A.VLM", ArchiveBytes(SixSnippets(), "T", 6));
  ArchiveDirectory dir;
  ReadDirectory("A.VLM", dir);
  ASSERT_EQ(ArcStatus, 0);
  const std::vector<std::string> expected = {"0095.PAS", "0096.PAS", "0097.PAS", "0098.PAS", "0099.PAS", "0100.PAS"};
  EXPECT_EQ(Names(dir), expected);
  EXPECT_EQ(NamesBackwards(dir), expected);
  EXPECT_EQ(dir.count, 6);
  std::int32_t pos = 0;
  for (const DirectoryItem* i = dir.first; i; i = i->next) {
    EXPECT_FALSE(i->tagged);
    EXPECT_EQ(i->dataPosition, pos + 197);
    pos = i->dataPosition + i->header.packedSize;
  }
  EXPECT_TRUE(CurrentArchive.IsOpen());  // left open for extraction
  ClearDirectory(dir);
  EXPECT_FALSE(CurrentArchive.IsOpen());
  EXPECT_EQ(dir.first, nullptr);
  EXPECT_EQ(dir.count, 0);

  ReadDirectory("A.VLM", dir);  // can be read again
  EXPECT_EQ(dir.count, 6);
  ClearDirectory(dir);
}

TEST_F(ArchiveTest, SortedDirectoriesPutLaterEqualKeysFirst) {
  std::vector<EntrySpec> e(4);
  e[0] = {.name = "A.PAS", .data = "a", .date = 0x2200, .author = "Zed"};
  e[1] = {.name = "B.PAS", .data = "b", .date = 0x2100, .author = "Amy"};
  e[2] = {.name = "C.PAS", .data = "c", .date = 0x2200, .author = "Amy"};
  e[3] = {.name = "D.PAS", .data = "d", .date = 0x2100, .author = "Am"};
  e[0].subject = "beta";
  e[1].subject = "alpha";
  e[2].subject = "beta";
  e[3].subject = "Beta";
  drive.WriteFile("S.VLM", ArchiveBytes(e));
  struct Case {
    SortOrder order;
    std::vector<std::string> names;
  };
  const std::vector<Case> cases = {
      {kArchiveOrder, {"A.PAS", "B.PAS", "C.PAS", "D.PAS"}},
      {kByDate, {"D.PAS", "B.PAS", "C.PAS", "A.PAS"}},
      {kByAuthor, {"D.PAS", "C.PAS", "B.PAS", "A.PAS"}},
      {kBySubject, {"D.PAS", "B.PAS", "C.PAS", "A.PAS"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.order));
    ArchiveDirectory dir(c.order);
    ReadDirectory("S.VLM", dir);
    ASSERT_EQ(ArcStatus, 0);
    EXPECT_EQ(Names(dir), c.names);
    EXPECT_EQ(NamesBackwards(dir), c.names);
    ClearDirectory(dir);
  }
}

TEST_F(ArchiveTest, DirectoryFilterAndFailures) {
  std::vector<EntrySpec> entries = SixSnippets();
  drive.WriteFile("A.VLM", ArchiveBytes(entries));
  NameList filter;
  AddMask("0097.PAS", filter);
  AddMask("01??.*", filter);
  ArchiveDirectory dir;
  dir.filter = &filter;
  ReadDirectory("A.VLM", dir);
  EXPECT_EQ(ArcStatus, 0);
  EXPECT_EQ(Names(dir), (std::vector<std::string>{"0097.PAS", "0100.PAS"}));
  ClearDirectory(dir);

  NameList none;
  AddMask("*.BAK", none);
  dir.filter = &none;
  ReadDirectory("A.VLM", dir);
  EXPECT_EQ(ArcStatus, kStatusNoEntries);
  ClearDirectory(dir);
  dir.filter = nullptr;

  // A bad header keeps the items read before it.
  std::string bytes = ArchiveBytes(entries);
  std::size_t third = testing::EntryBytes(entries[0]).size() + testing::EntryBytes(entries[1]).size();
  bytes[third + 1] = static_cast<char>(bytes[third + 1] ^ 0x55);
  drive.WriteFile("B.VLM", bytes);
  ReadDirectory("B.VLM", dir);
  EXPECT_EQ(ArcStatus, kStatusBadHeader);
  EXPECT_EQ(Names(dir), (std::vector<std::string>{"0095.PAS", "0096.PAS"}));
  ClearDirectory(dir);

  // No memory for an item: the items read so far stay.
  platform::SetHeapBudgetForTesting(sizeof(DirectoryItem) - 1);
  ReadDirectory("A.VLM", dir);
  EXPECT_EQ(ArcStatus, kStatusOutOfMemory);
  EXPECT_EQ(dir.count, 0);
  ClearDirectory(dir);
  platform::SetHeapBudgetForTesting(0);

  ReadDirectory("NOPE.VLM", dir);
  EXPECT_EQ(ArcStatus, kStatusFileNotFound);
  EXPECT_EQ(dir.first, nullptr);
}

TEST_F(ArchiveTest, RemoveDirectoryItemRelinks) {
  drive.WriteFile("A.VLM", ArchiveBytes(SixSnippets()));
  ArchiveDirectory* dir = NewArchiveDirectory(kArchiveOrder);
  ASSERT_NE(dir, nullptr);
  ReadDirectory("A.VLM", *dir);
  RemoveDirectoryItem(*dir, dir->first);             // first
  RemoveDirectoryItem(*dir, dir->last);              // last
  RemoveDirectoryItem(*dir, dir->first->next);       // middle
  DirectoryItem stranger;
  RemoveDirectoryItem(*dir, &stranger);              // not in it: nothing
  const std::vector<std::string> expected = {"0096.PAS", "0098.PAS", "0099.PAS"};
  EXPECT_EQ(Names(*dir), expected);
  EXPECT_EQ(NamesBackwards(*dir), expected);
  EXPECT_EQ(dir->count, 3);
  DisposeDirectory(dir);
  EXPECT_EQ(dir, nullptr);
  EXPECT_FALSE(CurrentArchive.IsOpen());
}

}  // namespace
}  // namespace velm

/*
 * Checks opening and creating archives, reading and writing the trailer, and listing, filtering,
 * sorting and relinking directories, by comparing statuses, records and the bytes left on a
 * temporary drive. Archives are built as byte strings, some damaged on purpose, so the expected
 * contents do not come from the writer under test. Most tests share the fixture's arc and st: each
 * call overwrites st, so it has to be checked before the next call, and arc is closed, directly or
 * through ClearDirectory, before it is used for another file. ReadDirectory opens the archive
 * itself and leaves it open, and ClearDirectory empties the list and closes the file. The last
 * test adds a second archive object to show that nothing is shared between the two.
 */
#include "archive/archive_access.h"

#include <gtest/gtest.h>

#include "archive/directory.h"
#include "archive/insertion.h"
#include "tests/archive/archive_fixture.h"

namespace velm::archive {
namespace {

using testing::ArchiveBytes;
using testing::ArchiveTest;
using testing::SnippetSpec;
using testing::SixSnippets;
using testing::TrailerBytes;

TEST_F(ArchiveTest, OpenArchiveOutcomes) {
  drive.WriteFile("GOOD.VLM", ArchiveBytes(SixSnippets(), "T", 6));
  drive.WriteFile("TEXT.TXT", "just some text");
  st = OpenArchive(arc, "GOOD.VLM");
  EXPECT_EQ(st.code(), 0);
  EXPECT_TRUE(arc.IsOpen());
  EXPECT_EQ(arc.firstHeaderPos, 0);
  CloseArchive(arc);
  EXPECT_FALSE(arc.IsOpen());

  st = OpenArchive(arc, "MISSING.VLM");
  EXPECT_EQ(st.code(), kStatusFileNotFound);
  EXPECT_FALSE(arc.IsOpen());

  st = OpenArchive(arc, "TEXT.TXT");
  EXPECT_EQ(st.code(), kStatusNotArchive);
  EXPECT_TRUE(arc.IsOpen());  // stays open for the caller to close
  CloseArchive(arc);
}

// A failure names the file it was met on, and an archive whose rewrite was
// interrupted says where its only copy stands; success carries nothing.
TEST_F(ArchiveTest, AFailureCarriesItsFileAndDetail) {
  st = OpenArchive(arc, "C:\\MISSING.VLM");
  EXPECT_EQ(st.code(), kStatusFileNotFound);
  EXPECT_EQ(st.path(), "C:\\MISSING.VLM");
  EXPECT_EQ(st.detail(), "");

  drive.WriteFile("TEXT.TXT", "just some text");
  st = OpenArchive(arc, "TEXT.TXT");
  EXPECT_EQ(st.code(), kStatusNotArchive);
  EXPECT_EQ(st.path(), "TEXT.TXT");
  CloseArchive(arc);

  // Read-only opens recover nothing: the leftover is told, not moved.
  drive.WriteFile("CRT.)1(", ArchiveBytes(SixSnippets(), "T", 6));
  // The leftover is found from the name asked for: CRT.VLM is missing, but CRT.)1( has the same
  // base name, so the status stays "file not found" and only the detail tells of it.
  st = OpenArchiveReadOnly(arc, "C:\\CRT.VLM");
  EXPECT_EQ(st.code(), kStatusFileNotFound);
  EXPECT_EQ(st.detail(), "an interrupted rewrite left CRT.)1(");
  EXPECT_TRUE(RootFiles().count("CRT.)1("));

  // An insertion whose input is missing names the input, not the archive,
  // and leaves the archive as it was.
  drive.WriteFile("FILES.VLM", ArchiveBytes(SixSnippets(), "T", 6));
  ASSERT_EQ(OpenArchive(arc, "FILES.VLM"), kStatusOk);
  st = InsertMembers(arc, {{"C:\\NOPE.PAS", "NOPE.PAS", std::nullopt}});
  EXPECT_EQ(st.code(), kStatusFileNotFound);
  EXPECT_EQ(st.path(), "C:\\NOPE.PAS");
  EXPECT_EQ(drive.ReadFile("FILES.VLM"), ArchiveBytes(SixSnippets(), "T", 6));

  EXPECT_EQ(ArchiveStatus(kStatusOk, "C:\\A.VLM", "why").path(), "");
}

// A name without an extension gets .LZH, so CRT becomes CRT.LZH, while FILES.VLM keeps its own. A
// file that already exists is refused before anything is written to it, whatever it contains.
TEST_F(ArchiveTest, CreateArchiveNamesAndRefusesExistingFiles) {
  st = CreateArchive(arc, "CRT");
  EXPECT_EQ(st.code(), 0);
  EXPECT_EQ(arc.name, "CRT.LZH");
  EXPECT_TRUE(arc.newlyCreated);
  CloseArchive(arc);
  EXPECT_TRUE(RootFiles().count("CRT.LZH"));

  st = CreateArchive(arc, "FILES.VLM");
  EXPECT_EQ(st.code(), 0);
  EXPECT_EQ(arc.name, "FILES.VLM");
  CloseArchive(arc);

  drive.WriteFile("OLD.VLM", "precious");
  st = CreateArchive(arc, "OLD.VLM");
  EXPECT_EQ(st.code(), kStatusArchiveExists);
  EXPECT_FALSE(arc.IsOpen());
  EXPECT_EQ(drive.ReadFile("OLD.VLM"), "precious");
}

TEST_F(ArchiveTest, ReadTrailerCases) {
  // Fresh, empty archive: defaults and no failure.
  st = CreateArchive(arc, "NEW.VLM");
  ArchiveTrailer t;
  // Junk goes in first, so that the comparison with the defaults fails if ReadTrailer leaves the
  // caller's record untouched.
  t.title.Set("junk");
  st = ReadTrailer(arc, t);
  EXPECT_EQ(st.code(), 0);
  EXPECT_EQ(t, DefaultTrailer());
  CloseArchive(arc);

  // An archive as a rewrite leaves it: no trailer yet.
  drive.WriteFile("RW.VLM", ArchiveBytes(SixSnippets()));
  st = OpenArchive(arc, "RW.VLM");
  st = ReadTrailer(arc, t);
  EXPECT_EQ(st.code(), kStatusNotArchive);
  EXPECT_EQ(t.title.str(), "UNTITLED");
  EXPECT_EQ(t.entryCount, 0);
  CloseArchive(arc);

  // Shorter than a trailer.
  drive.WriteFile("TINY.VLM", ArchiveBytes({SnippetSpec{.text = ""}}).substr(0, 100));
  st = OpenArchive(arc, "TINY.VLM");
  st = ReadTrailer(arc, t);
  EXPECT_EQ(st.code(), kStatusNotArchive);
  CloseArchive(arc);

  // The caller's walk that failed stands, with the file it named, and the
  // defaults come back; after a walk that went well the trailer is read.
  drive.WriteFile("OK.VLM", ArchiveBytes(SixSnippets(), "A TITLE", 6));
  st = OpenArchive(arc, "OK.VLM");
  // The third argument is the status of an earlier walk. The file has a good trailer titled "A
  // TITLE", so getting "UNTITLED" back shows that the trailer is not used after a failed walk.
  st = ReadTrailer(arc, t, ArchiveStatus(kStatusBadHeader, "C:\\OK.VLM"));
  EXPECT_EQ(st.code(), kStatusBadHeader);
  EXPECT_EQ(st.path(), "C:\\OK.VLM");
  EXPECT_EQ(t.title.str(), "UNTITLED");
  // The same open archive is read again with a success status: the failure passed in before does
  // not stick to the archive object.
  st = ReadTrailer(arc, t, ArchiveStatus());
  EXPECT_EQ(st.code(), 0);
  EXPECT_EQ(t.title.str(), "A TITLE");
  EXPECT_EQ(t.entryCount, 6);
  CloseArchive(arc);
}

TEST_F(ArchiveTest, WriteTrailerCountsAndReplacesInPlace) {
  const std::string body = ArchiveBytes(SixSnippets());
  drive.WriteFile("A.VLM", body + TrailerBytes("OLD", 3) + "stray bytes after the trailer");
  st = OpenArchive(arc, "A.VLM");
  ArchiveTrailer t;
  t.title.Set("NEW TITLE");
  // A count of 0 asks for the entries to be counted. The old trailer says 3 and the body holds six
  // entries, so the 6 expected below can only come from the walk. The new trailer starts where the
  // entries end, and the file is cut after it, which removes the stray bytes.
  st = WriteTrailer(arc, t, 0);
  EXPECT_EQ(st.code(), 0);
  EXPECT_EQ(t.entryCount, 6);  // counted, and set in the caller's record
  EXPECT_EQ(t.marker.str(), kTrailerMarker);
  EXPECT_EQ(drive.ReadFile("A.VLM"), body + TrailerBytes("NEW TITLE", 6));

  // A count other than 0 is taken as given, not checked against the six entries: 0x10002 is 65538,
  // and its low 16 bits are 2.
  st = WriteTrailer(arc, t, 0x10002);  // low 16 bits, whatever the archive holds
  EXPECT_EQ(st.code(), 0);
  EXPECT_EQ(t.entryCount, 2);
  // Writing again replaces the trailer instead of adding another, so the file is still the body
  // and one trailer.
  st = WriteTrailer(arc, t, 142);
  EXPECT_EQ(drive.ReadFile("A.VLM"), body + TrailerBytes("NEW TITLE", 142));
  CloseArchive(arc);
}

TEST_F(ArchiveTest, WriteTrailerWritesNothingWhenItCannot) {
  st = CreateArchive(arc, "EMPTY.VLM");
  ArchiveTrailer t;
  // An archive without entries gets no trailer even when a count is given; this is a success, and
  // the file stays at zero bytes.
  st = WriteTrailer(arc, t, 5);
  EXPECT_EQ(st.code(), 0);
  CloseArchive(arc);
  EXPECT_EQ(drive.ReadFile("EMPTY.VLM"), "");

  st = WriteTrailer(arc, t, 5);  // closed
  EXPECT_EQ(st.code(), 0);

  // A walk that fails (damaged second header) leaves the file alone.
  std::vector<SnippetSpec> entries = SixSnippets();
  std::string bytes = ArchiveBytes(entries);
  // The second header starts right after the first entry, so this changes the third byte of that
  // header and leaves the first entry whole.
  bytes[testing::EntryBytes(entries[0]).size() + 2] = '+';
  drive.WriteFile("BAD.VLM", bytes);
  st = OpenArchive(arc, "BAD.VLM");
  // The count is given as 5, yet the walk still has to run to find where the trailer goes, so the
  // bad header is met and reported before any write.
  st = WriteTrailer(arc, t, 5);
  EXPECT_EQ(st.code(), kStatusBadHeader);
  CloseArchive(arc);
  EXPECT_EQ(drive.ReadFile("BAD.VLM"), bytes);

  // A missing trailer just reported does not hold the next operation back:
  // the trailer is written, counted from the entries.
  drive.WriteFile("NOTRL.VLM", ArchiveBytes(entries));
  st = OpenArchive(arc, "NOTRL.VLM");
  // The failed read leaves the defaults in t, which is why the trailer written next is titled
  // "UNTITLED".
  st = ReadTrailer(arc, t);
  ASSERT_EQ(st.code(), kStatusNotArchive);
  st = WriteTrailer(arc, t, 0);
  EXPECT_EQ(st.code(), kStatusOk);
  CloseArchive(arc);
  EXPECT_EQ(drive.ReadFile("NOTRL.VLM"), ArchiveBytes(entries) + TrailerBytes("UNTITLED", 6));
}

// Follows the next links from the first item.
std::vector<std::string> Names(const ArchiveDirectory& d) {
  std::vector<std::string> names;
  for (const DirectoryItem* i = d.first; i; i = i->next) names.push_back(i->header.memberName.str());
  return names;
}

// Follows the previous links from the last item and inserts each name at the front, so the result
// reads forwards. It equals Names only when both chains of links agree.
std::vector<std::string> NamesBackwards(const ArchiveDirectory& d) {
  std::vector<std::string> names;
  for (const DirectoryItem* i = d.last; i; i = i->previous) names.insert(names.begin(), i->header.memberName.str());
  return names;
}

TEST_F(ArchiveTest, ReadDirectoryInArchiveOrder) {
  drive.WriteFile("A.VLM", ArchiveBytes(SixSnippets(), "T", 6));
  ArchiveDirectory dir;
  st = ReadDirectory(arc, "A.VLM", dir);
  ASSERT_EQ(st.code(), 0);
  const std::vector<std::string> expected = {"0095.PAS", "0096.PAS", "0097.PAS", "0098.PAS", "0099.PAS", "0100.PAS"};
  EXPECT_EQ(Names(dir), expected);
  EXPECT_EQ(NamesBackwards(dir), expected);
  EXPECT_EQ(dir.count, 6);
  std::int32_t pos = 0;
  for (const DirectoryItem* i = dir.first; i; i = i->next) {
    EXPECT_FALSE(i->tagged);
    // pos is where the entry's header starts, and its data begins 197 bytes later. The next header
    // follows the packed data directly: with a first packed size of 100, data would start at 197,
    // the next header at 297 and its data at 494.
    EXPECT_EQ(i->dataPosition, pos + 197);
    pos = i->dataPosition + i->header.packedSize;
  }
  EXPECT_TRUE(arc.IsOpen());  // left open for extraction
  ClearDirectory(arc, dir);
  EXPECT_FALSE(arc.IsOpen());
  EXPECT_EQ(dir.first, nullptr);
  EXPECT_EQ(dir.count, 0);

  st = ReadDirectory(arc, "A.VLM", dir);  // can be read again
  EXPECT_EQ(dir.count, 6);
  ClearDirectory(arc, dir);
}

// An item goes in before those with an equal key, so equal keys come out in reverse archive order.
TEST_F(ArchiveTest, SortedDirectoriesPutLaterEqualKeysFirst) {
  std::vector<SnippetSpec> e(4);
  e[0] = {.member = "A.PAS", .text = "a", .date = 0x2200, .author = "Zed"};
  e[1] = {.member = "B.PAS", .text = "b", .date = 0x2100, .author = "Amy"};
  e[2] = {.member = "C.PAS", .text = "c", .date = 0x2200, .author = "Amy"};
  e[3] = {.member = "D.PAS", .text = "d", .date = 0x2100, .author = "Am"};
  e[0].subject = "beta";
  e[1].subject = "alpha";
  e[2].subject = "beta";
  e[3].subject = "Beta";
  drive.WriteFile("S.VLM", ArchiveBytes(e));
  struct Case {
    SortOrder order;
    std::vector<std::string> names;
  };
  // By date, B and D share 0x2100 and A and C share 0x2200, which gives D, B, C, A. By author,
  // "Am" sorts before the longer "Amy". By subject, case counts: "Beta" comes before "alpha"
  // because capitals have lower character codes.
  const std::vector<Case> cases = {
      {kArchiveOrder, {"A.PAS", "B.PAS", "C.PAS", "D.PAS"}},
      {kByDate, {"D.PAS", "B.PAS", "C.PAS", "A.PAS"}},
      {kByAuthor, {"D.PAS", "C.PAS", "B.PAS", "A.PAS"}},
      {kBySubject, {"D.PAS", "B.PAS", "C.PAS", "A.PAS"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.order));
    ArchiveDirectory dir(c.order);
    st = ReadDirectory(arc, "S.VLM", dir);
    ASSERT_EQ(st.code(), 0);
    EXPECT_EQ(Names(dir), c.names);
    EXPECT_EQ(NamesBackwards(dir), c.names);
    ClearDirectory(arc, dir);
  }
}

TEST_F(ArchiveTest, DirectoryFilterAndFailures) {
  std::vector<SnippetSpec> entries = SixSnippets();
  drive.WriteFile("A.VLM", ArchiveBytes(entries));
  NameList filter;
  AddMask("0097.PAS", filter);
  // Each question mark stands for one character, so this mask takes 0100.PAS and none of the 009x
  // names. An entry is listed when either mask fits.
  AddMask("01??.*", filter);
  ArchiveDirectory dir;
  // The directory holds only a pointer, so the list must outlive the reads that use it.
  dir.filter = &filter;
  st = ReadDirectory(arc, "A.VLM", dir);
  EXPECT_EQ(st.code(), 0);
  EXPECT_EQ(Names(dir), (std::vector<std::string>{"0097.PAS", "0100.PAS"}));
  ClearDirectory(arc, dir);

  NameList none;
  AddMask("*.BAK", none);
  dir.filter = &none;
  st = ReadDirectory(arc, "A.VLM", dir);
  EXPECT_EQ(st.code(), kStatusNoEntries);
  ClearDirectory(arc, dir);
  dir.filter = nullptr;

  // A bad header keeps the items read before it.
  std::string bytes = ArchiveBytes(entries);
  std::size_t third = testing::EntryBytes(entries[0]).size() + testing::EntryBytes(entries[1]).size();
  // XOR with a value other than zero changes the byte whatever it was, so the third header is
  // certain to be damaged.
  bytes[third + 1] = static_cast<char>(bytes[third + 1] ^ 0x55);
  drive.WriteFile("B.VLM", bytes);
  st = ReadDirectory(arc, "B.VLM", dir);
  EXPECT_EQ(st.code(), kStatusBadHeader);
  EXPECT_EQ(Names(dir), (std::vector<std::string>{"0095.PAS", "0096.PAS"}));
  ClearDirectory(arc, dir);

  // No memory for an item: the items read so far stay.
  platform::SetHeapBudgetForTesting(sizeof(DirectoryItem) - 1);
  // The budget is one byte short of a single item, so the very first one fails and the list stays
  // empty.
  st = ReadDirectory(arc, "A.VLM", dir);
  EXPECT_EQ(st.code(), kStatusOutOfMemory);
  EXPECT_EQ(dir.count, 0);
  ClearDirectory(arc, dir);
  platform::SetHeapBudgetForTesting(0);

  st = ReadDirectory(arc, "NOPE.VLM", dir);
  EXPECT_EQ(st.code(), kStatusFileNotFound);
  EXPECT_EQ(dir.first, nullptr);
}

TEST_F(ArchiveTest, RemoveDirectoryItemRelinks) {
  drive.WriteFile("A.VLM", ArchiveBytes(SixSnippets()));
  ArchiveDirectory* dir = NewArchiveDirectory(kArchiveOrder);
  ASSERT_NE(dir, nullptr);
  st = ReadDirectory(arc, "A.VLM", *dir);
  // The six items shrink step by step: 0095 goes, then 0100, then 0097, which is second by then.
  // That leaves 0096, 0098 and 0099, and the count must follow each removal.
  RemoveDirectoryItem(*dir, dir->first);             // first
  RemoveDirectoryItem(*dir, dir->last);              // last
  RemoveDirectoryItem(*dir, dir->first->next);       // middle
  DirectoryItem stranger;
  RemoveDirectoryItem(*dir, &stranger);              // not in it: nothing
  const std::vector<std::string> expected = {"0096.PAS", "0098.PAS", "0099.PAS"};
  EXPECT_EQ(Names(*dir), expected);
  EXPECT_EQ(NamesBackwards(*dir), expected);
  EXPECT_EQ(dir->count, 3);
  ClearDirectory(arc, *dir);
  EXPECT_FALSE(arc.IsOpen());
  // Sets the caller's pointer to null as well. The directory was cleared before this, which also
  // closed the archive.
  DisposeDirectory(dir);
  EXPECT_EQ(dir, nullptr);
}

}  // namespace
}  // namespace velm::archive

namespace velm::archive {
namespace {

// Archives are objects: two open at once keep their own files, positions
// and statuses while their walks and extractions interleave.
TEST_F(ArchiveTest, TwoArchivesOpenAtOnceInterleave) {
  std::vector<SnippetSpec> other;
  for (int i = 0; i < 4; ++i) {
    // The texts are 3000, 3500, 4000 and 4500 bytes long, so a mix-up between entries shows in the
    // length too.
    const std::string text = testing::SampleText(3000 + 500 * i);
    other.push_back(
        {.member = "B" + std::to_string(i) + ".PAS", .text = text, .method = '1', .packed = testing::Pack(text)});
  }
  drive.WriteFile("A.VLM", ArchiveBytes(SixSnippets(), "FIRST"));
  drive.WriteFile("B.VLM", ArchiveBytes(other, "SECOND"));
  // Both archives are first read one after the other; these results are what the interleaved
  // extraction has to reproduce.
  const std::vector<testing::ReadEntry> wantA = testing::ReadAllEntries("A.VLM");
  const std::vector<testing::ReadEntry> wantB = testing::ReadAllEntries("B.VLM");

  Archive b(drive.Dos());
  ArchiveDirectory dirA, dirB;
  ASSERT_EQ(ReadDirectory(arc, "A.VLM", dirA), kStatusOk);
  ASSERT_EQ(ReadDirectory(b, "B.VLM", dirB), kStatusOk);
  EXPECT_NE(arc.file, b.file);
  ArchiveTrailer trailer;
  EXPECT_EQ(ReadTrailer(b, trailer), kStatusOk);
  EXPECT_EQ(trailer.title.str(), "SECOND");

  std::vector<std::string> gotA, gotB;
  const DirectoryItem* ia = dirA.first;
  const DirectoryItem* ib = dirB.first;
  while (ia != nullptr || ib != nullptr) {
    // The tuples hold pointers to ia and ib, so moving *item on advances the loop's own variables.
    // A has six entries and B four: in the last two rounds B is skipped and only A is extracted.
    for (auto [archive, item, got] : {std::tuple{&arc, &ia, &gotA}, std::tuple{&b, &ib, &gotB}}) {
      if (*item == nullptr) continue;
      std::string data;
      EXPECT_EQ(ExtractEntry(*archive, **item, "", [&data](const std::uint8_t* p, std::uint16_t n) {
        // The data may arrive in several pieces, so each is appended.
        data.append(reinterpret_cast<const char*>(p), n);
      }), kStatusOk);
      got->push_back(data);
      *item = (*item)->next;
    }
    // A walk of one between the extractions of the other.
    std::int32_t end = 0;
    // This runs in every round, also once B is used up. It moves within b's file, so the next
    // extraction has to find its data from the item, not from where the file was left. A count of
    // 4 each time shows that every walk counts from zero.
    EXPECT_EQ(FindArchiveEnd(b, end), kStatusOk);
    EXPECT_EQ(b.entriesCounted, 4);
  }
  // The sizes are asserted first because the loops below index the expected entries by the number
  // extracted.
  ASSERT_EQ(gotA.size(), wantA.size());
  ASSERT_EQ(gotB.size(), wantB.size());
  for (std::size_t i = 0; i < gotA.size(); ++i) EXPECT_EQ(gotA[i], wantA[i].text);
  for (std::size_t i = 0; i < gotB.size(); ++i) EXPECT_EQ(gotB[i], wantB[i].text);
  ClearDirectory(arc, dirA);
  // Clearing one directory closes only the archive passed with it.
  EXPECT_TRUE(b.IsOpen());
  ClearDirectory(b, dirB);
}

}  // namespace
}  // namespace velm::archive

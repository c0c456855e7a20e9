#include "archive/extraction.h"

#include <gtest/gtest.h>

#include "archive/archive_access.h"
#include "archive/directory.h"
#include "tests/archive/archive_fixture.h"
#include "tests/common/host_files.h"

namespace velm::archive {
namespace {

using testing::ArchiveBytes;
using testing::ArchiveTest;
using testing::ReadHostFile;
using testing::EntrySpec;
using testing::Pack;
using testing::SampleText;

// What a sink received, block by block.
struct Received {
  std::vector<std::size_t> blocks;
  std::string bytes;
  DataSink Sink() {
    return [this](const std::uint8_t* p, std::uint16_t n) {
      blocks.push_back(n);
      bytes.append(reinterpret_cast<const char*>(p), n);
    };
  }
};

class ExtractionTest : public ArchiveTest {
 protected:
  // Writes the entries as X.VLM and reads its directory.
  void Load(const std::vector<EntrySpec>& entries) {
    drive.WriteFile("X.VLM", ArchiveBytes(entries, "T", 1));
    (void)ReadDirectory(arc, "X.VLM", dir);
    ASSERT_EQ(arc.status, 0);
  }
  const DirectoryItem& Item(int i) {
    DirectoryItem* it = dir.first;
    while (i-- > 0) it = it->next;
    return *it;
  }
  ~ExtractionTest() override { ClearDirectory(arc, dir); }

  ArchiveDirectory dir;
};

TEST_F(ExtractionTest, StoredEntriesArriveInBlocksOf4096) {
  struct Case {
    std::size_t size;
    std::vector<std::size_t> blocks;
  };
  const std::vector<Case> cases = {{0, {}}, {4096, {4096}}, {4097, {4096, 1}}, {9000, {4096, 4096, 808}}};
  std::vector<EntrySpec> entries;
  for (const Case& c : cases) entries.push_back({.name = std::to_string(c.size) + ".PAS", .data = SampleText(c.size)});
  Load(entries);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].size);
    Received got;
    (void)ExtractEntry(arc, Item(static_cast<int>(i)), "", got.Sink());
    EXPECT_EQ(arc.status, 0);
    EXPECT_EQ(got.blocks, cases[i].blocks);
    EXPECT_EQ(got.bytes, entries[i].data);
  }
}

TEST_F(ExtractionTest, PackedEntryArrivesInLargeBlocks) {
  const std::string text = SampleText(6497);
  const std::string packed = Pack(text);
  ASSERT_LT(packed.size(), text.size());
  Load({{.name = "0001.PAS", .data = text, .method = '1', .raw = packed}});
  Received got;
  (void)ExtractEntry(arc, Item(0), "", got.Sink());
  EXPECT_EQ(arc.status, 0);
  ASSERT_EQ(got.blocks.size(), 2u);
  EXPECT_GE(got.blocks[0], 4096u);
  EXPECT_LE(got.blocks[0], 4155u);
  EXPECT_EQ(got.bytes, text);
}

TEST_F(ExtractionTest, AlteredCrcIsReportedAfterEverythingIsHandedOn) {
  const std::string text = SampleText(5000);
  EntrySpec stored{.name = "S.PAS", .data = text};
  EntrySpec packed{.name = "P.PAS", .data = text, .method = '1', .raw = Pack(text)};
  std::string bytes = testing::EntryBytes(stored) + testing::EntryBytes(packed) + '\0';
  // Change dataCrc of both entries and their sums with it, so only the CRC
  // check can notice.
  const std::size_t second = testing::EntryBytes(stored).size();
  for (std::size_t at : {std::size_t{0}, second}) {
    bytes[at + 192] = static_cast<char>(bytes[at + 192] + 1);
    bytes[at + 1] = static_cast<char>(bytes[at + 1] + 1);
  }
  drive.WriteFile("X.VLM", bytes);
  (void)ReadDirectory(arc, "X.VLM", dir);
  ASSERT_EQ(arc.status, 0);
  for (int i = 0; i < 2; ++i) {
    Received got;
    (void)ExtractEntry(arc, Item(i), "", got.Sink());
    EXPECT_EQ(arc.status, kStatusBadCrc);
    EXPECT_EQ(got.bytes, text);
  }
}

TEST_F(ExtractionTest, DamagedPackedStreamEndsPromptly) {
  const std::string text = SampleText(6000);
  std::string packed = Pack(text);
  struct Case {
    const char* what;
    std::string raw;
    std::int32_t unpackedSize;
  };
  std::string flipped = packed;
  for (std::size_t i = 10; i < flipped.size(); i += 7) flipped[i] = static_cast<char>(flipped[i] ^ 0xA5);
  const std::vector<Case> cases = {
      {"bits flipped", flipped, 6000},
      {"stream cut short", packed.substr(0, packed.size() / 3), 6000},
      // A size far beyond the data: the stream runs dry instead of
      // decoding whatever follows the entry.
      {"unpacked size too large", packed, 50'000'000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EntrySpec e{.name = "D.PAS", .data = text, .method = '1', .raw = c.raw, .unpackedSize = c.unpackedSize};
    ClearDirectory(arc, dir);
    Load({e, {.name = "NEXT.PAS", .data = std::string(70000, 'q')}});
    Received got;
    (void)ExtractEntry(arc, Item(0), "", got.Sink());
    EXPECT_EQ(arc.status, kStatusBadCrc);
    EXPECT_LE(got.bytes.size(), static_cast<std::size_t>(c.unpackedSize));
    EXPECT_LT(got.bytes.size(), 100'000u);
  }
}

// A real stream shifted by two bytes (its first two lost) decodes to
// garbage whose last match runs 17 bytes past the declared 2202. Into a
// sink (as the update's text buffer takes it) and into a file alike, the
// entry yields exactly its declared size and is reported as damaged.
TEST_F(ExtractionTest, ShiftedStreamYieldsNoMoreThanTheDeclaredSize) {
  const std::string pascal = ReadHostFile(VELM_SOURCE_DIR "/tests/archive/golden/lzhuf_pascal.pas");
  const std::string packed = ReadHostFile(VELM_SOURCE_DIR "/tests/archive/golden/lzhuf_pascal.packed");
  ASSERT_EQ(pascal.size(), 2202u);
  ASSERT_GT(packed.size(), 2u);
  Load({{.name = "SHIFTED.PAS", .data = pascal, .method = '1', .raw = packed.substr(2)},
        {.name = "NEXT.PAS", .data = SampleText(3000)}});
  Received got;
  (void)ExtractEntry(arc, Item(0), "", got.Sink());
  EXPECT_EQ(arc.status, kStatusBadCrc);
  EXPECT_EQ(got.bytes.size(), pascal.size());
  (void)ExtractEntry(arc, Item(0), "OUT.PAS");
  EXPECT_EQ(arc.status, kStatusBadCrc);
  EXPECT_EQ(drive.ReadFile("OUT.PAS").size(), pascal.size());
}

TEST_F(ExtractionTest, UnknownMethodHandsOnNothing) {
  Load({{.name = "M.PAS", .data = "data", .method = '5'}});
  Received got;
  (void)ExtractEntry(arc, Item(0), "", got.Sink());
  EXPECT_EQ(arc.status, kStatusUnknownMethod);
  EXPECT_TRUE(got.blocks.empty());
}

TEST_F(ExtractionTest, EachExtractionNeedsItsOwnSink) {
  Load({{.name = "A.PAS", .data = "first"}, {.name = "B.PAS", .data = "second"}});
  Received got;
  (void)ExtractEntry(arc, Item(0), "", got.Sink());
  ASSERT_EQ(arc.status, 0);
  // No sink now: the second extraction goes to the named file instead.
  (void)ExtractEntry(arc, Item(1), "OUT.PAS");
  EXPECT_EQ(arc.status, 0);
  EXPECT_EQ(got.bytes, "first");
  EXPECT_EQ(drive.ReadFile("OUT.PAS"), "second");
  platform::Handle h = platform::kNoHandle;
  ASSERT_EQ(drive.Dos().Open("OUT.PAS", h), 0);
  std::uint16_t time = 0, date = 0;
  drive.Dos().GetFileTime(h, time, date);
  drive.Dos().Close(h);
  EXPECT_EQ(time, Item(1).header.fileTime);
  EXPECT_EQ(date, Item(1).header.fileDate);
}

TEST_F(ExtractionTest, TruncatedStoredDataIsAShortRead) {
  std::string bytes = testing::EntryBytes({.name = "T.PAS", .data = SampleText(5000)});
  drive.WriteFile("X.VLM", bytes.substr(0, 197 + 4500));
  (void)OpenArchive(arc, "X.VLM");
  ASSERT_EQ(arc.status, 0);
  DirectoryItem item;
  std::int32_t walk = 0;
  ASSERT_EQ(ReadNextHeader(arc.dos, arc.file, walk, item.header).step, WalkStep::kEntry);
  item.dataPosition = 197;
  Received got;
  (void)ExtractEntry(arc, item, "", got.Sink());
  EXPECT_EQ(arc.status, kStatusShortRead);
  EXPECT_EQ(got.blocks, std::vector<std::size_t>{4096});
  CloseArchive(arc);
}

}  // namespace
}  // namespace velm::archive

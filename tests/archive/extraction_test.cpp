#include "archive/extraction.h"

#include <gtest/gtest.h>

#ifdef __linux__
#include <sys/mman.h>
#include <unistd.h>
#endif

#include <cstring>
#include <filesystem>
#include <random>

#include "archive/archive_access.h"
#include "archive/directory.h"
#include "archive/entry_layout.h"
#include "tests/archive/archive_fixture.h"
#include "tests/common/host_files.h"

namespace velm::archive {
namespace {

using testing::ArchiveBytes;
using testing::ArchiveTest;
using testing::ReadHostFile;
using testing::SnippetSpec;
using testing::Pack;
using testing::SampleText;

// What a sink received, block by block.
struct Received {
  // Sizes in order of arrival. An empty vector means the sink was not called, since even a call
  // with no bytes would add a 0.
  std::vector<std::size_t> blocks;
  std::string bytes;
  // The sink holds a pointer to this object, so the Received must stay in place and outlive the
  // extraction. Bytes are copied during the call; nothing here relies on the caller's buffer
  // afterwards.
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
  void Load(const std::vector<SnippetSpec>& entries) {
    drive.WriteFile("X.VLM", ArchiveBytes(entries, "T", 1));
    st = ReadDirectory(arc, "X.VLM", dir);
    ASSERT_EQ(st.code(), 0);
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
  std::vector<SnippetSpec> entries;
  for (const Case& c : cases) {
    entries.push_back({.member = std::to_string(c.size) + ".PAS", .text = SampleText(c.size)});
  }
  Load(entries);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].size);
    Received got;
    st = ExtractEntry(arc, Item(static_cast<int>(i)), "", got.Sink());
    EXPECT_EQ(st.code(), 0);
    EXPECT_EQ(got.blocks, cases[i].blocks);
    EXPECT_EQ(got.bytes, entries[i].text);
  }
}

TEST_F(ExtractionTest, PackedEntryArrivesInLargeBlocks) {
  const std::string text = SampleText(6497);
  const std::string packed = Pack(text);
  ASSERT_LT(packed.size(), text.size());
  Load({{.member = "0001.PAS", .text = text, .method = '1', .packed = packed}});
  Received got;
  st = ExtractEntry(arc, Item(0), "", got.Sink());
  EXPECT_EQ(st.code(), 0);
  ASSERT_EQ(got.blocks.size(), 2u);
  EXPECT_GE(got.blocks[0], 4096u);
  EXPECT_LE(got.blocks[0], 4155u);
  EXPECT_EQ(got.bytes, text);
}

TEST_F(ExtractionTest, AlteredCrcIsReportedAfterEverythingIsHandedOn) {
  const std::string text = SampleText(5000);
  SnippetSpec stored{.member = "S.PAS", .text = text};
  SnippetSpec packed{.member = "P.PAS", .text = text, .method = '1', .packed = Pack(text)};
  std::string bytes = testing::EntryBytes(stored) + testing::EntryBytes(packed) + '\0';
  // Change dataCrc of both entries and their sums with it, so only the CRC
  // check can notice.
  const std::size_t second = testing::EntryBytes(stored).size();
  for (std::size_t at : {std::size_t{0}, second}) {
    bytes[at + 192] = static_cast<char>(bytes[at + 192] + 1);
    bytes[at + 1] = static_cast<char>(bytes[at + 1] + 1);
  }
  drive.WriteFile("X.VLM", bytes);
  st = ReadDirectory(arc, "X.VLM", dir);
  ASSERT_EQ(st.code(), 0);
  for (int i = 0; i < 2; ++i) {
    Received got;
    st = ExtractEntry(arc, Item(i), "", got.Sink());
    EXPECT_EQ(st.code(), kStatusBadCrc);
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
    SnippetSpec e{.member = "D.PAS", .text = text, .method = '1', .packed = c.raw, .unpackedSize = c.unpackedSize};
    ClearDirectory(arc, dir);
    Load({e, {.member = "NEXT.PAS", .text = std::string(70000, 'q')}});
    Received got;
    st = ExtractEntry(arc, Item(0), "", got.Sink());
    EXPECT_EQ(st.code(), kStatusBadCrc);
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
  Load({{.member = "SHIFTED.PAS", .text = pascal, .method = '1', .packed = packed.substr(2)},
        {.member = "NEXT.PAS", .text = SampleText(3000)}});
  Received got;
  st = ExtractEntry(arc, Item(0), "", got.Sink());
  EXPECT_EQ(st.code(), kStatusBadCrc);
  EXPECT_EQ(got.bytes.size(), pascal.size());
  st = ExtractEntry(arc, Item(0), "OUT.PAS");
  EXPECT_EQ(st.code(), kStatusBadCrc);
  EXPECT_EQ(drive.ReadFile("OUT.PAS").size(), pascal.size());
}

TEST_F(ExtractionTest, UnknownMethodHandsOnNothing) {
  Load({{.member = "M.PAS", .text = "data", .method = '5'}});
  Received got;
  st = ExtractEntry(arc, Item(0), "", got.Sink());
  EXPECT_EQ(st.code(), kStatusUnknownMethod);
  EXPECT_TRUE(got.blocks.empty());
}

TEST_F(ExtractionTest, EachExtractionNeedsItsOwnSink) {
  Load({{.member = "A.PAS", .text = "first"}, {.member = "B.PAS", .text = "second"}});
  Received got;
  st = ExtractEntry(arc, Item(0), "", got.Sink());
  ASSERT_EQ(st.code(), 0);
  // No sink now: the second extraction goes to the named file instead.
  st = ExtractEntry(arc, Item(1), "OUT.PAS");
  EXPECT_EQ(st.code(), 0);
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
  std::string bytes = testing::EntryBytes({.member = "T.PAS", .text = SampleText(5000)});
  drive.WriteFile("X.VLM", bytes.substr(0, 197 + 4500));
  st = OpenArchive(arc, "X.VLM");
  ASSERT_EQ(st.code(), 0);
  DirectoryItem item;
  std::int32_t walk = 0;
  ASSERT_EQ(ReadNextHeader(arc.dos, arc.file, walk, item.header).step, WalkStep::kEntry);
  item.dataPosition = 197;
  Received got;
  st = ExtractEntry(arc, item, "", got.Sink());
  EXPECT_EQ(st.code(), kStatusShortRead);
  EXPECT_EQ(got.blocks, std::vector<std::size_t>{4096});
  CloseArchive(arc);
}

// A write that fails is the output file's failure: the status names it,
// not the archive the entry came from.
TEST_F(ExtractionTest, AFailedWriteNamesTheOutputFile) {
  Load({{.member = "A.PAS", .text = SampleText(3000)}});
  arc.dos.FailWriteForTesting(1, 0);
  st = ExtractEntry(arc, Item(0), "OUT.PAS");
  EXPECT_EQ(st.code(), kStatusDiskFull);
  EXPECT_EQ(st.path(), "OUT.PAS");
  st = ExtractEntry(arc, Item(0), "OUT.PAS");
  EXPECT_EQ(st.code(), 0);
  EXPECT_EQ(drive.ReadFile("OUT.PAS"), SampleText(3000));
}

// An entry read first and unpacked later in memory must give what
// extracting it into a sink gives: the same bytes and the same status.
class UnpackBytesTest : public ExtractionTest {
 protected:
  struct Outcome {
    std::string bytes;
    std::uint16_t status = 0;
  };
  Outcome Extracted(const DirectoryItem& item) {
    Received got;
    const ArchiveStatus s = ExtractEntry(arc, item, "", got.Sink());
    return {got.bytes, s.code()};
  }
  Outcome ReadThenUnpacked(const DirectoryItem& item) {
    EntryData data;
    ReadEntryData(arc, item, data);
    Outcome out;
    out.status = UnpackBytes(decoder, data, out.bytes).code();
    return out;
  }
  // The one entry of a file holding exactly `bytes`, opened.
  DirectoryItem OnlyEntry(const std::string& bytes) {
    CloseArchive(arc);
    drive.WriteFile("ONE.VLM", bytes);
    EXPECT_EQ(OpenArchive(arc, "ONE.VLM"), kStatusOk);
    DirectoryItem item;
    std::int32_t walk = 0;
    EXPECT_EQ(ReadNextHeader(arc.dos, arc.file, walk, item.header).step, WalkStep::kEntry);
    item.dataPosition = static_cast<std::int32_t>(item.header.DiskSize());
    return item;
  }

  // One decoder for every case, as a worker keeps its own.
  LzhufDecoderPtr decoder;
};

TEST_F(UnpackBytesTest, GivesWhatExtractionGivesForEveryKindOfEntry) {
  const std::string text = SampleText(6497);
  const std::string packed = Pack(text);
  std::string noise(40000, '\0');
  std::mt19937 rng(7);
  for (char& c : noise) c = static_cast<char>(rng());
  const std::string noisePacked = Pack(noise);
  ASSERT_GT(noisePacked.size(), 32u * 1024) << "packed data in more than one read";
  std::string flipped = packed;
  for (std::size_t i = 10; i < flipped.size(); i += 7) flipped[i] = static_cast<char>(flipped[i] ^ 0xA5);
  const std::string pascal = ReadHostFile(VELM_SOURCE_DIR "/tests/archive/golden/lzhuf_pascal.pas");
  const std::string golden = ReadHostFile(VELM_SOURCE_DIR "/tests/archive/golden/lzhuf_pascal.packed");
  struct Case {
    const char* what;
    SnippetSpec entry;
    std::uint16_t status;
    std::size_t cut = 0;        // bytes the file lacks at the end of the entry
    bool alterCrc = false;
  };
  const std::vector<Case> cases = {
      {"stored", {.text = SampleText(5000)}, kStatusOk},
      {"stored, empty", {.text = ""}, kStatusOk},
      {"packed", {.text = text, .method = '1', .packed = packed}, kStatusOk},
      {"packed, empty", {.text = "", .method = '1', .packed = ""}, kStatusOk},
      {"packed in several reads", {.text = noise, .method = '1', .packed = noisePacked}, kStatusOk},
      {"stored, bad CRC", {.text = SampleText(5000)}, kStatusBadCrc, 0, true},
      {"packed, bad CRC", {.text = text, .method = '1', .packed = packed}, kStatusBadCrc, 0, true},
      {"bits flipped", {.text = text, .method = '1', .packed = flipped}, kStatusBadCrc},
      {"stream cut short", {.text = text, .method = '1', .packed = packed.substr(0, packed.size() / 3)}, kStatusBadCrc},
      {"unpacked size too large", {.text = text, .method = '1', .packed = packed, .unpackedSize = 50'000'000},
       kStatusBadCrc},
      {"last match past the declared size", {.text = pascal, .method = '1', .packed = golden.substr(2)}, kStatusBadCrc},
      {"unknown method", {.text = "data", .method = '5'}, kStatusUnknownMethod},
      {"stored, file ends inside", {.text = SampleText(9000)}, kStatusShortRead, 500},
      {"packed, file ends inside", {.text = noise, .method = '1', .packed = noisePacked}, kStatusBadCrc, 3000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string bytes = testing::EntryBytes(c.entry);
    if (c.alterCrc) {
      // dataCrc, right after the name, and the header's sum with it, so
      // only the CRC check can notice.
      const std::size_t crcAt = kHdrMemberName + c.entry.member.size();
      bytes[crcAt] = static_cast<char>(bytes[crcAt] + 1);
      bytes[kHdrHeaderSum] = static_cast<char>(bytes[kHdrHeaderSum] + 1);
    }
    bytes = c.cut > 0 ? bytes.substr(0, bytes.size() - c.cut) : bytes + '\0' + testing::TrailerBytes("T", 1);
    const DirectoryItem item = OnlyEntry(bytes);
    const Outcome extracted = Extracted(item);
    EXPECT_EQ(extracted.status, c.status);
    const Outcome unpacked = ReadThenUnpacked(item);
    EXPECT_EQ(unpacked.status, extracted.status);
    EXPECT_EQ(unpacked.bytes.size(), extracted.bytes.size());
    EXPECT_TRUE(unpacked.bytes == extracted.bytes);
    if (c.status == kStatusOk) {
      EXPECT_TRUE(unpacked.bytes == c.entry.text);
    }
  }
  CloseArchive(arc);
}

TEST_F(UnpackBytesTest, FailuresBeforeTheDataAreGivenAsExtractionGivesThem) {
  Load({{.member = "P.PAS", .text = SampleText(3000), .method = '1', .packed = Pack(SampleText(3000))},
        {.member = "U.PAS", .text = "data", .method = '5'}});
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    platform::SetHeapBudgetForTesting(1000);
    const Outcome extracted = Extracted(Item(i));
    EXPECT_EQ(extracted.status, kStatusOutOfMemory);
    const Outcome unpacked = ReadThenUnpacked(Item(i));
    platform::SetHeapBudgetForTesting(0);
    EXPECT_EQ(unpacked.status, extracted.status);
    EXPECT_TRUE(unpacked.bytes.empty());
  }
  // With the archive closed the seek fails, before the method is looked at.
  CloseArchive(arc);
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    const Outcome extracted = Extracted(Item(i));
    EXPECT_NE(extracted.status, kStatusOk);
    EXPECT_NE(extracted.status, kStatusUnknownMethod);
    const Outcome unpacked = ReadThenUnpacked(Item(i));
    EXPECT_EQ(unpacked.status, extracted.status);
    EXPECT_TRUE(unpacked.bytes.empty());
  }
}

#ifdef __linux__
// A read that fails in the middle of the data: the "archive" is the test's
// own memory, through /proc/self/mem, where the page after the first 32 KiB
// of packed data is unmapped. Both ways must hand on the same bytes before
// the failure and give the read's own error.
TEST_F(UnpackBytesTest, AReadFailingInsideTheDataGivesTheSameBytesAndError) {
  std::string noise(60000, '\0');
  std::mt19937 rng(11);
  for (char& c : noise) c = static_cast<char>(rng());
  const std::string packed = Pack(noise);
  ASSERT_GT(packed.size(), 33u * 1024);
  const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  const std::size_t mapped = 32 * 1024;
  // Low enough for the data position to fit in 31 bits.
  void* want = reinterpret_cast<void*>(std::uintptr_t{0x30000000});
  void* at = ::mmap(want, mapped + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
  if (at != want) GTEST_SKIP() << "no room for the test's mapping";
  std::memcpy(at, packed.data(), mapped);
  ::munmap(static_cast<char*>(at) + mapped, page);
  std::filesystem::create_symlink("/proc/self/mem", drive.Root() / "MEM.VLM");

  const std::string header = testing::EntryBytes({.text = noise, .method = '1', .packed = packed});
  DirectoryItem item = OnlyEntry(header);
  CloseArchive(arc);
  ASSERT_EQ(arc.dos.OpenRead("MEM.VLM", arc.file), 0);
  item.dataPosition = static_cast<std::int32_t>(reinterpret_cast<std::uintptr_t>(at));
  const Outcome extracted = Extracted(item);
  const Outcome unpacked = ReadThenUnpacked(item);
  ::munmap(at, mapped);
  EXPECT_NE(extracted.status, kStatusOk);
  EXPECT_NE(extracted.status, kStatusBadCrc);
  EXPECT_EQ(unpacked.status, extracted.status);
  EXPECT_GT(extracted.bytes.size(), 0u);
  EXPECT_LT(extracted.bytes.size(), noise.size());
  EXPECT_TRUE(unpacked.bytes == extracted.bytes);
  CloseArchive(arc);
}
#endif

}  // namespace
}  // namespace velm::archive

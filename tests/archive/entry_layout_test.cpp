#include "archive/entry_layout.h"

#include <gtest/gtest.h>

#include <optional>
#include <string_view>

#include "archive/archive_access.h"
#include "archive/directory.h"
#include "archive/insertion.h"
#include "tests/archive/archive_fixture.h"

namespace velm::archive {
namespace {

using namespace std::string_literals;
using namespace std::string_view_literals;
using testing::ArchiveBytes;
using testing::ArchiveTest;
using testing::EntryBytes;
using testing::SnippetSpec;

// One stored snippet "Hi!" + 1Ah as 0095.PAS, the end byte and a trailer,
// every byte placed by hand at its offset.
std::string PinnedArchive() {
  std::string hdr(197, '\0');
  auto at = [&](std::size_t off, std::string_view bytes) { hdr.replace(off, bytes.size(), bytes); };
  at(0, "\xC3"sv);                  // headerSize 195 = 187 + 8
  at(1, "\xF4"sv);                  // headerSum
  at(2, "-vl0-"sv);
  at(7, "\x04\x00\x00\x00"sv);      // packedSize 4
  at(11, "\x04\x00\x00\x00"sv);     // unpackedSize 4
  at(15, "\x2F\x54"sv);             // fileTime 10:33:30
  at(17, "\x65\x21"sv);             // fileDate 1996-11-05
  at(19, "\x20\x00"sv);             // attributes: archive
  at(21, "\x78\x56\x34\x12"sv);     // snippetKey 12345678h
  at(25, "\x09" "FILES.VLM"sv);     // category
  at(38, "\x06" "Say hi"sv);        // subject
  at(79, "\x09" "A. Writer"sv);     // author
  at(115, "\x07" "HI,TEST"sv);      // keywords
  at(186, "\x08" "0095.PAS"sv);     // member name
  at(195, "\x5E\x27"sv);            // dataCrc 275Eh
  std::string trailer(129, '\0');
  trailer.replace(0, 58, "\x39" "VELM ARCHIVE PROJECT  LIBRARY FILE  TAMBEX  VOLUME MARKER"sv);
  trailer.replace(61, 23, "\x16" "FILE HANDLING ROUTINES"sv);
  trailer.replace(127, 2, "\x01\x00"sv);
  return hdr + "Hi!\x1A" + std::string(1, '\0') + trailer;
}

TEST_F(ArchiveTest, PinnedArchiveReadsFieldByField) {
  drive.WriteFile("FILES.VLM", PinnedArchive());
  ArchiveDirectory dir;
  st = ReadDirectory(arc, "FILES.VLM", dir);
  ASSERT_EQ(st.code(), 0);
  ASSERT_EQ(dir.count, 1);
  const EntryHeader& h = dir.first->header;
  EXPECT_EQ(h.headerSize, 195);
  EXPECT_EQ(h.headerSum, 0xF4);
  EXPECT_EQ(std::string(h.method.data(), 5), "-vl0-");
  EXPECT_EQ(h.packedSize, 4);
  EXPECT_EQ(h.unpackedSize, 4);
  EXPECT_EQ(h.fileTime, 0x542F);
  EXPECT_EQ(h.fileDate, 0x2165);
  EXPECT_EQ(h.attributes, 0x20);
  EXPECT_EQ(h.snippetKey, 0x12345678u);
  EXPECT_EQ(h.category.str(), "FILES.VLM");
  EXPECT_EQ(h.subject.str(), "Say hi");
  EXPECT_EQ(h.author.str(), "A. Writer");
  EXPECT_EQ(h.keywords.str(), "HI,TEST");
  EXPECT_EQ(h.memberName.str(), "0095.PAS");
  EXPECT_EQ(h.dataCrc, 0x275E);
  EXPECT_EQ(dir.first->dataPosition, 197);
  EXPECT_EQ(HeaderChecksum(h), 0xF4);
  EXPECT_EQ(ToDiskBytes(h), PinnedArchive().substr(0, 197));

  ArchiveTrailer t;
  st = ReadTrailer(arc, t);
  EXPECT_EQ(st.code(), 0);
  EXPECT_EQ(t.title.str(), "FILE HANDLING ROUTINES");
  EXPECT_EQ(t.entryCount, 1);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(ToImage(t).data()), 129), PinnedArchive().substr(202));
  ClearDirectory(arc, dir);
}

TEST_F(ArchiveTest, WriterReproducesPinnedArchive) {
  // The system's own writer, given the same fields, must produce the same
  // bytes: the 4-byte text packs larger than it is, so it is stored.
  drive.WriteFile("0095.PAS", "Hi!\x1A");
  EntryHeader h;
  h.fileTime = 0x542F;
  h.fileDate = 0x2165;
  h.attributes = 0x20;
  h.snippetKey = 0x12345678;
  h.category.Set("FILES.VLM");
  h.subject.Set("Say hi");
  h.author.Set("A. Writer");
  h.keywords.Set("HI,TEST");
  ASSERT_EQ(CreateArchive(arc, "FILES.VLM"), kStatusOk);
  ASSERT_EQ(InsertMembers(arc, {{"0095.PAS", "0095.PAS", h}}), kStatusOk);
  st = OpenArchive(arc, "FILES.VLM");
  ASSERT_EQ(st.code(), 0);
  ArchiveTrailer t;
  t.title.Set("FILE HANDLING ROUTINES");
  st = WriteTrailer(arc, t, 0);
  EXPECT_EQ(st.code(), 0);
  CloseArchive(arc);
  EXPECT_EQ(drive.ReadFile("FILES.VLM"), PinnedArchive());
}

TEST_F(ArchiveTest, HeaderImageKeepsBytesBeyondStringLengths) {
  // Characters past a string's length count in the sum and must survive a
  // read and a write unchanged.
  std::string bytes = EntryBytes(SnippetSpec{.text = "x"});
  bytes[38 + 1 + 10] = 'Z';  // inside subject's room, past its length 0
  unsigned sum = 0;
  for (std::size_t i = 2; i < 197; ++i) sum += static_cast<std::uint8_t>(bytes[i]);
  bytes[1] = static_cast<char>(sum);
  drive.WriteFile("A.VLM", bytes + std::string(1, '\0'));
  ArchiveDirectory dir;
  st = ReadDirectory(arc, "A.VLM", dir);
  ASSERT_EQ(st.code(), 0);
  EXPECT_EQ(dir.first->header.subject.str(), "");
  EXPECT_EQ(ToDiskBytes(dir.first->header), bytes.substr(0, 197));
  ClearDirectory(arc, dir);
}

struct FirstHeaderCase {
  const char* what;
  std::string content;
  std::uint16_t status;
  std::int32_t position;
};

TEST_F(ArchiveTest, FindFirstHeaderCases) {
  const std::string entry = EntryBytes(SnippetSpec{.text = "abc"});
  const std::vector<FirstHeaderCase> cases = {
      {"no prefix", entry + '\0', 0, 0},
      {"prefix of 100 bytes", std::string(100, 'x') + entry + '\0', 0, 100},
      {"header starting at byte 2040", std::string(2040, 'x') + entry, 0, 2040},
      {"header starting at byte 2041", std::string(2041, 'x') + entry, kStatusNotArchive, 0},
      {"empty file", "", kStatusNotArchive, 0},
      {"five bytes", "\xC3\x00-vl"s, kStatusNotArchive, 0},
      {"no pattern", std::string(3000, '-'), kStatusNotArchive, 0},
      // A pattern at the very start cannot be a method field: the header
      // would begin before the file. The search goes on to the real one.
      {"pattern at byte 0", "-v\?\?-x" + entry + '\0', 0, 6},
      // Bytes 3 and 4 of the method are not looked at, and "-vl" at byte 2
      // without the closing '-' is no header.
      {"other method letters", "\xC3\x00-vX9-"s + std::string(300, 'y'), 0, 0},
      {"-vl at byte 2 alone", "xx-vl text" + std::string(3000, ' '), kStatusNotArchive, 0},
  };
  for (const FirstHeaderCase& c : cases) {
    SCOPED_TRACE(c.what);
    // In memory, over the whole file or its head alone: only the first
    // 2048 bytes count.
    for (const std::string& bytes : {c.content, c.content.substr(0, kHeaderSearchSize)}) {
      const std::optional<std::int32_t> found = FindFirstHeader(bytes);
      EXPECT_EQ(found.has_value(), c.status == 0);
      if (found && c.status == 0) {
        EXPECT_EQ(*found, c.position);
      }
    }
    drive.WriteFile("T.VLM", c.content);
    platform::Handle h = platform::kNoHandle;
    ASSERT_EQ(drive.Dos().Open("T.VLM", h), 0);
    std::int32_t pos = -1;
    EXPECT_EQ(FindFirstHeader(drive.Dos(), h, pos), c.status);
    if (c.status == 0) {
      EXPECT_EQ(pos, c.position);
    }
    drive.Dos().Close(h);
  }
}

struct WalkCase {
  const char* what;
  std::string content;
  std::vector<std::string> names;  // entries read before the walk ends
  std::uint16_t status;            // 0 when it ends at the end byte
};

std::string WithByte(std::string s, std::size_t at, char value) {
  s[at] = value;
  return s;
}

// An entry with an n-character name whose headerSize byte is forced to
// `size`, its sum made as the walk checks it (bytes 2 .. size - 1 and
// dataCrc): only the bounds on the name and the size can refuse it.
std::string WithHeaderSize(std::size_t n, std::uint8_t size) {
  std::string e = EntryBytes(SnippetSpec{.member = std::string(n, 'N'), .text = "z"});
  e[0] = static_cast<char>(size);
  unsigned sum = static_cast<std::uint8_t>(e[187 + n]) + static_cast<std::uint8_t>(e[188 + n]);
  for (std::size_t i = 2; i < size; ++i) sum += static_cast<std::uint8_t>(e[i]);
  e[1] = static_cast<char>(sum);
  return e;
}

TEST_F(ArchiveTest, HeaderWalkCases) {
  const std::string a = EntryBytes(SnippetSpec{.member = "A.PAS", .text = "first"});
  const std::string b = EntryBytes(SnippetSpec{.member = "B.PAS", .text = "second"});
  const std::string empty = EntryBytes(SnippetSpec{.member = "E.PAS", .text = ""});
  const std::string name68(68, 'N');
  const std::string long68 = EntryBytes(SnippetSpec{.member = name68, .text = "z"});
  std::string packedHuge = b;  // packedSize 80000000h, sum made to match
  packedHuge[10] = '\x80';
  packedHuge[1] = static_cast<char>(packedHuge[1] + 0x80);
  std::string unpackedHuge = b;
  unpackedHuge[14] = '\x80';
  unpackedHuge[1] = static_cast<char>(unpackedHuge[1] + 0x80);
  std::string nameTooLong = a;  // name length byte 80
  nameTooLong[186] = 80;
  const std::vector<WalkCase> cases = {
      {"end byte then trailer", a + b + '\0' + testing::TrailerBytes("T", 2), {"A.PAS", "B.PAS"}, 0},
      {"end byte is the last byte", a + b + '\0', {"A.PAS", "B.PAS"}, 0},
      {"empty stored entry then the next", empty + a + '\0', {"E.PAS", "A.PAS"}, 0},
      {"68-character name", long68 + '\0', {name68}, 0},
      {"byte 2 not '-'", WithByte(a, 2, '+') + '\0', {}, kStatusBadHeader},
      {"byte 6 not '-'", a + WithByte(b, 6, '+') + '\0', {"A.PAS"}, kStatusBadHeader},
      {"sum off by one", a + WithByte(b, 1, static_cast<char>(b[1] + 1)) + '\0', {"A.PAS"}, kStatusBadHeader},
      {"file ends inside the fixed part", a + b.substr(0, 100), {"A.PAS"}, kStatusBadHeader},
      {"file ends inside the name", a + b.substr(0, 190), {"A.PAS"}, kStatusBadHeader},
      {"file ends where the end byte belongs", a, {"A.PAS"}, kStatusBadHeader},
      {"packedSize at 2^31", a + packedHuge + '\0', {"A.PAS"}, kStatusBadHeader},
      {"unpackedSize at 2^31", a + unpackedHuge + '\0', {"A.PAS"}, kStatusBadHeader},
      {"name length above 79", nameTooLong + '\0', {}, kStatusBadHeader},
      // 187 + 68 = 255 is the largest size the byte holds; a longer name
      // would overrun the header buffers.
      {"69-character name, headerSize 255", WithHeaderSize(69, 255) + a + '\0', {}, kStatusBadHeader},
      {"255-character name, headerSize 255", WithHeaderSize(255, 255) + a + '\0', {}, kStatusBadHeader},
      {"255-character name, headerSize wrapped to 186", WithHeaderSize(255, 186) + a + '\0', {}, kStatusBadHeader},
      {"headerSize one past the name", a + WithHeaderSize(8, 196) + '\0', {"A.PAS"}, kStatusBadHeader},
      {"headerSize one short of the name", a + WithHeaderSize(8, 194) + '\0', {"A.PAS"}, kStatusBadHeader},
  };
  for (const WalkCase& c : cases) {
    drive.WriteFile("W.VLM", c.content);
    platform::Handle h = platform::kNoHandle;
    ASSERT_EQ(drive.Dos().Open("W.VLM", h), 0);
    // The walk with a read per header and the one through the read-ahead.
    for (const bool readAhead : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (readAhead ? ", read ahead" : ""));
      HeaderReadAhead reader(drive.Dos(), h);
      std::int32_t walk = 0;
      std::vector<std::string> names;
      HeaderRead r;
      for (;;) {
        EntryHeader header;
        r = readAhead ? ReadNextHeader(reader, walk, header) : ReadNextHeader(drive.Dos(), h, walk, header);
        if (r.step != WalkStep::kEntry) break;
        names.push_back(header.memberName.str());
        EXPECT_EQ(r.dataPosition, walk - header.packedSize);
      }
      EXPECT_EQ(names, c.names);
      if (c.status == 0) {
        EXPECT_EQ(r.step, WalkStep::kEnd);
        EXPECT_EQ(static_cast<unsigned char>(c.content[static_cast<std::size_t>(walk)]), 0u);
      } else {
        EXPECT_EQ(r.step, WalkStep::kFailed);
        EXPECT_EQ(r.status, c.status);
      }
    }
    drive.Dos().Close(h);
  }
}

TEST(EntryLayout, ChecksumWithTinyHeaderSizeSumsOnlyDataCrc) {
  EntryHeader h;
  h.headerSize = 2;
  h.method = {'-', 'v', 'l', '1', '-'};
  h.dataCrc = 0x0180;
  EXPECT_EQ(HeaderChecksum(h), 0x81);
}

}  // namespace
}  // namespace velm::archive

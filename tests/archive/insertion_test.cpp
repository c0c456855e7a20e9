/*
 * Drives insertion through a whole round on the fixture's DOS drive: source files and an archive
 * are written, members are added, and the finished archive is read back by name. InsertFile takes
 * a path or mask, while InsertMembers takes explicit names, optional header fields and data that
 * may have been packed beforehand by PackAhead. The fixture's arc and st carry the open archive
 * and last status between steps; an insertion closes arc even when it fails, so a further one must
 * open or create it again. The last test covers MergeBefore, the comparison that decides where a
 * new member lands.
 */
#include "archive/insertion.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "archive/archive_access.h"
#include "archive/directory.h"
#include "archive/extraction.h"
#include "tests/archive/archive_fixture.h"

namespace velm::archive {
namespace {

using testing::ArchiveBytes;
using testing::EntryBytes;
using testing::SnippetSpec;
using testing::SampleText;
using testing::SixSnippets;

// Input for the tests that need the stored method: packing must not make these bytes shorter.
std::string RandomBytes(std::size_t n) { return testing::RandomBytes(n, 7); }

// Adds read-back helpers to the shared archive fixture, so that tests compare what is on the drive
// instead of the state left in arc.
class InsertionTest : public testing::ArchiveTest {
 protected:
  using Entry = testing::ReadEntry;
  // Works from the file name because InsertFile has closed arc by the time the result is examined.
  std::vector<Entry> Contents(const std::string& name) { return testing::ReadAllEntries(name); }
  // Keeps the order of the entries in the archive, so comparing the result with a list checks
  // position as well as presence.
  static std::vector<std::string> Names(const std::vector<Entry>& entries) {
    std::vector<std::string> v;
    for (const Entry& e : entries) v.push_back(e.header.memberName.str());
    return v;
  }
};

// Inserts into an archive that has no entries yet. A successful insertion must also clear
// newlyCreated and close the archive, and the root listing at the end shows that no temporary file
// stays behind.
TEST_F(InsertionTest, IntoFreshArchive) {
  const std::string text = SampleText(6497);
  drive.WriteFile("0001.PAS", text);
  st = CreateArchive(arc, "NEW.VLM");
  st = InsertFile(arc, "0001.PAS");
  ASSERT_EQ(st.code(), 0);
  EXPECT_FALSE(arc.IsOpen());
  EXPECT_FALSE(arc.newlyCreated);
  const std::vector<Entry> entries = Contents("NEW.VLM");
  ASSERT_EQ(entries.size(), 1u);
  const EntryHeader& h = entries[0].header;
  EXPECT_EQ(std::string(h.method.data(), 5), "-vl1-");
  EXPECT_EQ(h.unpackedSize, 6497);
  EXPECT_LT(h.packedSize, 6497);
  EXPECT_EQ(h.dataCrc, testing::Crc16Of(text));
  EXPECT_EQ(h.attributes, platform::kAttrArchive);  // no hook: the file's own attributes
  EXPECT_EQ(h.snippetKey, 0u);
  EXPECT_EQ(h.subject.str(), "");
  EXPECT_EQ(entries[0].text, text);
  // One entry and the end byte, no trailer.
  const std::string file = drive.ReadFile("NEW.VLM");
  // The header takes 189 bytes plus the name on disk, so the 8 characters of 0001.PAS make it 197.
  // The final 1 is the end byte.
  EXPECT_EQ(file.size(), 197u + static_cast<std::size_t>(h.packedSize) + 1);
  EXPECT_EQ(file.back(), '\0');
  EXPECT_EQ(RootFiles(), (std::set<std::string>{"0001.PAS", "NEW.VLM"}));
}

// Covers the three places a merge can put a file: after the last member, over a member of the same
// name, and before the first. Members that stay must be copied without being repacked.
TEST_F(InsertionTest, NewMemberGoesInNameOrderOrReplacesItsNamesake) {
  const std::vector<SnippetSpec> six = SixSnippets();
  const std::string original = ArchiveBytes(six, "T", 6);
  struct Case {
    const char* file;
    std::vector<std::string> names;
    std::size_t replaced;  // index of the replaced entry, or npos
  };
  const std::vector<Case> cases = {
      {"0101.PAS", {"0095.PAS", "0096.PAS", "0097.PAS", "0098.PAS", "0099.PAS", "0100.PAS", "0101.PAS"}, std::string::npos},
      {"0097.PAS", {"0095.PAS", "0096.PAS", "0097.PAS", "0098.PAS", "0099.PAS", "0100.PAS"}, 2},
      {"0001.PAS", {"0001.PAS", "0095.PAS", "0096.PAS", "0097.PAS", "0098.PAS", "0099.PAS", "0100.PAS"}, std::string::npos},
  };
  // The archive is written afresh for each case, so a member added by one case cannot show up in
  // the next.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    drive.WriteFile("FILES.VLM", original);
    // Carriage return, line feed and the DOS end-of-file character 0x1A are included to show that
    // the data is packed as bytes, with no text conversion.
    drive.WriteFile(c.file, "new text\r\n\x1A");
    st = OpenArchive(arc, "FILES.VLM");
    st = InsertFile(arc, c.file);
    ASSERT_EQ(st.code(), 0);
    const std::vector<Entry> got = Contents("FILES.VLM");
    EXPECT_EQ(Names(got), c.names);
    // Every old entry that stays is there byte for byte.
    const std::string now = drive.ReadFile("FILES.VLM");
    for (std::size_t i = 0; i < six.size(); ++i) {
      // For the two cases that replace nothing, npos equals no index, so all six old entries are
      // looked for.
      if (i == c.replaced) continue;
      EXPECT_NE(now.find(EntryBytes(six[i])), std::string::npos) << six[i].member;
    }
    for (const Entry& e : got) {
      if (e.header.memberName.str() == c.file) {
        EXPECT_EQ(e.text, "new text\r\n\x1A");
      }
    }
    EXPECT_EQ(now.back(), '\0');
    // Removes the source so that only the current case's file is on the drive beside the archive.
    std::filesystem::remove(drive.Host(c.file));
  }
}

// One mask brings in four files that alternate between stored and packed, so that each change of
// method in either direction has an entry after it whose position or text would show a wrong
// length.
TEST_F(InsertionTest, EmptyAndIncompressibleFilesAreStored) {
  const std::string noise = RandomBytes(5000);
  const std::string tail = RandomBytes(700);
  drive.WriteFile("A.DAT", noise);
  drive.WriteFile("B.DAT", "");
  drive.WriteFile("C.DAT", SampleText(3000));
  drive.WriteFile("D.DAT", tail);
  st = CreateArchive(arc, "D.VLM");
  st = InsertFile(arc, "*.DAT");
  ASSERT_EQ(st.code(), 0);
  const std::vector<Entry> got = Contents("D.VLM");
  ASSERT_EQ(Names(got), (std::vector<std::string>{"A.DAT", "B.DAT", "C.DAT", "D.DAT"}));

  const EntryHeader& a = got[0].header;
  EXPECT_EQ(std::string(a.method.data(), 5), "-vl0-");
  EXPECT_EQ(a.packedSize, 5000);
  EXPECT_EQ(a.unpackedSize, 5000);
  EXPECT_EQ(a.dataCrc, testing::Crc16Of(noise));
  // Packing is tried before the size is known to be no better, so the stored bytes must fully
  // replace that attempt.
  EXPECT_EQ(got[0].text, noise);
  // The next entry starts right after the stored bytes.
  EXPECT_EQ(got[1].dataPosition, got[0].dataPosition + 5000 + 194);

  // With no data, both sizes and the CRC are 0, and the entry consists of its header alone.
  const EntryHeader& b = got[1].header;
  EXPECT_EQ(std::string(b.method.data(), 5), "-vl0-");
  EXPECT_EQ(b.packedSize, 0);
  EXPECT_EQ(b.unpackedSize, 0);
  EXPECT_EQ(b.dataCrc, 0);
  // The 194 is the header of C.DAT, 189 bytes plus a 5-character name. B.DAT adds nothing, so two
  // headers stand back to back here.
  EXPECT_EQ(got[2].dataPosition, got[1].dataPosition + 194);

  EXPECT_EQ(std::string(got[2].header.method.data(), 5), "-vl1-");
  EXPECT_EQ(got[2].text, SampleText(3000));

  // The last entry fell back to stored too: the longer packed attempt must
  // not linger after the end byte.
  EXPECT_EQ(std::string(got[3].header.method.data(), 5), "-vl0-");
  EXPECT_EQ(got[3].text, tail);
  // D.DAT is last, so no later entry would overwrite leftover packed bytes. The exact file size,
  // data start plus 700 plus the end byte, shows that the file was cut back.
  EXPECT_EQ(drive.ReadFile("D.VLM").size(), static_cast<std::size_t>(got[3].dataPosition) + 700 + 1);
}

// Builds the same archive twice, once packing from the source files and once from a spool, and
// compares the two files whole. That covers headers, data and end byte together.
TEST_F(InsertionTest, MembersPackedAheadGiveTheArchivePackingThemInPlaceGives) {
  // Text over several blocks, incompressible data (stored), an empty file
  // and a short text; with and without given fields.
  const std::vector<std::pair<std::string, std::string>> files = {
      {"A.DAT", SampleText(9000)}, {"B.DAT", RandomBytes(3000)}, {"C.DAT", ""}, {"D.DAT", SampleText(40)}};
  EntryHeader fields;
  fields.snippetKey = 0x12345678;
  fields.subject.Set("Packed ahead");
  fields.fileTime = 0x6000;
  fields.fileDate = 0x2161;
  std::vector<NewMember> inPlace;
  for (std::size_t i = 0; i < files.size(); ++i) {
    drive.WriteFile(files[i].first, files[i].second);
    // Even indexes, A.DAT and C.DAT, get the given fields; B.DAT and D.DAT get none and so rely on
    // what the source file itself supplies.
    inPlace.push_back({files[i].first, files[i].first, i % 2 == 0 ? std::optional(fields) : std::nullopt});
  }
  st = CreateArchive(arc, "PLACE.VLM");
  ASSERT_EQ(InsertMembers(arc, inPlace), kStatusOk);

  // Packed into a spool that already holds other bytes, in another order.
  platform::Handle spool = platform::kNoHandle;
  ASSERT_EQ(drive.Dos().Create("SPOOL.DAT", spool), 0);
  Archive packer(drive.Dos());
  std::vector<NewMember> ahead = inPlace;
  std::int64_t at = 17;
  // C.DAT goes first and is empty, so it leaves the position at 17 and A.DAT starts there too.
  // Equal positions must not confuse the two members.
  for (std::size_t i : {2u, 0u, 3u, 1u}) {
    PackedData data;
    ASSERT_EQ(PackAhead(packer, files[i].first, spool, at, data), kStatusOk) << files[i].first;
    EXPECT_EQ(data.dataPosition, at);
    at += data.packedSize;
    ahead[i].packed = data;
    // The file is not read again.
    ahead[i].sourcePath = "GONE.DAT";
  }
  Archive second(drive.Dos());
  (void)CreateArchive(second, "AHEAD.VLM");
  // GONE.DAT does not exist, so any attempt to open a source would fail. The details of B.DAT and
  // D.DAT, which have no given fields, must therefore be available without it.
  ASSERT_EQ(InsertMembers(second, ahead), kStatusOk);
  // The spool has to stay open until InsertMembers has copied the data out of it.
  drive.Dos().Close(spool);
  EXPECT_EQ(drive.ReadFile("AHEAD.VLM"), drive.ReadFile("PLACE.VLM"));
  EXPECT_EQ(Names(Contents("AHEAD.VLM")), (std::vector<std::string>{"A.DAT", "B.DAT", "C.DAT", "D.DAT"}));
}

// PackBytes and PackAhead must make the same choice between packed and stored and produce the same
// bytes, so that data from either can be put into an archive.
TEST_F(InsertionTest, BytesPackedInMemoryAreWhatPackingTheFileAheadSpools) {
  // Several blocks of text, incompressible data (stored), an empty file and
  // a short text.
  const std::vector<std::string> inputs = {SampleText(9000), RandomBytes(3000), "", SampleText(40)};
  platform::Handle spool = platform::kNoHandle;
  ASSERT_EQ(drive.Dos().Create("SPOOL.DAT", spool), 0);
  Archive packer(drive.Dos());
  // One encoder serves all inputs, so a result that depended on the input before it would differ
  // from the file's.
  LzhufEncoderPtr encoder = NewLzhufEncoder();
  std::int64_t at = 0;
  std::vector<std::string> packedInMemory;
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    drive.WriteFile("IN.DAT", inputs[i]);
    PackedData ahead;
    ASSERT_EQ(PackAhead(packer, "IN.DAT", spool, at, ahead), kStatusOk) << i;
    // Advances by the size finally kept. When a file falls back to stored, the next one overwrites
    // whatever a longer packed attempt left beyond that point.
    at += ahead.packedSize;
    // The buffer starts out filled to show that PackBytes replaces its contents; appending would
    // make data.size() 9 bytes larger than packedSize.
    std::string data = "left over";
    const PackedData inMemory = PackBytes(*encoder, inputs[i], data);
    EXPECT_EQ(inMemory.packedSize, ahead.packedSize) << i;
    EXPECT_EQ(static_cast<std::int32_t>(data.size()), ahead.packedSize) << i;
    EXPECT_EQ(inMemory.unpackedSize, ahead.unpackedSize) << i;
    EXPECT_EQ(inMemory.dataCrc, ahead.dataCrc) << i;
    EXPECT_EQ(inMemory.stored, ahead.stored) << i;
    packedInMemory.push_back(data);
  }
  drive.Dos().Close(spool);
  EXPECT_TRUE(packedInMemory[1] == inputs[1]);  // stored as it is
  std::string joined;
  for (const std::string& data : packedInMemory) joined += data;
  // What follows may be the rest of the packed data a stored file replaced.
  EXPECT_TRUE(drive.ReadFile("SPOOL.DAT").substr(0, joined.size()) == joined);
}

// Separates fields a caller may choose, such as times, attributes, key and texts, from those that
// describe the data. The latter are given wrong values here and must come out computed.
TEST_F(InsertionTest, GivenFieldsFillTheDescriptiveFieldsOnly) {
  drive.WriteFile("STAGE/0013.PAS", SampleText(2000));
  EntryHeader fields;
  fields.fileTime = 0x1234;
  fields.fileDate = 0x2345;
  fields.attributes = 0x21;
  fields.snippetKey = 0xCAFEF00D;
  fields.category.Set("CRT.VLM");
  fields.subject.Set("Moving the cursor");
  fields.author.Set("Some One");
  fields.keywords.Set("CURSOR,CRT");
  // Sizes, method and checksums are the writer's, whatever the fields say.
  fields.unpackedSize = 7;
  // The real CRC and the name passed in NewMember must win over this value and the WRONG.PAS
  // below.
  fields.dataCrc = 0x1111;
  fields.memberName.Set("WRONG.PAS");
  const std::string cwd = platform::TheDos().Absolute(".");
  ASSERT_EQ(CreateArchive(arc, "CRT.VLM"), kStatusOk);
  ASSERT_EQ(InsertMembers(arc, {{"C:\\STAGE\\0013.PAS", "0013.PAS", fields}}), kStatusOk);
  EXPECT_FALSE(arc.IsOpen());
  EXPECT_EQ(platform::TheDos().Absolute("."), cwd);  // current directory untouched

  const std::vector<Entry> got = Contents("CRT.VLM");
  ASSERT_EQ(got.size(), 1u);
  const EntryHeader& h = got[0].header;
  // The 187 fixed bytes counted by headerSize plus the 8 characters of the name; on disk the
  // header is 2 bytes longer.
  EXPECT_EQ(h.headerSize, 195);
  EXPECT_EQ(h.memberName.str(), "0013.PAS");  // the name given, not the source's path
  EXPECT_EQ(h.fileTime, 0x1234);
  EXPECT_EQ(h.fileDate, 0x2345);
  EXPECT_EQ(h.attributes, 0x21);
  EXPECT_EQ(h.snippetKey, 0xCAFEF00Du);
  EXPECT_EQ(h.category.str(), "CRT.VLM");
  EXPECT_EQ(h.subject.str(), "Moving the cursor");
  EXPECT_EQ(h.author.str(), "Some One");
  EXPECT_EQ(h.keywords.str(), "CURSOR,CRT");
  EXPECT_EQ(h.unpackedSize, 2000);
  EXPECT_EQ(h.dataCrc, testing::Crc16Of(SampleText(2000)));
  // The sum has to be formed after the given fields are merged in, since it covers the finished
  // header.
  EXPECT_EQ(h.headerSum, HeaderChecksum(h));
  EXPECT_EQ(got[0].text, SampleText(2000));
}

// Both masks also match FILES.VLM, the archive being rewritten, and it must not become a member of
// itself either.
TEST_F(InsertionTest, RewriteFilesAreNeverPackedIntoTheArchive) {
  // The archive holds a member that happens to carry the temporary name;
  // the files of that name on disk (the rewrite's own) must neither be
  // packed nor replace it.
  SnippetSpec odd{.member = "FILES.)1(", .text = "member with an odd name"};
  const std::string original = ArchiveBytes({odd}, "T", 1);
  for (const char* mask : {"*.*", "C:\\*.*"}) {
    SCOPED_TRACE(mask);
    drive.WriteFile("FILES.VLM", original);
    drive.WriteFile("A.PAS", "a");
    st = OpenArchive(arc, "FILES.VLM");
    st = InsertFile(arc, mask);
    ASSERT_EQ(st.code(), 0);
    const std::vector<Entry> got = Contents("FILES.VLM");
    std::vector<std::string> names = Names(got);
    // A member with a directory in its name sorts differently from a bare one, so the order may
    // change with the mask. Sorting leaves only the set of names to compare.
    std::sort(names.begin(), names.end());
    const std::string prefix = std::string(mask).substr(0, std::string(mask).size() - 3);
    EXPECT_EQ(names, (std::vector<std::string>{prefix + "A.PAS", "FILES.)1("}));
    for (const Entry& e : got) {
      if (e.header.memberName.str() == "FILES.)1(") {
        EXPECT_EQ(e.text, odd.text);
      }
    }
    EXPECT_EQ(RootFiles(), (std::set<std::string>{"A.PAS", "FILES.VLM"}));
  }
}

// headerSize is 187 plus the name length, and 68 characters bring it to 255, the largest value one
// byte holds. A 69th would need 256.
TEST_F(InsertionTest, MemberNamesBeyond68CharactersAreRefused) {
  // With full paths as member names the directory makes the name long.
  const std::string dir56(56, 'D');
  const std::string dir57(57, 'D');
  drive.WriteFile(dir56 + "/0001.PAS", "fits");
  drive.WriteFile(dir57 + "/0001.PAS", "too long");
  drive.WriteFile("A.VLM", ArchiveBytes(SixSnippets(), "T", 6));
  const std::string before = drive.ReadFile("A.VLM");

  st = OpenArchive(arc, "A.VLM");
  // Counted as 3 for C:\, 57 for the directory, 1 for the backslash and 8 for the file name.
  st = InsertFile(arc, "C:\\" + dir57 + "\\0001.PAS");  // 69 characters
  EXPECT_EQ(st.code(), kStatusNameTooLong);
  EXPECT_EQ(drive.ReadFile("A.VLM"), before);
  // The root listing includes directories, which is why both appear beside the archive. No
  // temporary file may remain after the refusal.
  EXPECT_EQ(RootFiles(), (std::set<std::string>{"A.VLM", dir56, dir57}));

  st = OpenArchive(arc, "A.VLM");
  st = InsertFile(arc, "C:\\" + dir56 + "\\0001.PAS");  // 68 characters: the largest header
  ASSERT_EQ(st.code(), 0);
  const std::vector<Entry> got = Contents("A.VLM");
  // Six old members and the new one, which comes last because a name with a directory sorts after
  // names without one.
  ASSERT_EQ(got.size(), 7u);
  EXPECT_EQ(got[6].header.headerSize, 255);
  EXPECT_EQ(got[6].text, "fits");
}

// The DOS path is in upper case while the host file is in lower case. On a host that tells them
// apart, a rewrite under the DOS spelling would leave a second file beside the first.
TEST_F(InsertionTest, LowerCaseArchiveIsRewrittenUnderItsOwnName) {
  drive.WriteFile("lib/crt.vlm", ArchiveBytes(SixSnippets(), "T", 6));
  drive.WriteFile("0101.PAS", "new");
  st = OpenArchive(arc, "C:\\LIB\\CRT.VLM");
  ASSERT_EQ(st.code(), 0);
  st = InsertFile(arc, "0101.PAS");
  ASSERT_EQ(st.code(), 0);
  std::set<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(drive.Host("lib"))) names.insert(e.path().filename().string());
  // The exact set also shows that the rewrite's temporary files are gone from the archive's own
  // directory, not just from the root.
  EXPECT_EQ(names, std::set<std::string>{"crt.vlm"});
  EXPECT_EQ(Contents("C:\\LIB\\CRT.VLM").size(), 7u);
}

// Each case fails at a different stage, yet the archive must keep its bytes, end up closed and
// have no temporary files beside it.
TEST_F(InsertionTest, FailuresLeaveTheArchiveAsItWas) {
  std::vector<SnippetSpec> six = SixSnippets();
  std::string damaged = ArchiveBytes(six, "T", 6);
  // Counts back from the end over the 129-byte trailer, the end byte and the last entry, which
  // gives the start of that entry.
  const std::size_t last = damaged.size() - 129 - 1 - EntryBytes(six[5]).size();
  // Offset 1 holds the header sum. Raising it by one makes the header fail its check while all
  // sizes stay right.
  damaged[last + 1] = static_cast<char>(damaged[last + 1] + 1);
  drive.WriteFile("0101.PAS", "new");
  struct Case {
    const char* what;
    std::string archive;
    const char* file;
    std::size_t budget;  // 0: the default
    std::uint16_t status;
  };
  // In the second case 0101.PAS sorts after the six members, so the merge passes five good entries
  // before it meets the damaged one.
  const std::vector<Case> cases = {
      {"file to add is missing", ArchiveBytes(six, "T", 6), "0102.PAS", 0, kStatusFileNotFound},
      {"existing header is bad", damaged, "0101.PAS", 0, kStatusBadHeader},
      {"no working memory", ArchiveBytes(six, "T", 6), "0101.PAS", 1024, kStatusOutOfMemory},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    drive.WriteFile("FILES.VLM", c.archive);
    st = OpenArchive(arc, "FILES.VLM");
    ASSERT_EQ(st.code(), 0);
    // Set only after the archive is open, so the shortage hits the insertion alone, and lifted
    // before the checks, which need memory themselves.
    platform::SetHeapBudgetForTesting(c.budget);
    st = InsertFile(arc, c.file);
    platform::SetHeapBudgetForTesting(0);
    EXPECT_EQ(st.code(), c.status);
    EXPECT_FALSE(arc.IsOpen());
    EXPECT_EQ(drive.ReadFile("FILES.VLM"), c.archive);
    EXPECT_EQ(RootFiles(), (std::set<std::string>{"0101.PAS", "FILES.VLM"}));
  }
}

// The two names are those the rewrite uses itself, so it must be able to take them over. Neither
// leftover may survive a successful run.
TEST_F(InsertionTest, LeftoversOfEarlierRunsDoNotGetInTheWay) {
  drive.WriteFile("FILES.VLM", ArchiveBytes(SixSnippets(), "T", 6));
  drive.WriteFile("FILES.)1(", "old copy left by a commit that could not delete it");
  drive.WriteFile("FILES.)2(", "half-written file of an interrupted run");
  drive.WriteFile("0101.PAS", "new");
  st = OpenArchive(arc, "FILES.VLM");
  st = InsertFile(arc, "0101.PAS");
  ASSERT_EQ(st.code(), 0);
  EXPECT_EQ(Contents("FILES.VLM").size(), 7u);
  EXPECT_EQ(RootFiles(), (std::set<std::string>{"0101.PAS", "FILES.VLM"}));
}

// MergeBefore answers whether the next file is written before the next existing entry. Both lists
// are in order, so this one comparison drives the whole merge.
TEST(MergeOrder, ComparesDirectoryNameAndExtension) {
  struct Case {
    const char* file;
    const char* member;
    bool before;
  };
  // Equal names count as before, which lets the new file reach its namesake's place first. A
  // missing extension sorts ahead of PAS, and the directory outweighs the name: SUB\0001.PAS
  // follows 0097.PAS although 0001 is lower.
  const std::vector<Case> cases = {
      {"0096.PAS", "0097.PAS", true},
      {"0097.PAS", "0097.PAS", true},
      {"0098.PAS", "0097.PAS", false},
      {"0097.BAK", "0097.PAS", true},
      {"0097", "0097.PAS", true},
      {"SUB\\0001.PAS", "0097.PAS", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " vs " + c.member);
    NameList files;
    AddFileName(c.file, files);
    EntryHeader e;
    e.memberName.Set(c.member);
    EXPECT_EQ(MergeBefore(files.first, &e), c.before);
  }
  NameList one;
  AddFileName("A.PAS", one);
  // A null on either side means that list is used up: without entries the remaining files go in,
  // and without files the remaining entries are copied.
  EXPECT_TRUE(MergeBefore(one.first, nullptr));
  EntryHeader e;
  EXPECT_FALSE(MergeBefore(nullptr, &e));
}

}  // namespace
}  // namespace velm::archive

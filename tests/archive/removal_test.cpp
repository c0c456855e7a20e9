/*
 * Checks that removing archive members by name mask gives exactly the expected bytes, with the
 * expected archives built from the same snippet specs. A test writes FILES.VLM, opens it into the
 * fixture's arc, fills a NameList and calls RemoveEntries or RemoveAndRetrail. The first is
 * expected to leave the kept entries and an end byte without a trailer; the second also writes a
 * trailer, or erases an archive that has become empty. After a failure the original bytes must be
 * back, with no working file beside them.
 */
#include "archive/removal.h"

#include <gtest/gtest.h>

#include "archive/archive_access.h"
#include "tests/archive/archive_fixture.h"

namespace velm::archive {
namespace {

using testing::ArchiveBytes;
using testing::EntryBytes;
using testing::SnippetSpec;
using testing::SixSnippets;

// The drive, arc and st come from the base fixture, so a test reads the outcome of Remove from st.
class RemovalTest : public testing::ArchiveTest {
 protected:
  // Removes the members matching the masks from FILES.VLM holding entries.
  void Remove(const std::vector<SnippetSpec>& entries, std::vector<const char*> masks) {
    // The source has a trailer with a matching count, so a comparison with ArchiveBytes(entries)
    // alone also proves that the trailer went.
    drive.WriteFile("FILES.VLM", ArchiveBytes(entries, "TOPIC", static_cast<std::uint16_t>(entries.size())));
    st = OpenArchive(arc, "FILES.VLM");
    // A fatal assertion returns from this helper only. st then still holds the open error, so the
    // caller's own check of st fails as well.
    ASSERT_EQ(st.code(), 0);
    NameList list;
    for (const char* m : masks) AddMask(m, list);
    st = RemoveEntries(arc, list);
  }
};

TEST_F(RemovalTest, LeavesTheOthersByteForByte) {
  std::vector<SnippetSpec> six = SixSnippets();
  Remove(six, {"0097.PAS"});
  ASSERT_EQ(st.code(), 0);
  EXPECT_FALSE(arc.IsOpen());
  // The six run from 0095.PAS to 0100.PAS, which puts 0097.PAS at index 2.
  six.erase(six.begin() + 2);
  EXPECT_EQ(drive.ReadFile("FILES.VLM"), ArchiveBytes(six));  // end byte, no trailer
  EXPECT_EQ(RootFiles(), std::set<std::string>{"FILES.VLM"});
}

TEST_F(RemovalTest, OutcomesByMask) {
  struct Case {
    const char* what;
    std::vector<const char*> masks;
    std::vector<int> kept;  // indexes of the six snippets
  };
  // In the wildcard case the ? stands for one character: 009?.PAS takes 0095 to 0099, indexes 0 to
  // 4, and leaves 0100.PAS at index 5.
  const std::vector<Case> cases = {
      {"mask matching nothing", {"0200.PAS"}, {0, 1, 2, 3, 4, 5}},
      {"wildcard mask", {"009?.PAS"}, {5}},
      {"two masks", {"0095.PAS", "0100.PAS"}, {1, 2, 3, 4}},
      {"every entry", {"*.PAS"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<SnippetSpec> six = SixSnippets();
    Remove(six, c.masks);
    EXPECT_EQ(st.code(), 0);
    std::vector<SnippetSpec> kept;
    for (int i : c.kept) kept.push_back(six[static_cast<std::size_t>(i)]);
    // Holds for the mask without a match too: the status is 0 and all six entries stay, but the
    // trailer is gone.
    EXPECT_EQ(drive.ReadFile("FILES.VLM"), ArchiveBytes(kept));
  }
}

TEST_F(RemovalTest, OnlyEntryLeavesJustTheEndByte) {
  Remove({{.member = "0001.PAS", .text = "only"}}, {"0001.PAS"});
  ASSERT_EQ(st.code(), 0);
  // Built by length, because a "\0" literal would convert to an empty string.
  EXPECT_EQ(drive.ReadFile("FILES.VLM"), std::string(1, '\0'));
}

TEST_F(RemovalTest, DuplicateNamesAreAllRemoved) {
  std::vector<SnippetSpec> entries = SixSnippets();
  SnippetSpec twin = entries[1];
  twin.text = "the other 0096";
  entries.push_back(twin);
  Remove(entries, {"0096.PAS"});
  ASSERT_EQ(st.code(), 0);
  // The higher index goes first: erasing index 1 before it would move the twin from 6 to 5.
  entries.erase(entries.begin() + 6);
  entries.erase(entries.begin() + 1);
  EXPECT_EQ(drive.ReadFile("FILES.VLM"), ArchiveBytes(entries));
}

TEST_F(RemovalTest, DamagedLastHeaderCostsNothing) {
  const std::vector<SnippetSpec> six = SixSnippets();
  std::string bytes = ArchiveBytes(six, "TOPIC", 6);
  // Counted back from the end of the file: 129 bytes of trailer, one end byte, then the sixth
  // entry, whose header starts here.
  const std::size_t last = bytes.size() - 129 - 1 - EntryBytes(six[5]).size();
  bytes[last + 6] = '#';
  drive.WriteFile("FILES.VLM", bytes);
  st = OpenArchive(arc, "FILES.VLM");
  NameList list;
  AddMask("0097.PAS", list);
  st = RemoveEntries(arc, list);
  // The damage lies three entries behind the one to remove, so finding 0097.PAS is not enough for
  // success.
  EXPECT_EQ(st.code(), kStatusBadHeader);
  EXPECT_FALSE(arc.IsOpen());
  EXPECT_EQ(drive.ReadFile("FILES.VLM"), bytes);
  EXPECT_EQ(RootFiles(), std::set<std::string>{"FILES.VLM"});
}

TEST_F(RemovalTest, NoMemoryForTheWorkingBuffersRestores) {
  const std::string original = ArchiveBytes(SixSnippets(), "TOPIC", 6);
  drive.WriteFile("FILES.VLM", original);
  st = OpenArchive(arc, "FILES.VLM");
  NameList list;
  AddMask("0097.PAS", list);
  // Set only after the archive is open and the mask is stored, so that the shortage hits the
  // removal itself.
  platform::SetHeapBudgetForTesting(4096);
  st = RemoveEntries(arc, list);
  EXPECT_EQ(st.code(), kStatusOutOfMemory);
  EXPECT_EQ(drive.ReadFile("FILES.VLM"), original);
  EXPECT_EQ(RootFiles(), std::set<std::string>{"FILES.VLM"});
}

// The removal with its trailer put in order, as vlm d and the withdrawal
// of snippets use it: the title stays, the count follows what went.
TEST_F(RemovalTest, RetrailedCountsFollowWhatWent) {
  std::vector<SnippetSpec> six = SixSnippets();
  struct Case {
    const char* what;
    std::uint16_t stored;  // the count in the trailer; 0 with no trailer
    bool trailer;
    TrailerCount count;
    std::vector<const char*> masks;
    // Expected count. A stored 40 differs from the six real entries on purpose: 40 - 1 = 39 shows
    // that the stored value is lowered, while a recount gives 6 - 1 = 5. A stored 1 cannot be
    // lowered by two, so it is recounted as 6 - 2 = 4.
    std::uint16_t written;
  } cases[] = {
      {"lowered by one", 40, true, TrailerCount::kLower, {"0097.PAS"}, 39},
      {"lowered by two", 40, true, TrailerCount::kLower, {"0097.PAS", "0099.PAS"}, 38},
      {"recounted when asked", 40, true, TrailerCount::kRecount, {"0097.PAS"}, 5},
      {"a count of 0 is recounted", 0, true, TrailerCount::kLower, {"0097.PAS"}, 5},
      {"a count below what went is recounted", 1, true, TrailerCount::kLower, {"0097.PAS", "0098.PAS"}, 4},
      {"a missing trailer is counted", 0, false, TrailerCount::kLower, {"0097.PAS"}, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    drive.WriteFile("FILES.VLM", ArchiveBytes(six, c.trailer ? "TOPIC" : "", c.stored));
    ASSERT_EQ(OpenArchive(arc, "FILES.VLM"), kStatusOk);
    NameList list;
    for (const char* m : c.masks) AddMask(m, list);
    RemovalOutcome out;
    std::string seen;
    // The callback receives the trailer; seen starts empty, so the title check below also proves
    // that it was called.
    st = RemoveAndRetrail(arc, list, c.count, out, [&](const ArchiveTrailer& t) { seen = t.title.str(); });
    ASSERT_EQ(st.code(), kStatusOk);
    EXPECT_FALSE(arc.IsOpen());
    EXPECT_TRUE(out.rewritten);
    EXPECT_FALSE(out.erased);
    EXPECT_EQ(seen, c.trailer ? "TOPIC" : "UNTITLED");
    EXPECT_EQ(out.trailer.entryCount, c.written);
    std::vector<SnippetSpec> left;
    for (const SnippetSpec& e : six) {
      bool gone = false;
      // Plain comparison is enough because none of these masks has a wildcard.
      for (const char* m : c.masks) gone = gone || e.member == m;
      if (!gone) left.push_back(e);
    }
    EXPECT_EQ(drive.ReadFile("FILES.VLM"), ArchiveBytes(left, c.trailer ? "TOPIC" : "UNTITLED", c.written));
  }
}

// Unlike RemoveEntries, which leaves a lone end byte, this removal deletes the file once no entry
// is left.
TEST_F(RemovalTest, RetrailingTheLastEntryAwayErasesTheArchive) {
  drive.WriteFile("FILES.VLM", ArchiveBytes({{.member = "0001.PAS", .text = "only"}}, "TOPIC", 1));
  ASSERT_EQ(OpenArchive(arc, "FILES.VLM"), kStatusOk);
  NameList list;
  AddMask("0001.PAS", list);
  RemovalOutcome out;
  st = RemoveAndRetrail(arc, list, TrailerCount::kLower, out);
  EXPECT_EQ(st.code(), kStatusOk);
  EXPECT_TRUE(out.erased);
  // The erase has a status of its own, apart from the one returned.
  EXPECT_TRUE(out.erase.ok());
  EXPECT_EQ(out.removed, 1u);
  EXPECT_TRUE(RootFiles().empty());
}

TEST_F(RemovalTest, AFailedRetrailedRemovalChangesNothing) {
  const std::string original = ArchiveBytes(SixSnippets(), "TOPIC", 6);
  drive.WriteFile("FILES.VLM", original);
  ASSERT_EQ(OpenArchive(arc, "FILES.VLM"), kStatusOk);
  NameList list;
  AddMask("0097.PAS", list);
  // Makes the first commit fail; its error code must reach the caller unchanged.
  drive.Dos().FailCommitForTesting(1, platform::kGeneralFailure);
  RemovalOutcome out;
  st = RemoveAndRetrail(arc, list, TrailerCount::kLower, out);
  EXPECT_EQ(st.code(), platform::kGeneralFailure);
  EXPECT_FALSE(out.rewritten);
  EXPECT_FALSE(arc.IsOpen());
  EXPECT_EQ(drive.ReadFile("FILES.VLM"), original);
  EXPECT_EQ(RootFiles(), std::set<std::string>{"FILES.VLM"});
}

}  // namespace
}  // namespace velm::archive

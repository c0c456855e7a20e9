/*
 * Removes withdrawn snippets from archives on the temporary drive and checks what is left. A test
 * writes an archive into LIB, calls RemoveObsolete for the whole folder or RemoveByKey for one
 * file, and reads the result back by List or as raw bytes. Raw bytes are compared where the file
 * must stay untouched, since a rewrite could keep the entries and still change the file.
 * RemoveObsolete works from a global table that pairs a key with an archive name, so an archive it
 * is meant to change needs both to match a row.
 */
#include <gtest/gtest.h>

#include <iterator>
#include <map>

#include "tests/update/merge_fixture.h"
#include "update/member_plan.h"
#include "update/obsolete_removal.h"

namespace velm::testing {
namespace {

using ObsoleteRemovalTest = MergeFixture;

// Members are numbered from 1, so keyOfSecond lands on 0002.PAS, the entry the tests expect to
// lose. Its neighbours on both sides show that the removal takes nothing else.
std::vector<SnippetSpec> Entries(int n, std::uint32_t keyOfSecond = 0) {
  std::vector<SnippetSpec> v;
  for (int i = 1; i <= n; ++i) {
    v.push_back({update::MemberNameFor(i), SnippetText("entry " + std::to_string(i)), "SORTING.VLM", "S",
                 i == 2 ? keyOfSecond : 0});
  }
  return v;
}

TEST_F(ObsoleteRemovalTest, WithdrawnSnippetsAreRemovedOnce) {
  std::vector<SnippetSpec> sorting = Entries(3, 0xEE2ECC1E);
  drive_.WriteFile("LIB/SORTING.VLM", ArchiveBytes(sorting, "SORTING ROUTINES"));
  EXPECT_TRUE(update::RemoveObsolete("C:\\LIB\\", change_).ok());
  Listing l = List("C:\\LIB\\SORTING.VLM");
  EXPECT_EQ(l.members, (std::vector<std::string>{"0001.PAS", "0003.PAS"}));
  EXPECT_EQ(l.trailer.entryCount, 2);
  const std::string after = drive_.ReadFile("LIB/SORTING.VLM");
  // The key is gone by now, so the second run must find nothing to do and leave the file byte for
  // byte the same.
  EXPECT_TRUE(update::RemoveObsolete("C:\\LIB\\", change_).ok());
  EXPECT_EQ(drive_.ReadFile("LIB/SORTING.VLM"), after);
}

// Taking out the last entry deletes the file; no archive without entries stays behind.
TEST_F(ObsoleteRemovalTest, ArchiveWhoseOnlyEntryIsWithdrawnIsErased) {
  drive_.WriteFile("LIB/MISC.VLM",
                   ArchiveBytes({{"0001.PAS", SnippetText("beep"), "MISC.VLM", "Beep", 0xEAC4C320}}, "MISC"));
  EXPECT_TRUE(update::RemoveObsolete("C:\\LIB\\", change_).ok());
  EXPECT_TRUE(HostNames("LIB").empty());
}

// One call removes one entry. 0002.PAS and 0003.PAS share the key here, and the later one
// survives.
TEST_F(ObsoleteRemovalTest, OnlyTheFirstOfTwoEqualKeysGoesPerSlot) {
  std::vector<SnippetSpec> v = Entries(3, 0x12345678);
  v[2].key = 0x12345678;
  drive_.WriteFile("LIB/X.VLM", ArchiveBytes(v, "X"));
  EXPECT_TRUE(update::RemoveByKey("C:\\LIB\\X.VLM", 0x12345678, change_).ok());
  EXPECT_EQ(List("C:\\LIB\\X.VLM").members, (std::vector<std::string>{"0001.PAS", "0003.PAS"}));
}

// Three entries lose one, so two remain. A stored count of 1 would drop to 0, a count of 0 cannot
// drop, and an archive without a trailer has no count at all. In all three cases the entries are
// counted again, and a trailer with 2 is written.
TEST_F(ObsoleteRemovalTest, CountThatCannotBeLoweredIsRecounted) {
  struct Case {
    int count;
    bool trailer;
  } cases[] = {{1, true}, {0, true}, {0, false}};
  for (const Case& c : cases) {
    drive_.WriteFile("LIB/X.VLM", ArchiveBytes(Entries(3, 0x12345678), c.trailer ? "X" : "", c.count));
    EXPECT_TRUE(update::RemoveByKey("C:\\LIB\\X.VLM", 0x12345678, change_).ok());
    const Listing l = List("C:\\LIB\\X.VLM");
    EXPECT_EQ(l.members.size(), 2u);
    EXPECT_EQ(l.trailerStatus, 0);
    EXPECT_EQ(l.trailer.entryCount, 2) << c.count << " " << c.trailer;
  }
}

TEST_F(ObsoleteRemovalTest, AFailedWithdrawalIsReturnedWithTheArchiveInHandByItsName) {
  const std::string before = ArchiveBytes(Entries(3, 0xEE2ECC1E), "SORTING ROUTINES");
  drive_.WriteFile("LIB/SORTING.VLM", before);
  // The failure hits the first commit and is then used up, which lets the later run in this test
  // succeed without a reset.
  drive_.Dos().FailCommitForTesting(1, platform::kGeneralFailure);
  const archive::ArchiveStatus removed = update::RemoveObsolete("C:\\LIB\\", change_);
  EXPECT_FALSE(removed.ok());
  // The archive object was the step's own: only the name stays in hand,
  // for the exit procedure, which then finds the archive as it was.
  EXPECT_EQ(change_.hand.held().path, "C:\\LIB\\SORTING.VLM");
  EXPECT_EQ(change_.hand.held().archive, nullptr);
  // A withdrawal is counted when it has succeeded: still 0 after the failed commit, 1 after the
  // repeat.
  EXPECT_EQ(change_.tally.withdrawn, 0);
  // Settle empties the hand. The folder is checked after it, and must hold the old archive and no
  // leftover of the failed rewrite.
  change_.hand.Settle();
  EXPECT_EQ(change_.hand.held().path, "");
  EXPECT_EQ(HostNames("LIB"), std::vector<std::string>{"SORTING.VLM"});
  EXPECT_EQ(drive_.ReadFile("LIB/SORTING.VLM"), before);
  // The next run withdraws it.
  EXPECT_TRUE(update::RemoveObsolete("C:\\LIB\\", change_).ok());
  EXPECT_EQ(List("C:\\LIB\\SORTING.VLM").members, (std::vector<std::string>{"0001.PAS", "0003.PAS"}));
  EXPECT_EQ(change_.tally.withdrawn, 1);
}

// CRC.VLM has a row in the table, so its content, not its name, is what gets it skipped. The other
// archives of the table do not exist here, which must not count as an error.
TEST_F(ObsoleteRemovalTest, MissingArchivesAndOtherFilesAreSkipped) {
  drive_.WriteFile("LIB/CRC.VLM", "plain text, no archive");
  EXPECT_TRUE(update::RemoveObsolete("C:\\LIB\\", change_).ok());
  EXPECT_EQ(HostNames("LIB"), std::vector<std::string>{"CRC.VLM"});
  EXPECT_EQ(drive_.ReadFile("LIB/CRC.VLM"), "plain text, no archive");
}

TEST_F(ObsoleteRemovalTest, AnArchiveAfterAPrefixIsLeftAlone) {
  const std::string bytes = std::string(64, 'p') + ArchiveBytes(Entries(3, 0xEE2ECC1E), "SORTING ROUTINES");
  drive_.WriteFile("LIB/SORTING.VLM", bytes);
  EXPECT_TRUE(update::RemoveObsolete("C:\\LIB\\", change_).ok());
  EXPECT_TRUE(drive_.ReadFile("LIB/SORTING.VLM") == bytes);
}

TEST_F(ObsoleteRemovalTest, TableHoldsTheFifteenWithdrawnSnippets) {
  struct Withdrawn {
    std::uint32_t key;
    const char* archive;
  };
  // Listed in slot order, because the table is compared with it index by index.
  const Withdrawn withdrawn[] = {
      {0xAFACF224, "CRC.VLM"},      {0x89276D8A, "NETWORK.VLM"},  {0x85719A19, "COMM.VLM"},
      {0xEE2ECC1E, "SORTING.VLM"},  {0x65882E33, "SORTING.VLM"},  {0xEAC4C320, "MISC.VLM"},
      {0x11844F9E, "CMDLINE.VLM"},  {0xDE4433E7, "CMDLINE.VLM"},  {0x11568992, "TEXTFILE.VLM"},
      {0x2A224EA0, "OOP.VLM"},      {0x3CCC6C91, "DATETIME.VLM"}, {0x9F508A88, "DELPHI.VLM"},
      {0xD5C67CD0, "HARDWARE.VLM"}, {0xF42A778A, "SORTING.VLM"},  {0xCB18005D, "MISC.VLM"},
  };
  // Every archive holds its withdrawn snippets and one to keep.
  std::map<std::string, std::vector<SnippetSpec>> library;
  std::uint32_t member = 0;
  for (const Withdrawn& w : withdrawn) {
    library[w.archive].push_back(
        {update::MemberNameFor(++member), SnippetText("withdrawn"), w.archive, "W", w.key});
  }
  for (auto& [name, entries] : library) {
    // Added last, so entries.back() below is the one entry that must survive in each archive.
    entries.push_back({update::MemberNameFor(++member), SnippetText("kept in " + name), name, "K"});
    drive_.WriteFile("LIB/" + name, ArchiveBytes(entries, name));
  }
  // With the table emptied first, the rows found afterwards come from RemoveObsolete and not from
  // an earlier test in the same process.
  update::ClearObsoleteTable();
  EXPECT_TRUE(update::RemoveObsolete("C:\\LIB\\", change_).ok());
  const auto& t = update::ObsoleteTable();
  for (std::size_t slot = 0; slot < std::size(withdrawn); ++slot) {
    SCOPED_TRACE("slot " + std::to_string(slot + 1));
    EXPECT_EQ(t[slot].key, withdrawn[slot].key);
    EXPECT_EQ(t[slot].archive, withdrawn[slot].archive);
  }
  for (std::size_t slot = std::size(withdrawn); slot < update::kObsoleteSlots; ++slot)
    EXPECT_TRUE(t[slot].archive.empty());
  for (const auto& [name, entries] : library) {
    SCOPED_TRACE(name);
    const Listing l = List("C:\\LIB\\" + name);
    EXPECT_EQ(l.members, std::vector<std::string>{entries.back().member});
    EXPECT_EQ(l.trailer.entryCount, 1);
  }
  update::SetObsolete(21, 1, "IGNORED.VLM");
  // Slots are numbered from 1, so slot 20 is t[19]. A name of 100 letters is cut to 79.
  update::SetObsolete(20, 7, std::string(100, 'A'));
  EXPECT_EQ(t[19].archive.size(), 79u);
}

}  // namespace
}  // namespace velm::testing

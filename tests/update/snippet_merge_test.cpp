/*
 * Merges small work archives into the topic archives of C:\LIB and reads these back. MergeAll
 * writes the entries to WORK.VLM, passes them one by one to a MergeRun and ends it; an entry's
 * category names the archive it goes to. A text whose key the archive already holds is dropped,
 * and a new one gets a member name and raises the count in the trailer. The tests vary the state
 * the topic archive is found in: missing, untitled, miscounted, without a trailer, foreign, or
 * left over from an interrupted rewrite.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/update/merge_fixture.h"
#include "update/member_plan.h"
#include "update/topic_titles.h"
#include "update/error_report.h"
#include "update/merge_run.h"

namespace velm::testing {
namespace {

// The member name is 0001.PAS for all of these entries, which does no harm: the merge names the
// new member from the state of the topic archive, not from the work entry.
SnippetSpec Work(const std::string& category, const std::string& body, const std::string& subject = "A snippet") {
  return {"0001.PAS", SnippetText(body), category, subject};
}

// A name is found with or without a folder before it, and one that no row contains still gets a
// title, UNKNOWN TITLE.
TEST(CategoryTitleTest, LooksUpTheTopicTable) {
  struct Case {
    const char* path;
    const char* title;
  } cases[] = {
      {"C:\\LIB\\FILES.VLM", "FILE HANDLING ROUTINES"},
      {"POINTERS.VLM", "POINTERS, LINKING, LISTS, TREES"},
      {"C:\\LIB\\WIN-OS2.VLM", "WINDOWS & OS2 STUFF"},
      {"C:\\LIB\\NEWTOPIC.VLM", "UNKNOWN TITLE"},
      // The lookup is a substring test over each row, first row first.
      {"S.VLM", "ARCHIVE HANDLING"},
  };
  for (const Case& c : cases) EXPECT_EQ(update::CategoryTitle(c.path), c.title) << c.path;
}

// Four digits are a minimum width, not a limit: 143 is padded to 0143, while 10000 keeps all five
// digits instead of being cut to a name already used.
TEST(MemberNameTest, FourDigitsAtLeast) {
  EXPECT_EQ(update::MemberNameFor(1), "0001.PAS");
  EXPECT_EQ(update::MemberNameFor(143), "0143.PAS");
  EXPECT_EQ(update::MemberNameFor(10000), "10000.PAS");
}

using SnippetMergeTest = MergeFixture;

TEST_F(SnippetMergeTest, MissingTopicArchiveIsCreatedAndTitled) {
  const SnippetSpec s = Work("FILES.VLM", "procedure A;\nbegin\nend;\n", "First");
  MergeAll({s});
  const Listing l = List("C:\\LIB\\FILES.VLM");
  ASSERT_EQ(l.members, std::vector<std::string>{"0001.PAS"});
  EXPECT_EQ(l.texts[0], s.text);
  // The key is worked out from the text, so the same text gives the same key whatever its subject
  // or member name.
  EXPECT_EQ(l.keys[0], KeyOf(s.text));
  EXPECT_EQ(l.subjects[0], "First");
  EXPECT_EQ(l.trailerStatus, 0);
  EXPECT_EQ(l.trailer.title.str(), "FILE HANDLING ROUTINES");
  EXPECT_EQ(l.trailer.entryCount, 1);
}

// The number comes from the trailer, not from the entries present: one entry and a count of 142
// give 0143.PAS and a count of 143. A title of the archive's own is kept.
TEST_F(SnippetMergeTest, TrailerCountNumbersTheNewMember) {
  drive_.WriteFile("LIB/FILES.VLM",
                   ArchiveBytes({{"0001.PAS", SnippetText("old"), "FILES.VLM", "Old"}}, "MY FILES", 142));
  MergeAll({Work("FILES.VLM", "new")});
  const Listing l = List("C:\\LIB\\FILES.VLM");
  EXPECT_EQ(l.members, (std::vector<std::string>{"0001.PAS", "0143.PAS"}));
  EXPECT_EQ(l.trailer.entryCount, 143);
  EXPECT_EQ(l.trailer.title.str(), "MY FILES");
}

// The title UNTITLED makes the merge replace the title and distrust the count. The stored 3 would
// have ended at 4; counting the 12 entries and adding the new one gives 13.
TEST_F(SnippetMergeTest, UntitledArchiveIsRetitledAndRecounted) {
  std::vector<SnippetSpec> old;
  for (int i = 1; i <= 12; ++i) {
    old.push_back({update::MemberNameFor(i), SnippetText("old " + std::to_string(i)), "FILES.VLM", "Old"});
  }
  drive_.WriteFile("LIB/FILES.VLM", ArchiveBytes(old, "UNTITLED", 3));
  MergeAll({Work("FILES.VLM", "new")});
  const Listing l = List("C:\\LIB\\FILES.VLM");
  ASSERT_EQ(l.members.size(), 13u);
  EXPECT_EQ(l.members.back(), "0013.PAS");
  EXPECT_EQ(l.trailer.title.str(), "FILE HANDLING ROUTINES");
  EXPECT_EQ(l.trailer.entryCount, 13);
}

// The stored entry differs in member name and subject, so the equal text alone must stop the
// addition. The archive has a trailer already, so nothing in it may change.
TEST_F(SnippetMergeTest, KnownKeyIsNotAddedAgain) {
  const SnippetSpec s = Work("FILES.VLM", "same text");
  const std::string before =
      ArchiveBytes({{"0042.PAS", s.text, "FILES.VLM", "Another subject"}}, "MY FILES");
  drive_.WriteFile("LIB/FILES.VLM", before);
  MergeAll({s});
  EXPECT_EQ(drive_.ReadFile("LIB/FILES.VLM"), before);
}

// Two entries go to the same foreign file, so the run must get past the first refusal and refuse
// again.
TEST_F(SnippetMergeTest, FileThatIsNoArchiveIsLeftAlone) {
  drive_.WriteFile("LIB/FILES.VLM", "not a snippet archive at all");
  MergeAll({Work("FILES.VLM", "x"), Work("FILES.VLM", "y")});
  EXPECT_EQ(drive_.ReadFile("LIB/FILES.VLM"), "not a snippet archive at all");
}

// A topic file is an archive when it starts with an entry header. One that
// merely begins like a header is none, and is left alone rather than
// stopping the run as a damaged archive; so is an archive after a prefix,
// whose rewrite would drop the prefix.
TEST_F(SnippetMergeTest, FileThatDoesNotStartWithAnEntryHeaderIsLeftAlone) {
  const std::string entry = EntryBytes({"0001.PAS", SnippetText("old"), "FILES.VLM", "Old"});
  // The first two have "-vl" at byte 2 but no header around it. The last two hold a real entry,
  // but at byte 300 and byte 2041 instead of byte 0.
  const std::vector<std::string> foreign = {
      "xx-vl is how a method starts",
      "ab-vl",
      std::string(300, 'p') + ArchiveBytes({{"0001.PAS", SnippetText("held"), "FILES.VLM", "Held"}}, "MY FILES"),
      std::string(2041, 'x') + entry + '\0',
  };
  for (const std::string& bytes : foreign) {
    SCOPED_TRACE(bytes.substr(0, 30));
    drive_.WriteFile("LIB/FILES.VLM", bytes);
    MergeAll({Work("FILES.VLM", "x")});
    EXPECT_TRUE(drive_.ReadFile("LIB/FILES.VLM") == bytes);
    EXPECT_EQ(HostNames("LIB"), std::vector<std::string>{"FILES.VLM"});
  }
}

TEST_F(SnippetMergeTest, TopicOutsideTheTableIsUnknown) {
  MergeAll({Work("NEWTOPIC.VLM", "x")});
  EXPECT_EQ(List("C:\\LIB\\NEWTOPIC.VLM").trailer.title.str(), "UNKNOWN TITLE");
}

TEST_F(SnippetMergeTest, EndOfTextByteIsAddedOnlyWhenMissing) {
  SnippetSpec bare{"0001.PAS", "no marker", "CRT.VLM", "Bare"};
  SnippetSpec marked{"0002.PAS", "marker\x1a", "CRT.VLM", "Marked"};
  MergeAll({bare, marked});
  const Listing l = List("C:\\LIB\\CRT.VLM");
  ASSERT_EQ(l.texts.size(), 2u);
  EXPECT_EQ(l.texts[0], "no marker\x1a");
  EXPECT_EQ(l.texts[1], "marker\x1a");
}

TEST_F(SnippetMergeTest, LongSnippetIsCutToTheBuffer) {
  // One byte of the buffer is kept for the end-of-text mark, so a capacity of 100 leaves 99 bytes
  // of text.
  SetCapacity(100);
  std::string body(300, 'x');
  for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>('a' + i % 26);
  MergeAll({{"0001.PAS", body, "CRT.VLM", "Long"}});
  const Listing l = List("C:\\LIB\\CRT.VLM");
  ASSERT_EQ(l.texts.size(), 1u);
  EXPECT_EQ(l.texts[0], body.substr(0, 99) + "\x1a");

  // Entries are unpacked ahead of their items, but one too large for that
  // goes into the buffer at its item; the buffer takes the same from both,
  // also from the entry after the large one.
  std::vector<SnippetSpec> work;
  for (std::size_t size : {300, 150'000, 400}) {
    std::string text(size, 'x');
    // Adding the size shifts the alphabet, so the texts start with o, g and k. Without it all
    // three would be cut to the same 99 letters and could not be told apart.
    for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>('a' + (i + size) % 26);
    work.push_back({"0001.PAS", text, "MATH.VLM", "Long"});
  }
  MergeAll(work);
  const Listing m = List("C:\\LIB\\MATH.VLM");
  ASSERT_EQ(m.texts.size(), work.size());
  for (std::size_t i = 0; i < work.size(); ++i) EXPECT_EQ(m.texts[i], work[i].text.substr(0, 99) + "\x1a") << i;
}

// A death test's child on Windows has a drive of its own.
#ifndef _WIN32
// An entry is unpacked, and its CRC checked, ahead of its item: a damaged
// entry that the merge does not reach is never reported.
TEST_F(SnippetMergeTest, DamagedEntryPastTheStopIsNeverReported) {
  std::vector<SnippetSpec> work;
  for (int i = 1; i <= 6; ++i) {
    work.push_back({update::MemberNameFor(static_cast<std::uint32_t>(i)), SnippetText("entry " + std::to_string(i)),
                    "CRT.VLM", "Entry"});
  }
  std::string bytes = ArchiveBytes(work, "WORK");
  // Flips one bit in the text of the fifth entry, turning its "e" into "E", so the stored CRC no
  // longer fits. The search works because the text lies unpacked in the archive.
  bytes[bytes.find(work[4].text)] ^= 0x20;
  drive_.WriteFile("WORK.VLM", bytes);
  // The merge runs in a child process, because a reported CRC error would end the program. Exit
  // code 7 proves that the child got past End, and the parent then finds three entries in the
  // archive the child wrote.
  EXPECT_EXIT(
      {
        MergeWorkArchive(3);
        update::ReportArcStatus(merge_->End(update::MergeEnd::kFinish));
        std::_Exit(7);
      },
      ::testing::ExitedWithCode(7), "");
  EXPECT_EQ(List("C:\\LIB\\CRT.VLM").texts.size(), 3u);
}
#endif

// The count says 1, but 0002.PAS and 0003.PAS are taken, so the new member becomes 0004.PAS. The
// count still rises by just one, to 2, since a titled archive is not recounted.
TEST_F(SnippetMergeTest, NewMemberNeverReplacesAnExistingOne) {
  // The count lags behind the member numbers, as after withdrawals.
  std::vector<SnippetSpec> old;
  for (int i = 1; i <= 3; ++i) {
    old.push_back({update::MemberNameFor(i), SnippetText("old " + std::to_string(i)), "FILES.VLM", "Old"});
  }
  drive_.WriteFile("LIB/FILES.VLM", ArchiveBytes(old, "MY FILES", 1));
  MergeAll({Work("FILES.VLM", "new")});
  const Listing l = List("C:\\LIB\\FILES.VLM");
  EXPECT_EQ(l.members, (std::vector<std::string>{"0001.PAS", "0002.PAS", "0003.PAS", "0004.PAS"}));
  EXPECT_EQ(l.texts[1], old[1].text);
  EXPECT_EQ(l.trailer.entryCount, 2);
}

// With no trailer there is neither count nor title to go on: the three entries are counted, the
// new one makes four, and the title comes from the topic table.
TEST_F(SnippetMergeTest, ArchiveWithoutTrailerKeepsItsEntriesAndIsCounted) {
  std::vector<SnippetSpec> old;
  for (int i = 1; i <= 3; ++i) {
    old.push_back({update::MemberNameFor(i), SnippetText("old " + std::to_string(i)), "FILES.VLM", "Old"});
  }
  drive_.WriteFile("LIB/FILES.VLM", ArchiveBytes(old));
  MergeAll({Work("FILES.VLM", "new")});
  const Listing l = List("C:\\LIB\\FILES.VLM");
  EXPECT_EQ(l.members.size(), 4u);
  EXPECT_EQ(l.trailerStatus, 0);
  EXPECT_EQ(l.trailer.entryCount, 4);
  EXPECT_EQ(l.trailer.title.str(), "FILE HANDLING ROUTINES");
}

// DOS names ignore case, but the host may not. The merge must find files.vlm and keep its
// spelling, not create a second FILES.VLM beside it.
TEST_F(SnippetMergeTest, LowerCaseArchiveIsUpdatedInPlace) {
  drive_.WriteFile("LIB/files.vlm",
                   ArchiveBytes({{"0001.PAS", SnippetText("old"), "FILES.VLM", "Old"}}, "MY FILES"));
  MergeAll({Work("FILES.VLM", "new")});
  EXPECT_EQ(HostNames("LIB"), std::vector<std::string>{"files.vlm"});
  EXPECT_EQ(List("C:\\LIB\\FILES.VLM").members.size(), 2u);
}

// FILES.VLM comes up again after CRT.VLM, so the merge has to return to an archive it has already
// left. On the second pass all three keys are known, and the member directory must end up empty.
TEST_F(SnippetMergeTest, MergingTwiceChangesNothingAndLeavesNoFiles) {
  const std::vector<SnippetSpec> work = {Work("FILES.VLM", "a"), Work("CRT.VLM", "b"),
                                     Work("FILES.VLM", "c")};
  MergeAll(work);
  const std::string files = drive_.ReadFile("LIB/FILES.VLM");
  const std::string crt = drive_.ReadFile("LIB/CRT.VLM");
  MergeAll(work);
  EXPECT_EQ(drive_.ReadFile("LIB/FILES.VLM"), files);
  EXPECT_EQ(drive_.ReadFile("LIB/CRT.VLM"), crt);
  EXPECT_EQ(HostNames("LIB"), (std::vector<std::string>{"CRT.VLM", "FILES.VLM"}));
  std::string host;
  ASSERT_EQ(drive_.Dos().ToHost(memberDir_, host), 0);
  EXPECT_TRUE(std::filesystem::is_empty(host));
}

TEST_F(SnippetMergeTest, RewriteLeftUnderItsTemporaryNameIsRecoveredBeforeTheDuplicateTest) {
  const SnippetSpec s = Work("FILES.VLM", "already there");
  const std::string before = ArchiveBytes({{"0001.PAS", s.text, "FILES.VLM", "Old"}}, "MY FILES");
  // The whole archive exists under the temporary name alone. If the duplicate test ran before the
  // recovery, it would find no FILES.VLM and add the snippet to a new one.
  drive_.WriteFile("LIB/FILES.)1(", before);
  MergeAll({s});
  EXPECT_EQ(drive_.ReadFile("LIB/FILES.VLM"), before);
  EXPECT_EQ(HostNames("LIB"), std::vector<std::string>{"FILES.VLM"});
}

// The snippet is a duplicate, yet the file must change: the missing trailer is written with a
// count of 1 and the title from the table.
TEST_F(SnippetMergeTest, TrailerMissingAfterAnInterruptedRewriteIsWrittenEvenWhenNothingIsAdded) {
  const SnippetSpec s = Work("FILES.VLM", "already there");
  drive_.WriteFile("LIB/FILES.VLM", ArchiveBytes({{"0001.PAS", s.text, "FILES.VLM", "Old"}}));
  MergeAll({s});
  const Listing l = List("C:\\LIB\\FILES.VLM");
  EXPECT_EQ(l.trailerStatus, 0);
  EXPECT_EQ(l.trailer.entryCount, 1);
  EXPECT_EQ(l.trailer.title.str(), "FILE HANDLING ROUTINES");
}

}  // namespace
}  // namespace velm::testing

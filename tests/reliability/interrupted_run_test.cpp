// What a run stopped at the worst moment leaves in the library, and how
// the next run takes it up: the states are the ones the kill campaign
// found, laid out by hand.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/update/merge_fixture.h"
#include "update/obsolete_removal.h"

namespace velm::testing {
namespace {

using InterruptedRunTest = MergeFixture;

const SnippetSpec kCrt{"0001.PAS", SnippetText("program Crt;"), "CRT.VLM", "Crt"};

TEST_F(InterruptedRunTest, ArchiveLeftWithoutEntriesIsMadeAgain) {
  // Created and stopped before its first insertion committed; or emptied by
  // the withdrawal and stopped before its erasure.
  const struct {
    const char* what;
    std::string bytes;
  } cases[] = {{"empty file", ""}, {"end byte alone", std::string(1, '\0')}};
  for (const auto& c : cases) {
    drive_.WriteFile("LIB/CRT.VLM", c.bytes);
    MergeAll({kCrt});
    const Listing l = List("C:\\LIB\\CRT.VLM");
    EXPECT_EQ(l.texts, std::vector<std::string>{kCrt.text}) << c.what;
    EXPECT_EQ(l.trailer.title.str(), "CRT ROUTINES") << c.what;
    EXPECT_EQ(l.trailer.entryCount, 1) << c.what;
  }
}

TEST_F(InterruptedRunTest, OtherShortFilesAreNoRemnants) {
  for (const std::string& bytes : {std::string("x"), std::string(2, '\0')}) {
    drive_.WriteFile("LIB/CRT.VLM", bytes);
    MergeAll({kCrt});
    EXPECT_EQ(drive_.ReadFile("LIB/CRT.VLM"), bytes);
  }
}

TEST_F(InterruptedRunTest, OldCopyOfACommittedRewriteNeverComesBack) {
  // The withdrawal emptied MISC.VLM and was stopped after the commit,
  // before the old copy (still holding the withdrawn snippet) was removed.
  const SnippetSpec withdrawn{"0001.PAS", SnippetText("beep"), "MISC.VLM", "Beep", 0xEAC4C320};
  drive_.WriteFile("LIB/MISC.VLM", std::string(1, '\0'));
  drive_.WriteFile("LIB/MISC.)1(", ArchiveBytes({withdrawn}, "MISC"));
  EXPECT_TRUE(update::RemoveObsolete("C:\\LIB\\", change_).ok());
  EXPECT_TRUE(HostNames("LIB").empty());

  drive_.WriteFile("LIB/MISC.VLM", std::string(1, '\0'));
  drive_.WriteFile("LIB/MISC.)1(", ArchiveBytes({withdrawn}, "MISC"));
  const SnippetSpec fresh{"0001.PAS", SnippetText("tone"), "MISC.VLM", "Tone"};
  MergeAll({fresh});
  EXPECT_EQ(HostNames("LIB"), std::vector<std::string>{"MISC.VLM"});
  EXPECT_EQ(List("C:\\LIB\\MISC.VLM").texts, std::vector<std::string>{fresh.text});
}

TEST_F(InterruptedRunTest, TemporariesBesideAnArchiveInPlaceGo) {
  const std::string current = ArchiveBytes({kCrt}, "CRT ROUTINES");
  drive_.WriteFile("LIB/CRT.VLM", current);
  drive_.WriteFile("LIB/CRT.)1(", "the copy before the commit");
  drive_.WriteFile("LIB/CRT.)2(", "a rewrite cut short");
  MergeAll({kCrt});
  EXPECT_EQ(HostNames("LIB"), std::vector<std::string>{"CRT.VLM"});
  EXPECT_EQ(drive_.ReadFile("LIB/CRT.VLM"), current);
}

}  // namespace
}  // namespace velm::testing

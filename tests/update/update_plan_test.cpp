// The plan of a dry run at the library's odd corners, read without a change.
#include "update/update_plan.h"

#include <map>

#include "tests/update/merge_fixture.h"
#include "update/obsolete_removal.h"

namespace velm::testing {
namespace {

class UpdatePlanTest : public MergeFixture {
 protected:
  // Every file of the library with its bytes.
  std::map<std::string, std::string> Library() const {
    std::map<std::string, std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(drive_.Host("LIB"))) {
      out[e.path().filename().string()] = ReadHostFile(e.path());
    }
    return out;
  }
  update::UpdatePlan Plan(const std::vector<SnippetSpec>& work) {
    drive_.WriteFile("WORK.VLM", ArchiveBytes(work, "WORK"));
    archive::ArchiveDirectory entries;
    EXPECT_TRUE(update::ReadWorkEntries("C:\\WORK.VLM", 0, entries).ok());
    update::ClearObsoleteTable();
    update::FillObsoleteTable();
    return update::PlanUpdate(entries, "C:\\LIB");
  }
};

TEST_F(UpdatePlanTest, OddArchivesArePlannedAsTheMergeTreatsThem) {
  // FILES.VLM is no archive: the merge adds nothing to it. CRT.VLM is the
  // empty file an interrupted run leaves: it is made anew. SORTING.VLM
  // holds a withdrawn key twice: only the first goes, so the key is still
  // there for the update's copy of it.
  drive_.WriteFile("LIB/FILES.VLM", "a text file, not an archive");
  drive_.WriteFile("LIB/CRT.VLM", "");
  drive_.WriteFile("LIB/SORTING.VLM", ArchiveBytes({{"0001.PAS", SnippetText("old"), "SORTING.VLM", "Old", 0xEE2ECC1E},
                                                    {"0002.PAS", SnippetText("old2"), "SORTING.VLM", "Again", 0xEE2ECC1E}},
                                                   "SORTING ROUTINES"));
  const auto before = Library();
  const update::UpdatePlan plan =
      Plan({{"0001.PAS", SnippetText("f"), "FILES.VLM", "F"},
            {"0002.PAS", SnippetText("c"), "CRT.VLM", "C"},
            {"0003.PAS", SnippetText("s"), "SORTING.VLM", "S copy", 0xEE2ECC1E},
            {"0004.PAS", SnippetText("c"), "crt.vlm", "C again"}});
  EXPECT_EQ(plan.failure, "");
  EXPECT_EQ(update::PlanText(plan),
            "withdraw\tSORTING.VLM\t0001.PAS\tOld\n"
            "add\t1\tCRT.VLM\n"
            "create\tCRT.VLM\n"
            "skip\tFILES.VLM\t0001.PAS\tF\n"
            "skip\tSORTING.VLM\t0003.PAS\tS copy\n"
            "skip\tCRT.VLM\t0004.PAS\tC again\n");
  EXPECT_EQ(Library(), before);
}

TEST_F(UpdatePlanTest, WhatARealRunWouldStopAtStopsThePlan) {
  drive_.WriteFile("LIB/MATH.VLM", ArchiveBytes({{"0001.PAS", SnippetText("m"), "MATH.VLM", "M"}}, "MATH").substr(0, 30));
  EXPECT_NE(Plan({{"0001.PAS", SnippetText("x"), "MATH.VLM", "X"}}).failure, "");
  EXPECT_EQ(Plan({{"0001.PAS", SnippetText("x"), "..\\OUT.VLM", "X"}}).failure,
            "a work entry names no plain archive file: ..\\OUT.VLM");
}

}  // namespace
}  // namespace velm::testing

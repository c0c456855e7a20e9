// The merge writes each topic archive's snippets in one rewrite. Whatever it
// collects, the library it leaves must be byte for byte the one that
// writing every snippet at once (a batch limit of 1) leaves: at the end,
// after Esc at any item, and after a fatal stop at any item.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "platform/runtime.h"
#include "screen/keyboard.h"
#include "tests/update/merge_fixture.h"
#include "update/member_plan.h"
#include "update/merge_run.h"

namespace velm::testing {
namespace {

using Files = std::map<std::string, std::string>;

// The names of the files in which two libraries differ; empty when equal.
std::string Differences(const Files& a, const Files& b) {
  std::string out;
  for (const auto& [name, bytes] : a) {
    if (b.count(name) == 0 || b.at(name) != bytes) out += name + " ";
  }
  for (const auto& [name, bytes] : b) {
    if (a.count(name) == 0) out += name + " ";
  }
  return out;
}

class BatchedMergeTest : public MergeFixture {
 protected:
  // A library with the cases that decide member names and trailers: an
  // archive whose members are out of order and whose count lags behind
  // them, an untitled one, one without a trailer, a topic without archive,
  // and a file of a topic's name that is no archive.
  void WriteLibrary() {
    for (const std::string& name : HostNames("LIB")) std::filesystem::remove(drive_.Host("LIB/" + name));
    std::vector<SnippetSpec> files;
    for (int n : {3, 1, 10, 4, 2, 12}) {
      files.push_back({update::MemberNameFor(n), SnippetText("files " + std::to_string(n)), "FILES.VLM", "Old"});
    }
    drive_.WriteFile("LIB/FILES.VLM", ArchiveBytes(files, "MY FILES", 2));
    std::vector<SnippetSpec> misc;
    for (int n = 1; n <= 4; ++n) {
      misc.push_back({update::MemberNameFor(n), SnippetText("misc " + std::to_string(n)), "MISC.VLM", "Old"});
    }
    drive_.WriteFile("LIB/MISC.VLM", ArchiveBytes(misc, "UNTITLED", 9));
    drive_.WriteFile("LIB/SORTING.VLM",
                     ArchiveBytes({{"0007.PAS", SnippetText("sort"), "SORTING.VLM", "Old"}}));
    drive_.WriteFile("LIB/DOS.VLM", "not an archive at all");
  }

  // Work entries spread over the topics in a mixed order, with copies of
  // library snippets and snippets that come twice.
  std::vector<SnippetSpec> WorkEntries() {
    const char* const topics[] = {"FILES.VLM", "MISC.VLM", "SORTING.VLM", "CRT.VLM", "DOS.VLM"};
    std::mt19937 rng(1611);
    std::vector<SnippetSpec> work;
    for (int i = 1; i <= 40; ++i) {
      const std::string topic = topics[rng() % 5];
      std::string body = "work " + std::to_string(i);
      if (i % 9 == 0) body = "files 10";                       // already in FILES.VLM
      if (i % 7 == 0) body = "work " + std::to_string(i - 3);  // a second copy
      SnippetSpec s{update::MemberNameFor(static_cast<std::uint32_t>(i)), SnippetText(body), topic,
                "Work " + std::to_string(i)};
      work.push_back(s);
    }
    return work;
  }

  Files Library() {
    Files out;
    for (const std::string& name : HostNames("LIB")) out[name] = drive_.ReadFile("LIB/" + name);
    return out;
  }

  // Merges the first `count` work entries with the batch limit, ending as
  // the run does after Esc, and gives the library.
  Files MergeFirst(const std::vector<SnippetSpec>& work, std::size_t count, std::size_t batchLimit) {
    WriteLibrary();
    ResetMerge(batchLimit);
    MergeAll(work, count);
    return Library();
  }
};

TEST_F(BatchedMergeTest, LeavesTheLibraryWritingEverySnippetAtOnceLeaves) {
  const std::vector<SnippetSpec> work = WorkEntries();
  const Files one = MergeFirst(work, work.size(), 1);
  const int added = change_.tally.added;
  // The library changed in every way the cases allow.
  ASSERT_EQ(one.count("CRT.VLM"), 1u);
  EXPECT_EQ(one.at("DOS.VLM"), "not an archive at all");
  EXPECT_GT(added, 20);
  for (std::size_t limit : {std::size_t{2}, std::size_t{5}, update::kDefaultBatchLimit}) {
    EXPECT_EQ(Differences(MergeFirst(work, work.size(), limit), one), "") << "batch limit " << limit;
    EXPECT_EQ(change_.tally.added, added) << "batch limit " << limit;
  }
}

TEST_F(BatchedMergeTest, EscAtAnyItemLeavesWhatWritingAtOnceLeavesThere) {
  const std::vector<SnippetSpec> work = WorkEntries();
  for (std::size_t k : {1, 2, 7, 13, 21, 33, 39}) {
    const Files one = MergeFirst(work, k, 1);
    EXPECT_EQ(Differences(MergeFirst(work, k, update::kDefaultBatchLimit), one), "") << "Esc after item " << k;
  }
}

// Expectations of its own, not a comparison with another batch limit: a
// payload that brings one key twice, under two texts, into the same topic.
// The first is stored; the second is counted as already present, whether
// it comes in the first one's batch or after that batch was written.
TEST_F(BatchedMergeTest, TheSecondNewEntryOfAKeyIsPresentNotStoredAgain) {
  constexpr std::uint32_t kTwice = 0x5EC0DD;
  auto entry = [](const std::string& body, std::uint32_t key = 0) {
    return SnippetSpec{"", SnippetText(body), "CRT.VLM", body, key};
  };
  struct Case {
    const char* what;
    std::vector<SnippetSpec> work;
  };
  const Case cases[] = {
      {"side by side", {entry("first", kTwice), entry("second", kTwice), entry("other")}},
      {"apart", {entry("first", kTwice), entry("a"), entry("b"), entry("c"), entry("second", kTwice)}},
  };
  for (const Case& c : cases) {
    for (std::size_t limit : {std::size_t{1}, std::size_t{2}, update::kDefaultBatchLimit}) {
      SCOPED_TRACE(std::string(c.what) + ", batch limit " + std::to_string(limit));
      WriteLibrary();
      ResetMerge(limit);
      std::vector<SnippetSpec> work = c.work;
      for (std::size_t i = 0; i < work.size(); ++i) work[i].member = update::MemberNameFor(static_cast<std::uint32_t>(i + 1));
      MergeAll(work);
      const Listing crt = List("C:\\LIB\\CRT.VLM");
      std::vector<std::string> stored;
      for (const SnippetSpec& w : work) {
        if (w.subject != "second") stored.push_back(w.text);
      }
      EXPECT_EQ(crt.texts, stored);
      EXPECT_EQ(std::count(crt.keys.begin(), crt.keys.end(), kTwice), 1);
      EXPECT_EQ(crt.members.front(), "0001.PAS");
      EXPECT_EQ(crt.trailer.entryCount, stored.size());
      EXPECT_EQ(change_.tally.added, static_cast<int>(stored.size()));
      EXPECT_EQ(change_.tally.present, 1);
    }
  }
}

// A death test's child on Windows is the test program started again, with
// a fixture and a temporary drive of its own, so the parent could not see
// what the stop left; the exit procedure it checks is shared code.
#ifndef _WIN32
// The test whose child a fatal stop ends, for the exit procedures.
BatchedMergeTest* gStopped = nullptr;

// The exit procedure of the run, as far as the merge is concerned.
void EndAfterFatalStop() { gStopped->EndAsTheRunDoes(update::MergeEnd::kWriteQuietly); }

TEST_F(BatchedMergeTest, FatalStopAtAnItemLeavesWhatWritingAtOnceLeavesThere) {
  std::vector<SnippetSpec> work = WorkEntries();
  // Entries that are added, not found present: their own text, in a topic
  // that is an archive.
  std::vector<std::size_t> added;
  for (std::size_t k = 1; k <= work.size(); ++k) {
    if (work[k - 1].category != "DOS.VLM" && work[k - 1].text == SnippetText("work " + std::to_string(k))) {
      added.push_back(k);
    }
  }
  ASSERT_GE(added.size(), 10u);
  for (std::size_t k : {added.front(), added[added.size() / 2], added.back()}) {
    // Entry k's stored text no longer matches its CRC: its extraction is a
    // fatal stop.
    const Files one = MergeFirst(work, k - 1, 1);
    WriteLibrary();
    std::string bytes = ArchiveBytes(work, "WORK");
    const std::size_t at = bytes.find(work[k - 1].text);
    ASSERT_NE(at, std::string::npos);
    bytes[at] ^= 0x20;
    EXPECT_EXIT(
        {
          ResetMerge(update::kDefaultBatchLimit);
          gStopped = this;
          screen::SetReadKeyHook([]() -> std::uint8_t { return '\r'; });
          platform::SetExitProc(EndAfterFatalStop);
          drive_.WriteFile("WORK.VLM", bytes);
          MergeWorkArchive();
          std::_Exit(2);
        },
        ::testing::ExitedWithCode(1), "")
        << "stop at item " << k;
    EXPECT_EQ(Differences(Library(), one), "") << "fatal stop at item " << k;
  }
}

// Where the child of a death test leaves the count of snippets added.
std::string gTallyFile;

void EndAfterFatalStopCounting() {
  EndAfterFatalStop();
  std::ofstream(gTallyFile) << gStopped->change_.tally.added;
}

TEST_F(BatchedMergeTest, AFailedFlushIsReportedAndCostsOnlyItsArchive) {
  // The flush of the first archive rewritten fails; that is found when the
  // next archive has been built, and stops the run there. Which archive it
  // strikes, and what the library holds after, must not depend on how fast
  // the workers pack: with none (all packing waits until the merge needs
  // it) and with the default the library is the same.
  const std::vector<SnippetSpec> work = WorkEntries();
  WriteLibrary();
  const Files before = Library();
  std::map<std::string, std::vector<std::string>> held;  // the snippets of each archive
  for (const auto& [name, bytes] : before) {
    if (name != "DOS.VLM") held[name] = List("C:\\LIB\\" + name).texts;
  }
  // The struck archive is the one the merge leaves first.
  std::map<std::string, std::size_t> lastEntry;
  for (std::size_t i = 0; i < work.size(); ++i) {
    if (work[i].category != "DOS.VLM") lastEntry[work[i].category] = i;
  }
  const auto first = std::min_element(lastEntry.begin(), lastEntry.end(),
                                      [](const auto& x, const auto& y) { return x.second < y.second; });
  const std::string struck = first->first;
  gTallyFile = drive_.Host("TALLY").string();
  std::map<unsigned, Files> afterWith;
  for (unsigned workers : {0u, update::kDefaultWorkerLimit}) {
    WriteLibrary();
    EXPECT_EXIT(
        {
          ResetMerge(update::kDefaultBatchLimit, workers);
          gStopped = this;
          screen::SetReadKeyHook([]() -> std::uint8_t { return '\r'; });
          platform::SetExitProc(EndAfterFatalStopCounting);
          drive_.Dos().FailCommitForTesting(1, platform::kGeneralFailure);
          MergeAll(work);
          std::_Exit(2);
        },
        ::testing::ExitedWithCode(1), "")
        << workers << " workers";
    const Files after = afterWith[workers] = Library();
    // The struck archive holds the snippets it held (its title may have
    // been mended before the rewrite).
    EXPECT_EQ(after.count(struck), before.count(struck)) << struck;
    if (before.count(struck) != 0) {
      EXPECT_EQ(List("C:\\LIB\\" + struck).texts, held[struck]) << struck << ", " << workers << " workers";
    }
    for (const auto& [name, bytes] : after) EXPECT_EQ(name.find(')'), std::string::npos) << name;
    // Counted are the snippets that went in, and only those.
    std::size_t added = 0;
    for (const auto& [name, bytes] : after) {
      if (name != "DOS.VLM") added += List("C:\\LIB\\" + name).members.size() - held[name].size();
    }
    std::ifstream tally(gTallyFile);
    std::size_t counted = 0;
    ASSERT_TRUE(tally >> counted);
    EXPECT_EQ(counted, added) << workers << " workers";
    EXPECT_GT(added, 0u);
  }
  EXPECT_EQ(Differences(afterWith[0], afterWith[update::kDefaultWorkerLimit]), "");
}
#endif

}  // namespace
}  // namespace velm::testing

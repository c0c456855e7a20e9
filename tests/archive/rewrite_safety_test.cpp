// A rewrite must never cost a snippet: failing writes leave the archive as
// it was, and a rewrite cut off at any point is undone by the next open.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <functional>
#include <random>
#include <utility>

#include "archive/archive_access.h"
#include "archive/directory.h"
#include "archive/extraction.h"
#include "archive/insertion.h"
#include "archive/removal.h"
#include "archive/rewrite.h"
#include "tests/archive/archive_fixture.h"

namespace velm::archive {
namespace {

using testing::ArchiveBytes;
using testing::SnippetSpec;
using testing::SampleText;
using testing::SixSnippets;

std::vector<SnippetSpec> SampleEntries() {
  std::vector<SnippetSpec> v = SixSnippets();
  v.insert(v.begin() + 3, SnippetSpec{.member = "0097.TXT", .text = SampleText(10000)});
  const std::string text = SampleText(7000);
  v.push_back({.member = "0200.PAS", .text = text, .method = '1', .packed = testing::Pack(text)});
  return v;
}

std::string Noise(std::size_t n) { return testing::RandomBytes(n, 11); }

class RewriteSafetyTest : public testing::ArchiveTest {
 protected:
  // Every entry's name and unpacked data, read through the system.
  std::vector<std::pair<std::string, std::string>> Snippets(const std::string& name) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const testing::ReadEntry& e : testing::ReadAllEntries(name)) {
      out.emplace_back(e.header.memberName.str(), e.text);
    }
    return out;
  }

  // Runs op with the nth write failing, for n = 1, 2, ... until op gets
  // through; every failed run must leave exactly `files` behind.
  // Returns the number of runs that failed.
  int FailEveryWrite(const std::function<void()>& setUp, const std::function<void()>& op,
                     platform::DosError error) {
    int failures = 0;
    for (int nth = 1; nth < 10000; ++nth) {
      setUp();
      std::map<std::string, std::string> before;
      for (const std::string& f : RootFiles()) before[f] = drive.ReadFile(f);
      drive.Dos().FailWriteForTesting(nth, error);
      op();
      drive.Dos().FailWriteForTesting(0, 0);
      if (st.code() == 0) return failures;
      ++failures;
      SCOPED_TRACE("write " + std::to_string(nth));
      EXPECT_EQ(st.code(), error == 0 ? kStatusDiskFull : error);
      EXPECT_FALSE(arc.IsOpen());
      std::map<std::string, std::string> after;
      for (const std::string& f : RootFiles()) after[f] = drive.ReadFile(f);
      EXPECT_EQ(after, before);
      if (after != before) return failures;
    }
    ADD_FAILURE() << "never got through";
    return failures;
  }
};

TEST_F(RewriteSafetyTest, FailingWritesDuringInsertionLeaveTheArchive) {
  const std::string original = ArchiveBytes(SampleEntries(), "T", 8);
  const std::string text = SampleText(12000);
  const std::string noise = Noise(9000);
  auto setUp = [&] {
    drive.WriteFile("FILES.VLM", original);
    drive.WriteFile("0096.PAS", text);   // replaces an entry
    drive.WriteFile("0150.PAS", noise);  // falls back to stored
    drive.WriteFile("0300.PAS", "");     // stored empty
    st = OpenArchive(arc, "FILES.VLM");
    ASSERT_EQ(st.code(), 0);
  };
  auto op = [&] { st = InsertFile(arc, "*.PAS"); };
  for (platform::DosError error : {platform::DosError{0}, platform::kGeneralFailure}) {
    SCOPED_TRACE(error == 0 ? "short writes" : "write errors");
    // Copied runs of entries, packed blocks, stored copies, headers and the
    // end byte: every one of them gets its turn to fail.
    EXPECT_GT(FailEveryWrite(setUp, op, error), 10);
    const auto got = Snippets("FILES.VLM");
    ASSERT_EQ(got.size(), 10u);
    EXPECT_EQ(got[1], std::make_pair(std::string("0096.PAS"), text));
    EXPECT_EQ(got[7], std::make_pair(std::string("0150.PAS"), noise));
    EXPECT_EQ(got[9], std::make_pair(std::string("0300.PAS"), std::string()));
  }
}

TEST_F(RewriteSafetyTest, FailingWritesIntoANewArchiveLeaveItEmpty) {
  auto setUp = [&] {
    std::filesystem::remove(drive.Host("NEW.VLM"));
    drive.WriteFile("0001.PAS", SampleText(9000));
    st = CreateArchive(arc, "NEW.VLM");
    ASSERT_EQ(st.code(), 0);
  };
  EXPECT_GT(FailEveryWrite(setUp, [&] { st = InsertFile(arc, "0001.PAS"); }, 0), 2);
  EXPECT_EQ(Snippets("NEW.VLM").size(), 1u);
}

TEST_F(RewriteSafetyTest, FailingWritesDuringRemovalLeaveTheArchive) {
  const std::string original = ArchiveBytes(SampleEntries(), "T", 8);
  auto setUp = [&] {
    drive.WriteFile("FILES.VLM", original);
    st = OpenArchive(arc, "FILES.VLM");
    ASSERT_EQ(st.code(), 0);
  };
  auto op = [&] {
    NameList masks;
    AddMask("0098.PAS", masks);
    st = RemoveEntries(arc, masks);
  };
  for (platform::DosError error : {platform::DosError{0}, platform::kGeneralFailure}) {
    // At least the run of entries before the removed one, the run after it
    // and the end byte.
    EXPECT_GE(FailEveryWrite(setUp, op, error), 3);
    EXPECT_EQ(Snippets("FILES.VLM").size(), 7u);
  }
}

TEST_F(RewriteSafetyTest, InterruptedRewriteIsRestoredByTheNextOpen) {
  const std::string original = ArchiveBytes(SampleEntries(), "T", 8);
  // Cut the rewrite off after k entries have been copied: whatever the
  // process held is lost, only the files remain.
  for (int k : {0, 3, 8}) {
    SCOPED_TRACE(k);
    drive.WriteFile("FILES.VLM", original);
    st = OpenArchive(arc, "FILES.VLM");
    st = BeginRewrite(arc);
    ASSERT_EQ(st.code(), 0);
    arc.walkPos = arc.firstHeaderPos;
    for (int i = 0; i < k; ++i) st = CopyEntry(arc);
    ASSERT_EQ(st.code(), 0);
    drive.Dos().Close(arc.rewrite.oldFile);
    drive.Dos().Close(arc.rewrite.newFile);
    arc.rewrite = RewriteState{};  // what the process held is gone

    ASSERT_EQ(RootFiles(), (std::set<std::string>{"FILES.)1(", "FILES.)2("}));

    st = OpenArchive(arc, "FILES.VLM");
    EXPECT_EQ(st.code(), 0);
    CloseArchive(arc);
    EXPECT_EQ(RootFiles(), std::set<std::string>{"FILES.VLM"});
    EXPECT_EQ(drive.ReadFile("FILES.VLM"), original);
  }
}

TEST_F(RewriteSafetyTest, InterruptedRewriteKeepsTheArchivesSpelling) {
  // The temporary copies take the archive's host spelling, so that the
  // restore gives the archive back under the name it had; leftovers of
  // older runs in upper case are still found.
  const std::string original = ArchiveBytes(SampleEntries(), "T", 8);
  struct Case {
    const char* archive;  // host name before the rewrite
    std::set<std::string> during;
  };
  for (const Case& c : {Case{"dos.vlm", {"dos.)1(", "dos.)2("}}, Case{"Dos.Vlm", {"Dos.)1(", "Dos.)2("}},
                        Case{"DOS.VLM", {"DOS.)1(", "DOS.)2("}}}) {
    SCOPED_TRACE(c.archive);
    std::filesystem::remove_all(drive.Root() / "lib");
    drive.WriteFile(std::string("lib/") + c.archive, original);
    ASSERT_EQ(OpenArchive(arc, "C:\\LIB\\DOS.VLM"), kStatusOk);
    ASSERT_EQ(BeginRewrite(arc), kStatusOk);
    arc.walkPos = arc.firstHeaderPos;
    ASSERT_EQ(CopyEntry(arc), kStatusOk);
    // Killed here: the handles go with the process.
    DropRewrite(arc);
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(drive.Root() / "lib")) {
      names.insert(e.path().filename().string());
    }
    EXPECT_EQ(names, c.during);

    Archive rerun(drive.Dos());
    EXPECT_EQ(OpenArchive(rerun, "C:\\LIB\\DOS.VLM"), kStatusOk);
    CloseArchive(rerun);
    names.clear();
    for (const auto& e : std::filesystem::directory_iterator(drive.Root() / "lib")) {
      names.insert(e.path().filename().string());
    }
    const std::string expected = std::string(c.archive) == "Dos.Vlm" ? "Dos.VLM" : c.archive;
    EXPECT_EQ(names, std::set<std::string>{expected});
    EXPECT_EQ(drive.ReadFile("lib/" + expected), original);
  }
  // An upper-case leftover of an older run beside nothing else.
  std::filesystem::remove_all(drive.Root() / "lib");
  drive.WriteFile("lib/DOS.)1(", original);
  EXPECT_EQ(OpenArchive(arc, "C:\\LIB\\dos.vlm"), kStatusOk);
  CloseArchive(arc);
  EXPECT_EQ(drive.ReadFile("lib/DOS.VLM"), original);
}

TEST_F(RewriteSafetyTest, CreatingOverAnInterruptedRewriteKeepsTheOldArchive) {
  // The run that follows a crash may think the topic archive is missing
  // and try to create it; that must bring the old one back, not replace it.
  const std::string original = ArchiveBytes(SampleEntries(), "T", 8);
  drive.WriteFile("lib/FILES.)1(", original);
  drive.WriteFile("lib/FILES.)2(", original.substr(0, 500));
  st = CreateArchive(arc, "C:\\LIB\\FILES.VLM");
  EXPECT_EQ(st.code(), kStatusArchiveExists);
  EXPECT_EQ(drive.ReadFile("lib/FILES.VLM"), original);
  EXPECT_FALSE(std::filesystem::exists(drive.Host("lib/FILES.)2(")));

  // RecoverArchive alone, for callers that test existence first.
  std::filesystem::rename(drive.Host("lib/FILES.VLM"), drive.Host("lib/FILES.)1("));
  EXPECT_EQ(RecoverArchive(drive.Dos(), "C:\\LIB\\FILES.VLM"), 0);
  EXPECT_EQ(drive.ReadFile("lib/FILES.VLM"), original);
}

TEST_F(RewriteSafetyTest, LeftoverBesideAnExistingArchiveIsNotRestored) {
  const std::string current = ArchiveBytes(SixSnippets(), "T", 6);
  drive.WriteFile("FILES.VLM", current);
  drive.WriteFile("FILES.)1(", "an older copy");
  st = OpenArchive(arc, "FILES.VLM");
  EXPECT_EQ(st.code(), 0);
  CloseArchive(arc);
  EXPECT_EQ(drive.ReadFile("FILES.VLM"), current);
  EXPECT_EQ(drive.ReadFile("FILES.)1("), "an older copy");
}

// Adds the files under their names; the trailer counts the entries.
MemberPlan Adding(const std::vector<std::string>& files) {
  return [files](Archive&, const ArchiveDirectory&, ArchiveStatus, ArchiveTrailer& trailer,
                 std::vector<NewMember>& members) {
    for (const std::string& f : files) members.push_back({f, f, std::nullopt});
    trailer.entryCount = 0;
    return ArchiveStatus();
  };
}

class AdditionInFlightTest : public RewriteSafetyTest {
 protected:
  const std::string files = ArchiveBytes(SampleEntries(), "T", 8);
  const std::string crt = ArchiveBytes(SixSnippets(), "C", 6);

  void SetUp() override {
    drive.WriteFile("FILES.VLM", files);
    drive.WriteFile("CRT.VLM", crt);
    // An entry keeps its file's time stamp, to two seconds: the members get
    // the same one at every SetUp, so that two runs compare byte for byte
    // however far apart they start.
    static const auto stamp = std::filesystem::file_time_type::clock::now();
    for (const auto& [name, text] : {std::pair{"0150.PAS", SampleText(12000)}, std::pair{"0400.PAS", Noise(3000)}}) {
      drive.WriteFile(name, text);
      std::filesystem::last_write_time(drive.Host(name), stamp);
    }
  }
  std::map<std::string, std::string> Contents() {
    std::map<std::string, std::string> out;
    for (const std::string& f : RootFiles()) out[f] = drive.ReadFile(f);
    return out;
  }
};

TEST_F(AdditionInFlightTest, AdditionsSideBySideEndAsAdditionsOneAtATime) {
  const struct {
    const char* archive;
    std::vector<std::string> members;
  } kAdditions[] = {{"FILES.VLM", {"0150.PAS", "0400.PAS"}}, {"CRT.VLM", {"0400.PAS"}}, {"NEW.VLM", {"0150.PAS"}}};
  for (const auto& add : kAdditions) {
    ArchiveTrailer trailer;
    bool created = false;
    ASSERT_EQ(AddMembers(arc, add.archive, Adding(add.members), trailer, created), kStatusOk) << add.archive;
  }
  const std::map<std::string, std::string> oneAtATime = Contents();

  SetUp();
  std::filesystem::remove(drive.Host("NEW.VLM"));
  // Each archive's new file goes to the disk while the next is built; two
  // are in their rewrites at any moment.
  std::deque<std::pair<std::unique_ptr<Archive>, AdditionInFlight>> inFlight;
  for (const auto& add : kAdditions) {
    auto& [building, addition] = inFlight.emplace_back(std::make_unique<Archive>(drive.Dos()), AdditionInFlight{});
    ASSERT_EQ(StartAddMembers(*building, add.archive, Adding(add.members), addition), kStatusOk) << add.archive;
    if (inFlight.size() < 2) continue;
    const std::set<std::string> names = RootFiles();
    EXPECT_EQ(std::count_if(names.begin(), names.end(), [](const std::string& n) { return n.ends_with(".)1("); }), 2);
    ASSERT_EQ(FinishAddMembers(*inFlight.front().first, inFlight.front().second), kStatusOk);
    inFlight.pop_front();
  }
  ASSERT_EQ(FinishAddMembers(*inFlight.front().first, inFlight.front().second), kStatusOk);
  EXPECT_EQ(Contents(), oneAtATime);
  EXPECT_EQ(Snippets("NEW.VLM").size(), 1u);
}

TEST_F(AdditionInFlightTest, AFailedFlushLeavesTheArchiveAsItWas) {
  for (const char* name : {"FILES.VLM", "NEW.VLM"}) {
    SCOPED_TRACE(name);
    SetUp();
    const std::map<std::string, std::string> before = Contents();
    AdditionInFlight addition;
    ASSERT_EQ(StartAddMembers(arc, name, Adding({"0150.PAS"}), addition), kStatusOk);
    EXPECT_EQ(addition.created, std::string(name) == "NEW.VLM");
    drive.Dos().FailCommitForTesting(1, platform::kGeneralFailure);
    EXPECT_EQ(FinishAddMembers(arc, addition), platform::kGeneralFailure);
    drive.Dos().FailCommitForTesting(0, 0);
    EXPECT_FALSE(arc.rewrite.active);
    EXPECT_FALSE(arc.IsOpen());
    // A created archive goes again.
    EXPECT_EQ(Contents(), before);
    EXPECT_EQ(drive.Dos().OpenHandleCount(), 0);
  }
  // The same in one piece.
  const std::map<std::string, std::string> before = Contents();
  drive.Dos().FailCommitForTesting(1, platform::kGeneralFailure);
  ArchiveTrailer trailer;
  bool created = false;
  EXPECT_EQ(AddMembers(arc, "CRT.VLM", Adding({"0150.PAS"}), trailer, created), platform::kGeneralFailure);
  EXPECT_EQ(Contents(), before);
}

TEST_F(AdditionInFlightTest, KilledWhileTheNewFileIsFlushedTheNextOpenRestoresTheArchive) {
  AdditionInFlight addition;
  ASSERT_EQ(StartAddMembers(arc, "FILES.VLM", Adding({"0150.PAS"}), addition), kStatusOk);
  EXPECT_EQ(RootFiles(), (std::set<std::string>{"CRT.VLM", "FILES.)1(", "FILES.)2(", "0150.PAS", "0400.PAS"}));
  DropRewrite(arc);  // the handles go with the process
  Archive rerun(drive.Dos());
  EXPECT_EQ(OpenArchive(rerun, "FILES.VLM"), kStatusOk);
  CloseArchive(rerun);
  EXPECT_EQ(RootFiles(), (std::set<std::string>{"CRT.VLM", "FILES.VLM", "0150.PAS", "0400.PAS"}));
  EXPECT_EQ(drive.ReadFile("FILES.VLM"), files);
}

TEST_F(AdditionInFlightTest, TheNewFileGoesToTheDiskWithItsTrailer) {
  // Title and count are flushed with the entries: the archive never takes
  // its name without them, and nothing is written to it once it has.
  const MemberPlan titled = [](Archive&, const ArchiveDirectory& existing, ArchiveStatus, ArchiveTrailer& trailer,
                               std::vector<NewMember>& members) {
    members.push_back({"0150.PAS", "0150.PAS", std::nullopt});
    trailer.title.Set("A TITLE OF ITS OWN");
    trailer.entryCount = static_cast<std::uint16_t>(existing.count + 1);
    return ArchiveStatus();
  };
  AdditionInFlight addition;
  ASSERT_EQ(StartAddMembers(arc, "FILES.VLM", titled, addition), kStatusOk);
  const std::string flushed = drive.ReadFile("FILES.)2(");
  ASSERT_GT(flushed.size(), kTrailerSize);
  TrailerImage image{};
  std::copy(flushed.end() - kTrailerSize, flushed.end(), image.begin());
  const ArchiveTrailer trailer = TrailerFromImage(image);
  EXPECT_EQ(flushed[flushed.size() - kTrailerSize - 1], '\0') << "no end byte before the trailer";
  EXPECT_EQ(trailer.title.str(), "A TITLE OF ITS OWN");
  EXPECT_EQ(trailer.entryCount, 9);
  EXPECT_EQ(trailer.marker.str(), kTrailerMarker);
  ASSERT_EQ(FinishAddMembers(arc, addition), kStatusOk);
  EXPECT_EQ(drive.ReadFile("FILES.VLM"), flushed);
  EXPECT_EQ(RootFiles(), (std::set<std::string>{"CRT.VLM", "FILES.VLM", "0150.PAS", "0400.PAS"}));
}

TEST_F(RewriteSafetyTest, SampleOfAnInterruptedRewrite) {
  // Files as a run killed in the middle of an insertion left them.
  const std::filesystem::path samples =
      std::filesystem::path(__FILE__).parent_path() / "samples" / "interrupted_rewrite";
  std::filesystem::copy(samples, drive.Root());
  ASSERT_EQ(RootFiles(), (std::set<std::string>{"CRT.)1(", "CRT.)2("}));
  const std::string old = drive.ReadFile("CRT.)1(");
  ArchiveDirectory dir;
  st = ReadDirectory(arc, "CRT.VLM", dir);
  EXPECT_EQ(st.code(), 0);
  EXPECT_EQ(dir.count, 3);
  ClearDirectory(arc, dir);
  EXPECT_EQ(RootFiles(), std::set<std::string>{"CRT.VLM"});
  EXPECT_EQ(drive.ReadFile("CRT.VLM"), old);
}

}  // namespace
}  // namespace velm::archive

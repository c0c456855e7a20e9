// A library on a temporary drive and the merge's working state, for the
// update run's tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "archive/archive_access.h"
#include "archive/archive.h"
#include "archive/directory.h"
#include "archive/extraction.h"
#include "library/reader_settings.h"
#include "platform/screen_kit.h"
#include "platform/temp_directory.h"
#include "tests/common/archive_bytes.h"
#include "tests/common/archive_reading.h"
#include "tests/common/temp_drive.h"
#include "update/error_report.h"
#include "update/library_change.h"
#include "update/merge_run.h"

namespace velm::testing {

struct Listing {
  std::vector<std::string> members;
  std::vector<std::uint32_t> keys;
  std::vector<std::string> texts;
  std::vector<std::string> subjects;
  archive::ArchiveTrailer trailer;
  std::uint16_t trailerStatus = 0;
};

// Public: a death test's exit procedure, a plain function, ends the merge
// through it.
class MergeFixture : public ::testing::Test {
 public:
  void SetUp() override {
    library::ResetSettingsForTesting();
    platform::kit::ResetForTesting();
    drive_.MakeDir("LIB");
    target_ = archive::NewArchiveDirectory(archive::kArchiveOrder);
    memory_.assign(capacity_, 0);
    ASSERT_EQ(platform::MakeTempDirectory(drive_.Dos(), "C:\\", memberDir_), 0);
    ResetMerge();
  }

  // A fresh start: no merge, nothing in hand, nothing counted, and the
  // limits of the next merge.
  void ResetMerge(std::size_t batchLimit = update::kDefaultBatchLimit,
                  unsigned workerLimit = update::kDefaultWorkerLimit) {
    merge_.reset();
    change_.hand = update::ArchiveHand();
    change_.tally = update::MergeTally();
    change_.scratch = target_;
    batchLimit_ = batchLimit;
    workerLimit_ = workerLimit;
  }
  void TearDown() override {
    merge_.reset();
    archive::DisposeDirectory(target_);
    platform::RemoveTempDirectory(drive_.Dos(), memberDir_);
  }

  void SetCapacity(std::size_t capacity) {
    capacity_ = capacity;
    memory_.assign(capacity_, 0);
  }

  update::TextBufferTarget Text() {
    return {&textBuffer_, memory_.data(), static_cast<std::uint16_t>(memory_.size())};
  }

  // What the run's exit procedure does with the archive in hand and the
  // merge.
  void EndAsTheRunDoes(update::MergeEnd how) {
    change_.hand.Settle();
    if (merge_) (void)merge_->End(how);
  }

  // Writes the work archive and merges its entries into C:\LIB, the first
  // `count` of them (all by default), ending the merge as the run does.
  void MergeAll(const std::vector<SnippetSpec>& work, std::size_t count = SIZE_MAX) {
    drive_.WriteFile("WORK.VLM", ArchiveBytes(work, "WORK"));
    MergeWorkArchive(count);
    update::ReportArcStatus(merge_->End(update::MergeEnd::kFinish));
  }

  // Merges the first `count` entries of the work archive C:\WORK.VLM into a
  // new merge, not ending it; the work entries stay until the next call.
  void MergeWorkArchive(std::size_t count = SIZE_MAX) {
    merge_.reset();
    archive::ReleaseDirectoryItems(work_);
    archive::Archive workArchive(drive_.Dos());
    ASSERT_EQ(archive::ReadDirectory(workArchive, "C:\\WORK.VLM", work_), archive::kStatusOk);
    archive::CloseArchive(workArchive);
    update::MergeSetup setup;
    setup.libraryPath = "C:\\LIB\\";
    setup.workArchive = "C:\\WORK.VLM";
    setup.work = &work_;
    setup.text = Text();
    setup.memberDirectory = memberDir_;
    setup.batchLimit = batchLimit_;
    setup.workerLimit = workerLimit_;
    merge_ = std::make_unique<update::MergeRun>(setup, change_);
    std::size_t n = 0;
    for (const archive::DirectoryItem* item = work_.first; item != nullptr && n < count; item = item->next, ++n) {
      update::ReportArcStatus(merge_->MergeEntry(*item));
    }
  }

  // Everything an archive holds, read through the archive layer, which
  // must read every entry.
  Listing List(const std::string& dosPath) {
    const ArchiveReadBack read = ReadBack(drive_.Dos(), dosPath);
    EXPECT_EQ(read.directory, archive::kStatusOk) << dosPath;
    Listing out;
    for (const ReadEntry& e : read.entries) {
      EXPECT_EQ(e.status, archive::kStatusOk) << e.header.memberName.str();
      out.members.push_back(e.header.memberName.str());
      out.keys.push_back(e.header.snippetKey);
      out.subjects.push_back(e.header.subject.str());
      out.texts.push_back(e.text);
    }
    out.trailer = read.trailer;
    out.trailerStatus = read.trailerStatus.code();
    return out;
  }

  std::vector<std::string> HostNames(const std::string& rel) const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(drive_.Host(rel))) {
      names.push_back(e.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  TempDrive drive_;
  archive::ArchiveDirectory work_;  // the work entries of the last merge
  archive::ArchiveDirectory* target_ = nullptr;
  screen::TextBuffer textBuffer_;
  std::size_t capacity_ = 64000;
  std::vector<std::uint8_t> memory_;
  std::string memberDir_;
  update::LibraryChange change_;
  std::unique_ptr<update::MergeRun> merge_;
  std::size_t batchLimit_ = update::kDefaultBatchLimit;
  unsigned workerLimit_ = update::kDefaultWorkerLimit;
};

}  // namespace velm::testing

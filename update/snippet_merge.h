// Merging one snippet of the work archive into the archive of its topic: the
// duplicate test by content key, the extraction into the text buffer, the
// insertion as a new member, and the topic archive's trailer.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "archive/archive.h"
#include "archive/directory.h"
#include "screen/text_buffer.h"

namespace velm::update {

inline constexpr int kCategoryRows = 59;
// Archive file name + "," + title, as the lookup scans them.
extern const char* const CategoryTitles[kCategoryRows];

// What the run has done to the library so far.
struct MergeTally {
  int added = 0;      // snippets added
  int present = 0;    // work entries whose topic archive held them already
  int withdrawn = 0;  // obsolete snippets removed
  std::set<std::string> touched;  // topic archives added to or withdrawn from, upper case
};

// The run's state that merging works with.
struct MergeContext {
  archive::ArchiveDirectory* targetDirectory = nullptr;  // scratch directory for one target
  const archive::DirectoryItem* workItem = nullptr;      // the work entry being merged
  screen::TextBuffer* textBuffer = nullptr;
  std::uint8_t* bufferMemory = nullptr;
  std::uint16_t capacity = 0;
  // Where member files are written and erased: a private directory.
  std::string memberDirectory;
  // Called when the time display is to be refreshed; may be null.
  void (*refreshTime)() = nullptr;
  MergeTally tally;
};
MergeContext& Merge();
// A fresh context and no archive in hand.
void ResetMergeForTesting();

bool IsSnippetArchive(std::string_view path);
bool SnippetPresent(std::string_view targetPath);
// Unpacks the item from the open work archive into the text buffer.
void ExtractToTextBuffer(archive::Archive& work, const archive::DirectoryItem& item);
std::string CategoryTitle(std::string_view path);
void AddSnippet(std::string_view targetPath, screen::TextBuffer& buffer);
// With the archive open: gives an archive without a valid trailer one,
// titled title, or by its topic when title is empty.
void RepairMissingTrailer(archive::Archive& archive, std::string_view path, std::string_view title = {});
// Before an archive is looked at: finishes what a run stopped in the middle
// of an update of it left undone (an archive under its temporary name, an
// archive left without entries).
void TidyInterruptedArchive(std::string_view path);

// The topic archive that an add or a withdrawal is changing, from its first
// change until its trailer is written; empty between them. The title is the
// one its trailer is to have, once known; the archive object working on it
// lives as long as the step that changes it.
struct ArchiveInHand {
  std::string path;
  std::string title;
  archive::Archive* archive = nullptr;
};
ArchiveInHand& HeldArchive();
// For an end of the program while an archive is in hand: the rewrite in
// progress is dropped and the archive put in order at once, as the next run
// would (TidyInterruptedArchive), and given its trailer if it has none.
void SettleHeldArchive();

// One work entry: skipped when its topic archive holds its key, otherwise
// extracted from the work archive and added to the topic archive.
void MergeWorkEntry(const archive::DirectoryItem& item, std::string_view libraryPath,
                    std::string_view workArchive);

// The member name for a count: at least four digits and ".PAS".
std::string MemberNameFor(std::uint32_t count);

}  // namespace velm::update

// The merge: every work entry of the payload goes into the archive of its
// topic, once. How it goes there:
//
// - The duplicate test. A topic archive is read once, at its first work
//   entry: its content keys are kept, and each snippet put in line for it
//   adds its key, so that a work entry whose key the archive holds, or
//   will hold, is counted as present and not stored again. A file of the
//   topic's name that is no snippet archive makes every entry of that topic
//   present.
// - Reading ahead. While the main thread merges one entry, the entries
//   after it are read from the work archive and unpacked on the workers
//   (at most 16 entries and 512 KB ahead; an entry over 128 KB is unpacked
//   at its own turn instead), so that the merge seldom waits for an
//   unpacking. A failure of an entry read ahead is reported at that entry.
// - The spool. A snippet put in line is written unpacked at once to the
//   spool, a file of the private member directory, so that a full disk
//   stops the merge at that snippet; a worker packs it meanwhile, and its
//   packed data replace those bytes (at most 64 snippets and 1 MB are
//   being packed at a time, which bounds the memory they hold).
// - The rewrite. An archive is rewritten once for many snippets, with all
//   the snippets in line for it, in the order they came: when 64 are in
//   line (the batch limit, as a rewrite costs a copy of the whole archive
//   and two flushes), 8 work entries after the merge has passed the
//   archive's last one (time for their packing to end, counted in entries
//   so that the order of the rewrites never depends on the workers), and
//   at the end, the archives left first, in the order they were left, then
//   the rest in the order of their first snippet. Each archive takes the
//   member names and trailer that adding its snippets one at a time would
//   give (member_plan.h, topic_titles.h).
// - The commit. A rewritten archive's new file goes to the disk on the
//   machine's flushing thread while the next archive is built; it is
//   finished (flushed, renamed in place, its snippets counted) once the
//   next one is built, before that one's commit starts.
//
// Threads: the main thread does everything that touches a file, the
// screen or the library; the workers (at most 4) only unpack and pack
// bytes in memory; the flushing thread only flushes a file handed to it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "archive/archive.h"
#include "archive/directory.h"
#include "screen/text_buffer.h"
#include "update/member_plan.h"
#include "update/topic_titles.h"

namespace velm::update {

// What the run has done to the library so far.
struct MergeTally {
  int added = 0;      // snippets added
  int present = 0;    // work entries whose topic archive held them already
  int withdrawn = 0;  // obsolete snippets removed
  std::set<std::string> touched;  // topic archives added to or withdrawn from, upper case
};

// Snippets a topic archive collects before it is rewritten with them: a
// rewrite costs a copy of the whole archive and two flushes to the disk.
inline constexpr std::size_t kDefaultBatchLimit = 64;
// Workers that unpack and pack snippets beside the merge.
inline constexpr unsigned kDefaultWorkerLimit = 4;

// The run's state that merging works with.
struct MergeContext {
  archive::ArchiveDirectory* targetDirectory = nullptr;  // scratch directory for one target
  const archive::DirectoryItem* workItem = nullptr;      // the work entry being merged
  screen::TextBuffer* textBuffer = nullptr;
  std::uint8_t* bufferMemory = nullptr;
  std::uint16_t capacity = 0;
  // Where the spool of the snippets in line is written and erased: a
  // private directory.
  std::string memberDirectory;
  // Called when the time display is to be refreshed; may be null.
  void (*refreshTime)() = nullptr;
  // The most snippets a topic archive collects before it is rewritten with
  // them; 1 rewrites it for every snippet.
  std::size_t batchLimit = kDefaultBatchLimit;
  // The most worker threads that unpack and pack; 0 does all of it on the
  // merge's own thread, when it waits for it.
  unsigned workerLimit = kDefaultWorkerLimit;
  MergeTally tally;
};
MergeContext& Merge();
// A fresh context and no archive in hand.
void ResetMergeForTesting();

bool IsSnippetArchive(std::string_view path);
// Unpacks the item from the open work archive into the text buffer.
archive::ArchiveStatus ExtractToTextBuffer(archive::Archive& work, const archive::DirectoryItem& item);
// With the archive open: gives an archive without a valid trailer one,
// titled title, or by its topic when title is empty.
void RepairMissingTrailer(archive::Archive& archive, std::string_view path, std::string_view title = {});
// Before an archive is looked at: finishes what a run stopped in the middle
// of an update of it left undone (an archive under its temporary name, an
// archive left without entries).
void TidyInterruptedArchive(std::string_view path);
// An archive file without a single entry: empty, or the end byte alone, as
// a run stopped between creating an archive and its first snippet leaves
// it (TidyInterruptedArchive erases it).
bool HoldsNoEntry(std::string_view path);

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

// The merge itself reports nothing: a step that fails returns its status at
// once, leaving everything as it stood at the failure, and the run reports
// it (a fatal stop), whose exit procedure then writes or drops what is in
// line (WritePendingQuietly, DropPendingSnippets).
//
// Before the first work entry: notes each topic archive's last work entry,
// where the merge leaves that archive. The work entries must stay until the
// snippets in line are written (FinishMerge, WritePendingQuietly) or
// dropped.
void BeginMerge(const archive::ArchiveDirectory& work, std::string_view libraryPath);
// One work entry: skipped when its topic archive holds its key, otherwise
// extracted from the work archive and added to the topic archive. The
// entries after it are read meanwhile, and unpacked on worker threads,
// ahead of their items; each one's failure is still returned at its own
// item, and what is read ahead of a stop is dropped. A rewrite whose turn
// has come is made here too (see the top of this file).
[[nodiscard]] archive::ArchiveStatus MergeWorkEntry(const archive::DirectoryItem& item,
                                                    std::string_view libraryPath, std::string_view workArchive);
// The end of the merge, also after Esc: the workers are joined, and every
// archive is rewritten with the snippets in line for it, the archives left
// first, the last one's rewrite finished; a failure is returned and the
// rest are written by the exit procedure. Each archive's rewrite is
// finished, and its snippets counted, once the next archive's has been
// built: a failure in its last steps (its flush to the disk, the rename)
// is returned there, and leaves that archive as a failed rewrite does.
[[nodiscard]] archive::ArchiveStatus FinishMerge();
// For an end of the program after a fatal stop: joins the workers,
// finishes the rewrite under way and writes what is in line, reporting
// nothing; an archive whose rewrite fails stays as it was.
void WritePendingQuietly();
// Forgets what is in line without writing it (after a run-time failure);
// the workers are joined after the job each runs, or let go where the
// failing thread holds their lock, and the spool goes with the member
// directory. A rewrite whose new file was going to the disk is dropped as
// a kill would leave it, and the archive put back as it was.
void DropPendingSnippets();

}  // namespace velm::update

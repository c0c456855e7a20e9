// The merge: every work entry of the payload goes into the archive of its
// topic, once. How it goes there:
//
// - The duplicate test. A topic archive is read once, at its first work
//   entry: its content keys are kept, and each snippet put in line for it
//   adds its key, so that a work entry whose key the archive holds, or
//   will hold, is counted as present and not stored again. A file of the
//   topic's name that is no snippet archive makes every entry of that topic
//   present.
// - The window. Each work entry the merge will need is one record
//   (snippet_job.h) in one window, in the order of the work entries: the
//   entries after the one being merged are read from the work archive and
//   unpacked on the workers ahead of their turn, and the snippets put in
//   line before it are packed on the workers, until their packed data are
//   in the spool. The window holds at most 80 records and 1.5 MB of their
//   data, which bounds the memory the merge holds, and reads at most 16
//   entries ahead; where it is full, the merge waits for the oldest packing
//   to make room. An entry over 128 KB is not read ahead but unpacked at
//   its own turn, straight into the text buffer, which keeps no more of it
//   than fits. A failure of an entry read ahead is returned at that entry,
//   and what is read ahead of a stop is dropped.
// - The spool (snippet_spool.h). A snippet put in line is written unpacked
//   at once to the spool, so that a full disk stops the merge at that
//   snippet; its packed data replace those bytes.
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
// - The commit (commit_slots.h). A rewritten archive's new file goes to the
//   disk on the machine's flushing thread while the next archive is built.
//
// Threads: the main thread does everything that touches a file, the
// screen or the library; the workers (at most 4) only unpack and pack
// bytes in memory; the flushing thread only flushes a file handed to it.
// The merge owns its workers and joins them at its end (End), on every
// path but a run-time failure that holds their lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "archive/archive.h"
#include "archive/directory.h"
#include "support/worker_pool.h"
#include "update/commit_slots.h"
#include "update/library_change.h"
#include "update/snippet_job.h"
#include "update/snippet_spool.h"
#include "update/text_buffer_fill.h"
#include "update/topic_book.h"

namespace velm::update {

// Snippets a topic archive collects before it is rewritten with them: a
// rewrite costs a copy of the whole archive and two flushes to the disk.
inline constexpr std::size_t kDefaultBatchLimit = 64;
// Workers that unpack and pack snippets beside the merge.
inline constexpr unsigned kDefaultWorkerLimit = 4;

// What the run gives the merge.
struct MergeSetup {
  std::string libraryPath;
  std::string workArchive;                          // the work archive's DOS path
  const archive::ArchiveDirectory* work = nullptr;  // its entries, alive until the merge has ended
  TextBufferTarget text;
  // Where the spool is written and erased: a private directory.
  std::string memberDirectory;
  // Called when the time display is to be refreshed; may be null.
  void (*refreshTime)() = nullptr;
  // The most snippets a topic archive collects before it is rewritten with
  // them; 1 rewrites it for every snippet.
  std::size_t batchLimit = kDefaultBatchLimit;
  // The most worker threads that unpack and pack; 0 does all of it on the
  // merge's own thread, when it waits for it.
  unsigned workerLimit = kDefaultWorkerLimit;
};

// How the merge ends.
enum class MergeEnd {
  // The end of the merge, also after Esc: every archive is rewritten with
  // the snippets in line for it, the archives left first; the first failure
  // is returned, and the rest are left for an end that writes quietly.
  kFinish,
  // After a fatal stop, with the screen gone: what is in line is written as
  // far as it can be, the archive a failure strikes put in order at once,
  // and nothing returned.
  kWriteQuietly,
  // After a run-time failure: nothing more is risked. What is in line is
  // forgotten, a rewrite whose new file was going to the disk is dropped as
  // a kill would leave it, and the workers are joined unless the failing
  // thread holds their lock; then they are let go.
  kDrop,
};

class MergeRun {
 public:
  // The work entries of setup.work must stay until the merge has ended.
  MergeRun(const MergeSetup& setup, LibraryChange& change);
  // A merge not ended is dropped.
  ~MergeRun();
  MergeRun(const MergeRun&) = delete;
  MergeRun& operator=(const MergeRun&) = delete;

  // One work entry, in the order of the work directory: skipped when its
  // topic archive holds its key, otherwise put in line for it. A step that
  // fails returns its status at once, leaving everything as it stood at the
  // failure; the run reports it, and its exit procedure ends the merge.
  [[nodiscard]] archive::ArchiveStatus MergeEntry(const archive::DirectoryItem& item);
  // The one way the merge ends; it may be called again after kFinish
  // failed, to write the rest quietly or to drop it.
  [[nodiscard]] archive::ArchiveStatus End(MergeEnd how);

 private:
  using JobPtr = std::unique_ptr<SnippetJob>;

  support::WorkerPool& Pool();
  void Refresh();
  const std::string& Joined(std::string_view name);
  archive::ArchiveStatus OpenWork();

  // The window.
  std::size_t Ahead() const { return window_.size() - packing_; }
  void ReadAhead(const SnippetJob* held);
  JobPtr ReadJob(const archive::DirectoryItem& item);
  JobPtr TakeAhead(const archive::DirectoryItem& item);
  void DropAhead(bool askPool);
  archive::ArchiveStatus LandFirst();
  archive::ArchiveStatus LandReady();
  archive::ArchiveStatus LandUpTo(std::uint64_t ticket);

  // The stages at the merge's turn.
  archive::ArchiveStatus PutInLine(const std::string& targetPath, const std::string& upper, JobPtr job);
  archive::ArchiveStatus WriteBatch(const std::string& upper, bool quiet);
  archive::ArchiveStatus WriteLeft(bool every, bool quiet);

  MergeSetup setup_;
  LibraryChange& change_;
  std::unique_ptr<support::WorkerPool> pool_;
  std::unique_ptr<archive::Archive> work_;  // open across entries, from the first one stored
  // Records in the order of their work entries: first those being packed
  // (packing_ of them), then those read ahead.
  std::deque<JobPtr> window_;
  std::size_t packing_ = 0;
  std::int64_t windowBytes_ = 0;
  // The next work entry to look at for reading ahead, and the one the merge
  // is expected to come to next.
  const archive::DirectoryItem* aheadFrom_ = nullptr;
  const archive::DirectoryItem* nextItem_ = nullptr;
  TopicBook book_;
  SnippetSpool spool_;
  CommitSlots commits_;
  std::uint64_t nextTicket_ = 0;
  // A snippet whose packed data could not be put in the spool, and every one
  // after it, is not written: the library is left as the merge had it
  // before that snippet.
  std::uint64_t cutTicket_ = UINT64_MAX;
  std::uint64_t entriesPassed_ = 0;
  // Joining a path asks the disk whether the directory is one; the merge's
  // paths are joined once.
  std::map<std::string, std::string> joined_;
  bool ended_ = false;
};

}  // namespace velm::update

#include "update/merge_run.h"

#include <algorithm>
#include <set>
#include <utility>

#include "archive/archive_access.h"
#include "archive/extraction.h"
#include "archive/insertion.h"
#include "platform/dos.h"
#include "support/paths.h"
#include "support/strings.h"
#include "update/member_plan.h"
#include "update/topic_titles.h"

namespace velm::update {

namespace {

// The window's bounds: 80 records and 1.5 MB of their data, which keeps
// what the merge holds small. Within them, the records read ahead of the
// merge are at most 16: enough that the merge seldom waits for an
// unpacking, where reading further would only hold memory sooner. Room
// for them is kept: the rest, 64, may be being packed, so that a large
// snippet being packed first does not hold up the merge; beyond that the
// oldest packing is waited for once a snippet is put in line, the merge
// packing queued snippets meanwhile. Without that room the packing fills
// the window, and the merge waits idle for each entry's unpacking.
constexpr std::size_t kWindowLimit = 80;
constexpr std::int64_t kWindowBudget = 1536 * 1024;
constexpr std::size_t kReadAheadLead = 16;
// An entry that takes more is not read ahead: it is unpacked at its turn
// straight into the text buffer, which keeps no more of it than fits.
constexpr std::int64_t kReadAheadMost = 128 * 1024;
// A snippet takes a worker about as long to pack as the main thread takes
// for a few entries; this many covers it with room to spare, and bounds
// the topics waiting at the same count. Counting entries rather than
// asking the workers keeps the order of the rewrites, and so the library
// that a failure in one of them leaves, the same however the workers are
// scheduled.
constexpr std::uint64_t kLeftLag = 8;

// The members take their data from the spool; the name is never opened.
constexpr char kMemberFile[] = "SNIPPET.PAS";
constexpr char kSpoolFile[] = "PENDING.DAT";

// Chooses the members' names and the trailer for the batch, as adding them
// one at a time would: each takes the count + 1, or the next number not in
// use. The trailer's title goes to the archive in hand.
archive::MemberPlan PlanFor(const std::string& targetPath, const std::vector<std::unique_ptr<SnippetJob>>& batch,
                            ArchiveHand& hand) {
  return [&targetPath, &batch, &hand](archive::Archive& archive, const archive::ArchiveDirectory& existing,
                                      archive::ArchiveStatus, archive::ArchiveTrailer& trailer,
                                      std::vector<archive::NewMember>& members) {
    // An archive whose trailer is missing or damaged keeps every entry: it
    // is treated as untitled, which recounts and retitles it here.
    if (archive.newlyCreated) {
      trailer.title.Set(support::Cut(CategoryTitle(targetPath), 65));
      trailer.entryCount = 0;
    } else if (trailer.title.str() == archive::kUntitled) {
      trailer.title.Set(support::Cut(CategoryTitle(targetPath), 65));
      // A failure here is met again by the insertion, which reports it.
      (void)archive::WriteTrailer(archive, trailer, 0);
    }
    std::set<std::string> inUse;
    for (const archive::DirectoryItem* item = existing.first; item != nullptr; item = item->next) {
      inUse.insert(support::UpperCase(item->header.memberName.str()));
    }
    const MemberNames names = NameNewMembers(std::move(inUse), existing.count, trailer.entryCount, batch.size());
    trailer.entryCount = names.entryCount;
    // The member takes the work entry's time stamp, attributes, key and
    // texts.
    for (std::size_t i = 0; i < batch.size(); ++i) {
      members.push_back({kMemberFile, names.names[i], batch[i]->item->header, batch[i]->data});
    }
    hand.SetTitle(trailer.title.str());
    return archive::ArchiveStatus();
  };
}

}  // namespace

MergeRun::MergeRun(const MergeSetup& setup, LibraryChange& change)
    : setup_(setup),
      change_(change),
      spool_(support::JoinPath(setup.memberDirectory, kSpoolFile)),
      commits_(change, [this] { Refresh(); }) {
  // Where the merge leaves each topic archive.
  for (const archive::DirectoryItem* item = setup_.work->first; item != nullptr; item = item->next) {
    book_.Of(support::UpperCase(Joined(item->header.category.str()))).lastItem = item;
  }
  aheadFrom_ = nextItem_ = setup_.work->first;
}

MergeRun::~MergeRun() { (void)End(MergeEnd::kDrop); }

support::WorkerPool& MergeRun::Pool() {
  if (!pool_) pool_ = std::make_unique<support::WorkerPool>(support::WorkerPool::WorkersFor(setup_.workerLimit));
  return *pool_;
}

void MergeRun::Refresh() {
  if (setup_.refreshTime != nullptr) setup_.refreshTime();
}

const std::string& MergeRun::Joined(std::string_view name) {
  auto it = joined_.find(std::string(name));
  if (it == joined_.end()) it = joined_.emplace(name, support::JoinPath(setup_.libraryPath, name)).first;
  return it->second;
}

archive::ArchiveStatus MergeRun::OpenWork() {
  if (work_ && work_->IsOpen()) return archive::ArchiveStatus();
  work_ = std::make_unique<archive::Archive>(platform::TheDos());
  return archive::OpenArchive(*work_, setup_.workArchive);
}

// --- The window ------------------------------------------------------------

MergeRun::JobPtr MergeRun::ReadJob(const archive::DirectoryItem& item) {
  auto job = std::make_unique<SnippetJob>();
  job->item = &item;
  job->size = ReadSize(item);
  archive::ReadEntryData(*work_, item, job->share->entry);
  // Urgent: the merge needs it within a few items, a packing only when its
  // snippet's archive is written.
  job->task = Pool().Submit([share = job->share] { UnpackOnWorker(*share); }, true);
  return job;
}

// Keeps the entries after the one being merged read and being unpacked, up
// to the lead and as far as the window has room, but not those whose
// topics are known to hold them already. The record the merge holds is
// not in the window; its bytes count.
void MergeRun::ReadAhead(const SnippetJob* held) {
  if (!work_ || !work_->IsOpen()) return;
  const std::int64_t heldBytes = held != nullptr ? held->size : 0;
  while (aheadFrom_ != nullptr && Ahead() < kReadAheadLead && window_.size() < kWindowLimit) {
    const archive::DirectoryItem& item = *aheadFrom_;
    const std::int64_t size = ReadSize(item);
    if (size <= kReadAheadMost && windowBytes_ + heldBytes + size > kWindowBudget) return;
    aheadFrom_ = item.next;
    if (size > kReadAheadMost ||
        book_.SeenPresent(support::UpperCase(Joined(item.header.category.str())), item.header.snippetKey)) {
      continue;
    }
    windowBytes_ += size;
    window_.push_back(ReadJob(item));
  }
}

// The item's record as read ahead, out of the window, or none; the merge
// has come to the item.
MergeRun::JobPtr MergeRun::TakeAhead(const archive::DirectoryItem& item) {
  if (&item != nextItem_) {
    // Not the entry expected: what was read ahead is of no use.
    DropAhead(true);
    aheadFrom_ = item.next;
  } else if (aheadFrom_ == &item) {
    aheadFrom_ = item.next;
  }
  nextItem_ = item.next;
  if (Ahead() == 0 || window_[packing_]->item != &item) return nullptr;
  JobPtr mine = std::move(window_[packing_]);
  window_.erase(window_.begin() + static_cast<std::ptrdiff_t>(packing_));
  windowBytes_ -= mine->size;
  return mine;
}

// Forgets the records read ahead; those no worker has taken yet are taken
// back. With the workers let go (a run-time failure) the pool is not asked.
void MergeRun::DropAhead(bool askPool) {
  for (std::size_t i = packing_; i < window_.size(); ++i) {
    if (askPool && pool_) pool_->Withdraw(window_[i]->task);
    windowBytes_ -= window_[i]->size;
  }
  window_.erase(window_.begin() + static_cast<std::ptrdiff_t>(packing_), window_.end());
  aheadFrom_ = nextItem_ = nullptr;
}

// Puts the packed data of the oldest record being packed in the spool, over
// its unpacked bytes when packing made them smaller, and hands the record to
// its topic's batch.
archive::ArchiveStatus MergeRun::LandFirst() {
  JobPtr job = std::move(window_.front());
  window_.pop_front();
  --packing_;
  windowBytes_ -= job->size;
  // The workers are what the merge waits for: meanwhile it runs queued
  // jobs itself.
  Pool().WaitHelping(job->task);
  job->task.reset();
  const WorkerShare& share = *job->share;
  archive::ArchiveStatus status;
  if (share.noMemory) status = archive::ArchiveStatus(archive::kStatusOutOfMemory);
  if (status.ok() && !share.packed.stored && share.packed.packedSize > 0) {
    status = spool_.Overwrite(job->data.dataPosition, share.stored);
  }
  if (!status.ok()) {
    cutTicket_ = std::min(cutTicket_, job->ticket);
    return status;
  }
  job->data.packedSize = share.packed.packedSize;
  job->data.unpackedSize = share.packed.unpackedSize;
  job->data.dataCrc = share.packed.dataCrc;
  job->data.stored = share.packed.stored;
  job->share.reset();
  job->size = 0;
  book_.Land(std::move(job));
  return status;
}

// Lands the records already packed, and waits for the oldest ones while
// the window holds too much: more than its bytes, or more records than
// leave room for the lead of those read ahead.
archive::ArchiveStatus MergeRun::LandReady() {
  const auto tooMany = [this] {
    return window_.size() + (kReadAheadLead - std::min(Ahead(), kReadAheadLead)) > kWindowLimit;
  };
  while (packing_ > 0 && (tooMany() || windowBytes_ > kWindowBudget || Pool().Finished(window_.front()->task))) {
    if (archive::ArchiveStatus landed = LandFirst(); !landed.ok()) return landed;
  }
  return archive::ArchiveStatus();
}

// Lands the records being packed up to the ticket, waiting for them; after
// a failure the rest up to it are let go (they are cut).
archive::ArchiveStatus MergeRun::LandUpTo(std::uint64_t ticket) {
  archive::ArchiveStatus status;
  while (packing_ > 0 && window_.front()->ticket <= ticket) {
    if (status.ok()) {
      status = LandFirst();
      continue;
    }
    Pool().Withdraw(window_.front()->task);
    windowBytes_ -= window_.front()->size;
    window_.pop_front();
    --packing_;
  }
  return status;
}

// --- The merge's turn ------------------------------------------------------

archive::ArchiveStatus MergeRun::MergeEntry(const archive::DirectoryItem& item) {
  JobPtr mine = TakeAhead(item);
  const std::string& targetPath = Joined(item.header.category.str());
  const std::string upper = support::UpperCase(targetPath);
  Topic& topic = book_.Of(upper);
  // The topic archive is read once, at its first test; the merge keeps its
  // keys from then on.
  if (!topic.known) {
    if (const archive::ArchiveStatus looked = TopicBook::LookAt(upper, topic, *change_.scratch); !looked.ok()) {
      return looked;
    }
  }
  if (topic.foreign || topic.keys.count(item.header.snippetKey) != 0) {
    ++change_.tally.present;
    if (mine) Pool().Withdraw(mine->task);
    mine.reset();
    ReadAhead(nullptr);
  } else {
    // A work archive that cannot be opened fails the extraction, which
    // reports it.
    (void)OpenWork();
    if (!mine && ReadSize(item) <= kReadAheadMost) mine = ReadJob(item);
    ReadAhead(mine.get());
    if (mine) {
      // Not helping: a packing job taken up meanwhile would hold the merge
      // for longer than the unpacking it waits for.
      Pool().Wait(mine->task);
      mine->task.reset();
      const WorkerShare& share = *mine->share;
      if (const archive::ArchiveStatus filled = FillTextBuffer(setup_.text, share.bytes, share.status);
          !filled.ok()) {
        return filled;
      }
    } else {
      mine = std::make_unique<SnippetJob>();
      mine->item = &item;
      if (const archive::ArchiveStatus extracted = ExtractToTextBuffer(setup_.text, *work_, item);
          !extracted.ok()) {
        return extracted;
      }
    }
    if (const archive::ArchiveStatus put = PutInLine(targetPath, upper, std::move(mine)); !put.ok()) return put;
  }
  ++entriesPassed_;
  if (topic.lastItem == &item && topic.inLine > 0) book_.NoteLeft(upper, entriesPassed_);
  return WriteLeft(false, false);
}

// Writes the buffer's snippet to the spool, hands it to a worker to pack
// and puts it in line for the topic, whose archive is rewritten with the
// snippets in line when it has batchLimit of them (and later, see the top
// of merge_run.h).
archive::ArchiveStatus MergeRun::PutInLine(const std::string& targetPath, const std::string& upper, JobPtr job) {
  Refresh();
  // The member's bytes are the buffer's text as saving it would write it.
  screen::TextBuffer& buffer = *setup_.text.buffer;
  WorkerShare& share = *job->share;
  share.bytes.assign(reinterpret_cast<const char*>(buffer.text), buffer.textLength);
  buffer.modified = false;
  // Bytes cut short by a full disk would go in as a damaged snippet under
  // the key of the whole one, and the next run would take it as present:
  // the run stops before this snippet.
  std::int64_t at = 0;
  if (const archive::ArchiveStatus spooled = spool_.Append(share.bytes, at); !spooled.ok()) return spooled;
  job->data = archive::PackedData{};
  job->data.spool = spool_.handle();
  job->data.dataPosition = at;
  job->data.packedSize = job->data.unpackedSize = static_cast<std::int32_t>(share.bytes.size());
  job->data.stored = true;
  book_.PutInLine(upper, targetPath, *job, nextTicket_++);
  job->size = static_cast<std::int64_t>(share.bytes.size());
  job->task = Pool().Submit([share = job->share] { PackOnWorker(*share); });
  windowBytes_ += job->size;
  window_.insert(window_.begin() + static_cast<std::ptrdiff_t>(packing_), std::move(job));
  ++packing_;
  if (const archive::ArchiveStatus landed = LandReady(); !landed.ok()) return landed;
  if (book_.Of(upper).inLine >= std::max<std::size_t>(setup_.batchLimit, 1)) {
    if (const archive::ArchiveStatus written = WriteBatch(upper, false); !written.ok()) return written;
  }
  Refresh();
  return archive::ArchiveStatus();
}

// Rewrites the topic's archive once with its snippets in line; they leave
// the line whatever the outcome. The archive committing before it is
// finished once this one is built, before this one's commit starts, and
// this one is left committing. A failure to land their packed data is
// returned at once, the snippets left in line; quiet, it is not, and the
// snippets from the one that failed on are dropped. The failure returned
// is the first in the archives' order.
archive::ArchiveStatus MergeRun::WriteBatch(const std::string& upper, bool quiet) {
  if (const Topic& topic = book_.Of(upper); topic.inLine > 0) {
    const archive::ArchiveStatus landed = LandUpTo(topic.lastTicket);
    if (!quiet && !landed.ok()) return landed;
  }
  const std::string path = book_.Of(upper).path;
  std::vector<JobPtr> batch = book_.TakeOutOfLine(upper);
  std::erase_if(batch, [this](const JobPtr& job) { return job->ticket >= cutTicket_; });
  if (batch.empty()) return archive::ArchiveStatus();
  // An archive's rewrite starts from its last one, finished.
  if (commits_.Holds(upper)) {
    if (const archive::ArchiveStatus finished = commits_.FinishAll(false); !finished.ok()) return finished;
  }
  Refresh();
  auto work = std::make_unique<archive::Archive>(platform::TheDos());
  change_.hand.Take(path, work.get());
  archive::AdditionInFlight addition;
  // The archive before is finished while nothing of this one's is on its
  // way to the disk yet: its directory flush then waits for no data of
  // this one's.
  archive::ArchiveStatus before;
  const archive::ArchiveStatus started =
      archive::StartAddMembers(*work, path, PlanFor(path, batch, change_.hand), addition,
                               [this, &before] { before = commits_.FinishAll(false); });
  // The spool is used again from its start once nothing is in line.
  if (book_.inLineOrder().empty()) spool_.Rewind();
  Refresh();
  if (!started.ok()) {
    // A failure leaves the archive as it stood before the rewrite; a
    // trailer that could not be written is no success either, and the end
    // of the run gives the archive its trailer back (ArchiveHand::Settle).
    // The archive object goes with this step; the archive stays in hand by
    // its name.
    change_.hand.LoseObject();
    if (before.ok()) before = commits_.FinishAll(false);
    return before.ok() ? started : before;
  }
  const std::string title = change_.hand.Release().title;
  commits_.Add({std::move(work), std::move(addition), path, title, static_cast<int>(batch.size())});
  return before;
}

// Writes the topics left whose turn has come: all of them when every is
// true (the end of the merge), the ones left kLeftLag entries ago
// otherwise. A failure is returned at once, the rest left; quiet, the
// archive it struck is put in order at once and the rest are written.
archive::ArchiveStatus MergeRun::WriteLeft(bool every, bool quiet) {
  for (std::string upper; !(upper = book_.TakeLeft(entriesPassed_, kLeftLag, every)).empty();) {
    if (book_.Of(upper).inLine == 0) continue;
    const archive::ArchiveStatus written = WriteBatch(upper, quiet);
    if (written.ok()) continue;
    if (!quiet) return written;
    change_.hand.Settle();
  }
  return archive::ArchiveStatus();
}

// --- The end ---------------------------------------------------------------

archive::ArchiveStatus MergeRun::End(MergeEnd how) {
  if (ended_) return archive::ArchiveStatus();
  if (how == MergeEnd::kDrop) {
    ended_ = true;
    DropAhead(false);
    work_.reset();
    // A run-time failure ends the program from where it struck: the workers
    // are joined unless that could wait on the pool's lock, held by the
    // failing thread; then they are let go, and their pool is never freed,
    // as they may still look at it.
    if (pool_ && pool_->Abandon()) pool_.reset();
    if (pool_) (void)pool_.release();
    window_.clear();
    packing_ = 0;
    windowBytes_ = 0;
    spool_.Close();
    book_.DropLines();
    commits_.Drop();
    return archive::ArchiveStatus();
  }
  const bool quiet = how == MergeEnd::kWriteQuietly;
  DropAhead(true);
  work_.reset();
  if (quiet) {
    // The screen is gone by now.
    setup_.refreshTime = nullptr;
  }
  // What is still queued is packed on this thread, as it is waited for.
  if (pool_) pool_->Stop();
  // The archives committing come first in the order, then those left, as
  // at the end of the merge, then the rest, after Esc, in the order of
  // their first snippet.
  if (quiet) (void)commits_.FinishAll(true);
  if (const archive::ArchiveStatus left = WriteLeft(true, quiet); !left.ok()) return left;
  while (!book_.inLineOrder().empty()) {
    const std::string upper = book_.inLineOrder().front();
    if (const archive::ArchiveStatus written = WriteBatch(upper, quiet); !written.ok()) {
      if (!quiet) return written;
      change_.hand.Settle();
    }
  }
  if (const archive::ArchiveStatus finished = commits_.FinishAll(quiet); !finished.ok()) return finished;
  ended_ = true;
  spool_.Close();
  return archive::ArchiveStatus();
}

}  // namespace velm::update

#include "update/snippet_merge.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <unordered_set>
#include <utility>
#include <vector>

#include "archive/archive_access.h"
#include "archive/archive.h"
#include "archive/entry_layout.h"
#include "archive/extraction.h"
#include "archive/insertion.h"
#include "archive/rewrite.h"
#include "library/reader_settings.h"
#include "platform/dos.h"
#include "platform/screen_kit.h"
#include "support/format.h"
#include "support/paths.h"
#include "support/strings.h"
#include "support/worker_pool.h"

namespace velm::update {


namespace {

MergeContext gMerge;
ArchiveInHand gHeld;

// A snippet waiting for its archive's next rewrite, packed already.
struct PendingSnippet {
  const archive::DirectoryItem* item;  // its work entry, alive until the merge ends
  archive::PackedData data;            // in the spool
  std::uint64_t ticket;                // the order snippets came in
};

// What the merge knows of one topic archive from its first test on.
struct TargetState {
  bool known = false;           // looked at
  bool foreign = false;         // a file of that name that is no snippet archive
  std::unordered_set<std::uint32_t> keys;  // held, and in line
  std::vector<PendingSnippet> pending;     // in line, in the order they came
  std::string pendingPath;                 // the path the first of them named it by
  const archive::DirectoryItem* lastItem = nullptr;  // where the merge leaves it
};

// By upper-case path. The library is locked for the run, so nothing but
// the run itself changes an archive once it has been read.
std::map<std::string, TargetState> gTargets;
// The targets with snippets in line, in the order of their first one.
std::vector<std::string> gPendingOrder;
// Targets whose last work entry the merge has passed, in that order, each
// with the count of work entries passed when it was left. Each is written
// kLeftLag entries later, so that the packing of the snippets it was given
// last goes on meanwhile, and the merge waits for it only when it has not
// finished by then. Counting entries rather than asking the workers keeps
// the order of the rewrites, and so the library that a failure in one of
// them leaves, the same however the workers are scheduled.
struct LeftTarget {
  std::string upper;
  std::uint64_t leftAt;
};
std::deque<LeftTarget> gLeft;
std::uint64_t gEntriesPassed = 0;
// A snippet takes a worker about as long to pack as the main thread takes
// for a few entries; this many covers it with room to spare, and bounds
// the targets waiting at the same count.
constexpr std::uint64_t kLeftLag = 8;
std::unique_ptr<archive::Archive> gWork;  // the work archive, open across entries

// An archive whose new file goes to the disk while the merge builds the
// next archive's: its rewrite is finished (FinishCommitting) once the next
// one is built, before that one's commit starts, or before anything else
// could look at the library or end the run. Its snippets are counted then.
struct CommittingArchive {
  std::unique_ptr<archive::Archive> archive;
  archive::AdditionInFlight addition;
  std::string path;
  std::string title;  // its trailer's, for putting it in order
  int snippets = 0;
};
// At most one, as the next archive's rewrite finishes it before its own
// commit starts; finished in order wherever more could be.
std::deque<CommittingArchive> gCommitting;
// The archive in hand, set aside while the one committing before it is
// finished (FinishCommitting).
ArchiveInHand gAside;
// The snippets in line, one after another in a file of the member
// directory: each is written there unpacked as it comes, so that a full
// disk stops the merge at that snippet, and its packed data replace those
// bytes once a worker has packed it.
platform::Handle gSpool = platform::kNoHandle;
std::int64_t gSpoolEnd = 0;

// What a worker is given and gives back: bytes only.
struct PackJob {
  std::string bytes;  // the snippet unpacked
  std::string data;   // what the entry stores
  archive::PackedData packed;
  bool noMemory = false;
};
// A snippet in line whose packed data are not in the spool yet.
struct PackingSnippet {
  std::string upper;   // its target
  std::size_t index;   // in the target's pending
  std::uint64_t ticket;
  std::shared_ptr<PackJob> job;
  support::WorkerPool::TaskRef task;
  std::size_t size;    // its bytes
};
// In the order the snippets came; the merge goes on with at most this many
// of them, and this many of their bytes, being packed, which bounds the
// memory they hold. Enough to be in line that a large snippet being packed
// first does not hold up the merge.
std::deque<PackingSnippet> gPacking;
constexpr std::size_t kPackingLimit = 64;
constexpr std::size_t kPackingBudget = 1024 * 1024;
std::size_t gPackingBytes = 0;

void PopPacking() {
  gPackingBytes -= gPacking.front().size;
  gPacking.pop_front();
}
std::unique_ptr<support::WorkerPool> gPool;
std::uint64_t gNextTicket = 0;
// A snippet whose packed data could not be put in the spool, and every one
// after it, is not written: the library is left as the merge had it before
// that snippet.
constexpr std::uint64_t kNoCut = UINT64_MAX;
std::uint64_t gCutTicket = kNoCut;

// Work entries are unpacked on the workers ahead of their items: the main
// thread reads an entry's data from the work archive, a worker unpacks them
// and checks the CRC, and the entry's item takes the bytes and the status
// in its turn, so that a failure is reported at that item and nowhere
// else.
struct UnpackJob {
  archive::EntryData data;
  std::string bytes;
  archive::ArchiveStatus status;
};
struct AheadEntry {
  const archive::DirectoryItem* item = nullptr;
  std::int64_t size = 0;  // what its data and bytes may take
  std::shared_ptr<UnpackJob> job;
  support::WorkerPool::TaskRef task;
};
// In the order of the work entries, all after the one being merged.
std::deque<AheadEntry> gAhead;
constexpr std::size_t kAheadLimit = 16;
// What the entries ahead may hold at once (their data and their bytes).
constexpr std::int64_t kAheadBudget = 512 * 1024;
// An entry that takes more is not read ahead: it is unpacked at its item
// straight into the text buffer, which keeps no more of it than fits.
constexpr std::int64_t kAheadMost = 128 * 1024;
std::int64_t gAheadBytes = 0;
// The next work entry to look at for reading ahead, and the one the merge
// is expected to come to next; the library the merge goes into.
const archive::DirectoryItem* gAheadFrom = nullptr;
const archive::DirectoryItem* gNextItem = nullptr;
std::string gLibraryPath;

void PackOnWorker(PackJob& job) {
  // One encoder per worker thread, kept for its later jobs.
  thread_local archive::LzhufEncoderPtr encoder = archive::NewLzhufEncoder();
  if (!encoder) {
    job.noMemory = true;
    return;
  }
  job.packed = archive::PackBytes(*encoder, job.bytes, job.data);
  job.bytes.clear();
  job.bytes.shrink_to_fit();
}

void UnpackOnWorker(UnpackJob& job) {
  // One decoder per thread, kept for its later jobs.
  thread_local archive::LzhufDecoderPtr decoder;
  job.status = archive::UnpackBytes(decoder, job.data, job.bytes);
  job.data.bytes.clear();
  job.data.bytes.shrink_to_fit();
}

// Lets the workers finish what they run and joins them; what is queued
// stays for the main thread.
void StopWorkers() {
  if (gPool) gPool->Stop();
}

support::WorkerPool& Pool() {
  if (!gPool) gPool = std::make_unique<support::WorkerPool>(support::WorkerPool::WorkersFor(gMerge.workerLimit));
  return *gPool;
}

// Forgets the entries read ahead; those no worker has taken yet are taken
// back. With the workers let go (a run-time failure) the pool is not asked.
void DropAhead(bool askPool = true) {
  if (askPool && gPool) {
    for (const AheadEntry& e : gAhead) gPool->Withdraw(e.task);
  }
  gAhead.clear();
  gAheadBytes = 0;
  gAheadFrom = gNextItem = nullptr;
}

// The members take their data from the spool; the name is never opened.
constexpr char kMemberFile[] = "SNIPPET.PAS";
constexpr char kSpoolFile[] = "PENDING.DAT";
// Joining a path asks the disk whether the directory is one; the merge's
// paths are joined once.
std::map<std::string, std::string> gJoined;

const std::string& Joined(std::string_view directory, std::string_view name) {
  std::string key = std::string(directory) + '\0' + std::string(name);
  auto it = gJoined.find(key);
  if (it == gJoined.end()) it = gJoined.emplace(std::move(key), support::JoinPath(directory, name)).first;
  return it->second;
}

// Closes the spool and erases it: the member directory is left as it was
// found.
void CloseSpool() {
  StopWorkers();
  gPacking.clear();
  gPackingBytes = 0;
  gCutTicket = kNoCut;
  if (gSpool == platform::kNoHandle) return;
  platform::TheDos().Close(gSpool);
  gSpool = platform::kNoHandle;
  gSpoolEnd = 0;
  support::EraseFile(Joined(gMerge.memberDirectory, kSpoolFile));
}


void RefreshTime() {
  if (gMerge.refreshTime != nullptr) gMerge.refreshTime();
}

// Fills the text buffer from its start; what passes its capacity is
// dropped. writePos is 1-based, as the buffer's end mark is placed by it.
class TextBufferSink {
 public:
  explicit TextBufferSink(std::uint16_t& writePos) : writePos_(writePos) {}
  void operator()(const std::uint8_t* data, std::uint16_t length) {
    std::int32_t n = length;
    runningTotal_ += n;
    if (runningTotal_ > gMerge.capacity) n -= runningTotal_ - gMerge.capacity;
    if (n > 0) {
      std::memcpy(gMerge.bufferMemory + (writePos_ - 1), data, static_cast<std::size_t>(n));
      writePos_ = static_cast<std::uint16_t>(writePos_ + n);
    }
    runningTotal_ = writePos_;
  }

 private:
  std::uint16_t& writePos_;
  std::int32_t runningTotal_ = 1;
};


}  // namespace

MergeContext& Merge() { return gMerge; }

void ResetMergeForTesting() {
  DropAhead();
  gLibraryPath.clear();
  CloseSpool();
  // A test may ask for another number of workers.
  gPool.reset();
  gJoined.clear();
  gMerge = MergeContext{};
  gHeld = ArchiveInHand{};
  gAside = ArchiveInHand{};
  gTargets.clear();
  gPendingOrder.clear();
  gLeft.clear();
  gEntriesPassed = 0;
  gWork.reset();
  gCommitting.clear();
}

void RepairMissingTrailer(archive::Archive& archive, std::string_view path, std::string_view title) {
  archive::ArchiveTrailer trailer;
  if (archive::ReadTrailer(archive, trailer).ok()) return;
  // A rewrite that was interrupted before its trailer was written leaves an
  // archive ending at the end byte; it gets its topic's title and a count of
  // the entries it holds. A trailer that cannot be written is left to the
  // next run.
  archive.status = archive::kStatusOk;
  trailer = archive::DefaultTrailer();
  trailer.title.Set(support::Cut(title.empty() ? CategoryTitle(path) : std::string(title), 65));
  (void)archive::WriteTrailer(archive, trailer, 0);
  archive.status = archive::kStatusOk;
}

ArchiveInHand& HeldArchive() { return gHeld; }

namespace {

// Drops the archive's rewrite in progress, as a kill would, and puts the
// archive in order as the next run would.
void PutInOrder(const ArchiveInHand& held) {
  if (held.path.empty()) return;
  if (held.archive != nullptr) {
    archive::DropRewrite(*held.archive);
    archive::CloseArchive(*held.archive);
  }
  TidyInterruptedArchive(held.path);
  if (IsSnippetArchive(held.path)) {
    archive::Archive archive(platform::TheDos());
    if (archive::OpenArchive(archive, held.path).ok()) RepairMissingTrailer(archive, held.path, held.title);
  }
}

}  // namespace

void SettleHeldArchive() {
  PutInOrder(std::exchange(gHeld, ArchiveInHand{}));
  PutInOrder(std::exchange(gAside, ArchiveInHand{}));
}

bool HoldsNoEntry(std::string_view path) {
  platform::Dos& dos = platform::TheDos();
  platform::Handle h = platform::kNoHandle;
  if (dos.OpenRead(support::Cut(path, support::kMaxPath), h) != platform::kOk) return false;
  std::int64_t size = -1;
  std::uint8_t first = 0xFF;
  std::uint32_t got = 0;
  if (dos.FileSize(h, size) == platform::kOk && size == 1) dos.Read(h, &first, 1, got);
  dos.Close(h);
  return size == 0 || (size == 1 && got == 1 && first == 0);
}

void TidyInterruptedArchive(std::string_view path) {
  // An archive that cannot be moved back stays under its temporary name,
  // where the next run tries again.
  (void)archive::RecoverArchive(platform::TheDos(), path);
  // Beside an archive in place, NAME.)1( is the old copy of a rewrite that
  // was committed but stopped before it removed that copy; it goes first,
  // or a later open would bring it back in place of an emptied archive.
  if (support::FileExists(path)) {
    const archive::RewriteNames temp = archive::RewriteNamesOf(path);
    if (support::FileExists(temp.oldName)) support::EraseFile(temp.oldName);
    if (support::FileExists(temp.newName)) support::EraseFile(temp.newName);
  }
  // A run stopped between creating an archive and its first insertion, or
  // between removing an archive's last entry and erasing it, leaves a file
  // without entries. Taken for a foreign file it would make every snippet
  // of its topic count as present; it goes, as the run would have had it.
  if (HoldsNoEntry(path)) support::EraseFile(path);
}


bool IsSnippetArchive(std::string_view path) {
  platform::Dos& dos = platform::TheDos();
  platform::Handle h = platform::kNoHandle;
  if (dos.OpenRead(support::Cut(path, support::kMaxPath), h) != platform::kOk) return false;
  char head[5] = {0, 0, 0, 0, 0};
  std::uint32_t got = 0;
  const platform::DosError err = dos.Read(h, head, sizeof head, got);
  dos.Close(h);
  return err == platform::kOk && got == sizeof head && head[2] == '-' && head[3] == 'v' &&
         head[4] == 'l';
}

namespace {

TargetState& TargetOf(std::string_view targetPath) { return gTargets[support::UpperCase(targetPath)]; }

// The first test of a target: an archive left by an interrupted run is put
// in order, then its keys are read.
archive::ArchiveStatus LookAt(std::string_view targetPath, TargetState& target) {
  target.known = true;
  // An archive left under its temporary name by an interrupted rewrite takes
  // its name back first, so that its snippets are counted.
  TidyInterruptedArchive(targetPath);
  if (!support::FileExists(targetPath)) return archive::ArchiveStatus();
  if (!IsSnippetArchive(targetPath)) {
    target.foreign = true;
    return archive::ArchiveStatus();
  }
  archive::ArchiveDirectory& dir = *gMerge.targetDirectory;
  archive::Archive archive(platform::TheDos());
  if (const archive::ArchiveStatus read = archive::ReadDirectory(archive, targetPath, dir); !read.ok()) return read;
  RepairMissingTrailer(archive, targetPath);
  for (const archive::DirectoryItem* item = dir.first; item != nullptr; item = item->next) {
    target.keys.insert(item->header.snippetKey);
  }
  archive::ClearDirectory(archive, dir);
  return archive::ArchiveStatus();
}

// Chooses the members' names and the trailer for the snippets in line, as
// adding them one at a time would: each takes the count + 1, or the next
// number not in use.
archive::MemberPlan PlanFor(const std::string& targetPath, const std::vector<PendingSnippet>& pending) {
  return [&targetPath, &pending](archive::Archive& archive, const archive::ArchiveDirectory& existing,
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
    const MemberNames names = NameNewMembers(std::move(inUse), existing.count, trailer.entryCount, pending.size());
    trailer.entryCount = names.entryCount;
    // The member takes the work entry's time stamp, attributes, key and
    // texts.
    for (std::size_t i = 0; i < pending.size(); ++i) {
      members.push_back({kMemberFile, names.names[i], pending[i].item->header, pending[i].data});
    }
    HeldArchive().title = trailer.title.str();
    return archive::ArchiveStatus();
  };
}

// Puts the packed data of the first snippet being packed in the spool,
// over its unpacked bytes, when packing made them smaller.
archive::ArchiveStatus LandFirst() {
  PackingSnippet s = std::move(gPacking.front());
  PopPacking();
  // The workers are what the merge waits for: meanwhile it runs queued
  // jobs itself.
  gPool->WaitHelping(s.task);
  const PackJob& job = *s.job;
  archive::ArchiveStatus status;
  if (job.noMemory) status = archive::ArchiveStatus(archive::kStatusOutOfMemory);
  PendingSnippet& p = gTargets[s.upper].pending[s.index];
  if (status.ok() && !job.packed.stored && job.packed.packedSize > 0) {
    platform::Dos& dos = platform::TheDos();
    std::int64_t at = 0;
    if (platform::DosError e = dos.Seek(gSpool, p.data.dataPosition, platform::SeekFrom::Start, at)) {
      status = archive::ArchiveStatus(e);
    } else {
      status = archive::WriteAll(dos, gSpool, job.data.data(), static_cast<std::uint32_t>(job.data.size()));
    }
  }
  if (!status.ok()) {
    gCutTicket = std::min(gCutTicket, s.ticket);
    return status;
  }
  p.data.packedSize = job.packed.packedSize;
  p.data.unpackedSize = job.packed.unpackedSize;
  p.data.dataCrc = job.packed.dataCrc;
  p.data.stored = job.packed.stored;
  return status;
}

// Lands the snippets being packed up to the ticket, waiting for them; after
// a failure the rest up to it are let go (they are cut).
archive::ArchiveStatus LandUpTo(std::uint64_t ticket) {
  archive::ArchiveStatus status;
  while (!gPacking.empty() && gPacking.front().ticket <= ticket) {
    if (!status.ok()) {
      PopPacking();
      continue;
    }
    status = LandFirst();
  }
  return status;
}

// Lands the snippets already packed, and waits for the first ones while
// too many are being packed.
archive::ArchiveStatus LandReady() {
  while (!gPacking.empty() && (gPacking.size() > kPackingLimit || gPackingBytes > kPackingBudget ||
                               gPool->Finished(gPacking.front().task))) {
    if (archive::ArchiveStatus s = LandFirst(); !s.ok()) return s;
  }
  return archive::ArchiveStatus();
}

// Finishes the rewrite of the archive that started its commit first, with
// that archive in hand meanwhile, so that an end in the middle puts it in
// order; the archive in hand already (the next one, being built, or one
// whose rewrite failed) is set aside meanwhile, where an end puts it in
// order too. A failure leaves the archive as any failed rewrite does: in
// hand by its name for the end of the run, or put in order at once when the
// other one holds the hand.
archive::ArchiveStatus FinishCommitting() {
  if (gCommitting.empty()) return archive::ArchiveStatus();
  CommittingArchive c = std::move(gCommitting.front());
  gCommitting.pop_front();
  gAside = std::exchange(gHeld, ArchiveInHand{c.path, c.title, c.archive.get()});
  const archive::ArchiveStatus finished = archive::FinishAddMembers(*c.archive, c.addition);
  RefreshTime();
  if (finished.ok()) {
    gMerge.tally.added += c.snippets;
    gMerge.tally.touched.insert(support::UpperCase(c.path));
    gHeld = std::exchange(gAside, ArchiveInHand{});
  } else if (gAside.path.empty()) {
    // The archive object goes with this step; the archive stays in hand by
    // its name.
    gHeld.archive = nullptr;
  } else {
    PutInOrder(std::exchange(gHeld, std::exchange(gAside, ArchiveInHand{})));
  }
  return finished;
}

// Finishes every archive committing, in order; quiet, a failure is not
// returned but the archive it struck is put in order at once.
archive::ArchiveStatus FinishAllCommitting(bool quiet) {
  while (!gCommitting.empty()) {
    const archive::ArchiveStatus finished = FinishCommitting();
    if (finished.ok()) continue;
    if (!quiet) return finished;
    SettleHeldArchive();
  }
  return archive::ArchiveStatus();
}

bool Committing(const std::string& upper) {
  return std::any_of(gCommitting.begin(), gCommitting.end(),
                     [&](const CommittingArchive& c) { return support::UpperCase(c.path) == upper; });
}

// Rewrites the target once with its snippets in line; they leave the line
// whatever the outcome. The archive committing before it is finished once
// this one is built, before this one's commit starts, and this one is left
// committing. A failure to land their packed data is returned at once,
// the snippets left in line; quiet, it is not, and the snippets from the
// one that failed on are dropped. The failure returned is the first in the
// archives' order.
archive::ArchiveStatus WritePending(const std::string& targetPath, TargetState& target, bool quiet = false) {
  if (!target.pending.empty()) {
    const archive::ArchiveStatus landed = LandUpTo(target.pending.back().ticket);
    if (!quiet && !landed.ok()) return landed;
  }
  std::vector<PendingSnippet> pending = std::move(target.pending);
  target.pending.clear();
  std::erase_if(pending, [](const PendingSnippet& p) { return p.ticket >= gCutTicket; });
  const std::string upper = support::UpperCase(targetPath);
  std::erase(gPendingOrder, upper);
  if (pending.empty()) return archive::ArchiveStatus();
  // An archive's rewrite starts from its last one, finished.
  if (Committing(upper)) {
    if (const archive::ArchiveStatus finished = FinishAllCommitting(false); !finished.ok()) return finished;
  }
  RefreshTime();
  auto work = std::make_unique<archive::Archive>(platform::TheDos());
  HeldArchive() = {targetPath, "", work.get()};
  archive::AdditionInFlight addition;
  // The archive before is finished while nothing of this one's is on its
  // way to the disk yet: its directory flush then waits for no data of
  // this one's.
  archive::ArchiveStatus before;
  const archive::ArchiveStatus started = archive::StartAddMembers(
      *work, targetPath, PlanFor(targetPath, pending), addition, [&before] { before = FinishAllCommitting(false); });
  // The spool is used again from its start once nothing is in line.
  if (gPendingOrder.empty()) gSpoolEnd = 0;
  RefreshTime();
  if (!started.ok()) {
    // A failure leaves the archive as it stood before the rewrite; a
    // trailer that could not be written is no success either, and the end
    // of the run gives the archive its trailer back (SettleHeldArchive).
    // The archive object goes with this step; the archive stays in hand by
    // its name.
    HeldArchive().archive = nullptr;
    if (before.ok()) before = FinishAllCommitting(false);
    return before.ok() ? started : before;
  }
  const std::string title = std::exchange(HeldArchive(), ArchiveInHand{}).title;
  gCommitting.push_back({std::move(work), std::move(addition), targetPath, title, static_cast<int>(pending.size())});
  return before;
}

// The path a target was first named by, for its rewrite.
std::string PathOfPending(const std::string& upper) {
  const auto it = gTargets.find(upper);
  return it == gTargets.end() || it->second.pending.empty() ? upper : it->second.pendingPath;
}

// Whether the target holds the current work entry's key, or will hold it
// once its waiting snippets are written. The target is read once, at its
// first test; the merge keeps its keys from then on.
archive::ArchiveStatus SnippetPresent(std::string_view targetPath, bool& present) {
  TargetState& target = TargetOf(targetPath);
  present = false;
  if (!target.known) {
    if (const archive::ArchiveStatus looked = LookAt(targetPath, target); !looked.ok()) return looked;
  }
  present = target.foreign || target.keys.count(gMerge.workItem->header.snippetKey) != 0;
  return archive::ArchiveStatus();
}

// Ends the text put in the buffer before writePos with the end mark, unless
// it ends with one, and measures it. What lies beyond the mark is left from
// earlier snippets: the buffer is measured up to its first mark, which is
// never further than this one.
void EndTextBuffer(std::uint16_t writePos) {
  if (writePos < 2 || gMerge.bufferMemory[writePos - 2] != screen::kEndOfText) {
    gMerge.bufferMemory[writePos - 1] = screen::kEndOfText;
  }
  const int cols = platform::kit::ScreenCols();
  const int rows = platform::kit::ScreenRows();
  screen::InitTextBuffer(*gMerge.textBuffer, 2, 8, cols - 1, rows - 5, library::Slot(1), library::Slot(5),
                         true, true, true, cols - 1, 32767, gMerge.capacity, gMerge.bufferMemory);
}

// Puts an entry unpacked on a worker into the text buffer as the
// extraction puts it there, and gives its status where the extraction
// does.
archive::ArchiveStatus TakeUnpacked(const UnpackJob& job) {
  std::uint16_t writePos = 1;
  TextBufferSink sink(writePos);
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(job.bytes.data());
  for (std::size_t at = 0; at < job.bytes.size(); at += archive::kLzhufBlockSize) {
    sink(bytes + at, static_cast<std::uint16_t>(std::min(job.bytes.size() - at, archive::kLzhufBlockSize)));
  }
  if (!job.status.ok()) return job.status;
  EndTextBuffer(writePos);
  return archive::ArchiveStatus();
}

// What an entry's data and its unpacked bytes take once read.
std::int64_t AheadSize(const archive::DirectoryItem& item) {
  const archive::EntryHeader& h = item.header;
  const std::int64_t unpacked = std::max(h.unpackedSize, 0);
  switch (h.MethodKind()) {
    case '0':
      return 2 * unpacked;
    case '1':
      return std::max(h.packedSize, 0) + unpacked;
    default:
      return 0;
  }
}

// Whether the merge can tell already that the entry's target holds it.
bool SeenPresent(const archive::DirectoryItem& item) {
  const auto it = gTargets.find(support::UpperCase(Joined(gLibraryPath, item.header.category.str())));
  if (it == gTargets.end() || !it->second.known) return false;
  return it->second.foreign || it->second.keys.count(item.header.snippetKey) != 0;
}

// Reads the entry's data from the work archive and hands them to a worker
// to unpack.
AheadEntry ReadAheadOf(const archive::DirectoryItem& item) {
  AheadEntry e{&item, AheadSize(item), std::make_shared<UnpackJob>(), nullptr};
  archive::ReadEntryData(*gWork, item, e.job->data);
  // The worker shares the job, so an entry dropped while it is unpacked
  // leaves it nothing dangling.
  // Urgent: the merge needs it within a few items, the packing only when
  // the snippet's archive is written.
  e.task = Pool().Submit([job = e.job] { UnpackOnWorker(*job); }, true);
  return e;
}

// Keeps the entries after the one being merged read and being unpacked, as
// many as the limits allow, but not those whose targets are known to hold
// them already.
void ReadAhead() {
  if (!gWork || !gWork->IsOpen()) return;
  while (gAheadFrom != nullptr && gAhead.size() < kAheadLimit) {
    const archive::DirectoryItem& item = *gAheadFrom;
    const std::int64_t size = AheadSize(item);
    if (size <= kAheadMost && gAheadBytes + size > kAheadBudget) return;
    gAheadFrom = item.next;
    if (size > kAheadMost || SeenPresent(item)) continue;
    gAhead.push_back(ReadAheadOf(item));
    gAheadBytes += size;
  }
}

// The item's entry as read ahead, or none; the merge has come to the item.
AheadEntry TakeAhead(const archive::DirectoryItem& item, std::string_view libraryPath) {
  if (&item != gNextItem || libraryPath != gLibraryPath) {
    // Not the entry expected: what was read ahead is of no use.
    DropAhead();
    gLibraryPath = std::string(libraryPath);
    gAheadFrom = item.next;
  } else if (gAheadFrom == &item) {
    gAheadFrom = item.next;
  }
  gNextItem = item.next;
  AheadEntry mine;
  if (!gAhead.empty() && gAhead.front().item == &item) {
    mine = std::move(gAhead.front());
    gAhead.pop_front();
    gAheadBytes -= mine.size;
  }
  return mine;
}

}  // namespace

archive::ArchiveStatus ExtractToTextBuffer(archive::Archive& work, const archive::DirectoryItem& item) {
  std::uint16_t writePos = 1;
  const archive::ArchiveStatus extracted = archive::ExtractEntry(work, item, "", TextBufferSink(writePos));
  if (!extracted.ok()) return extracted;
  EndTextBuffer(writePos);
  return extracted;
}


namespace {

// Writes the bytes at the spool's end.
archive::ArchiveStatus SpoolBytes(const std::string& bytes) {
  platform::Dos& dos = platform::TheDos();
  std::int64_t at = 0;
  if (platform::DosError e = dos.Seek(gSpool, gSpoolEnd, platform::SeekFrom::Start, at)) {
    return archive::ArchiveStatus(e);
  }
  if (bytes.empty()) return archive::ArchiveStatus();
  return archive::WriteAll(dos, gSpool, bytes.data(), static_cast<std::uint32_t>(bytes.size()));
}

// Writes the buffer's snippet to the spool, hands it to a worker thread to
// pack and puts it in line for the target; the target is rewritten with the
// snippets in line when it has batchLimit of them (and later, see
// MergeWorkEntry and FinishMerge).
archive::ArchiveStatus AddSnippet(std::string_view targetPath, screen::TextBuffer& buffer) {
  RefreshTime();
  TargetState& target = TargetOf(targetPath);
  if (!target.known) {
    if (const archive::ArchiveStatus looked = LookAt(targetPath, target); !looked.ok()) return looked;
  }
  if (target.foreign) return archive::ArchiveStatus();
  platform::Dos& dos = platform::TheDos();
  if (gSpool == platform::kNoHandle) {
    if (platform::DosError e = dos.Create(Joined(gMerge.memberDirectory, kSpoolFile), gSpool)) {
      gSpool = platform::kNoHandle;
      return archive::ArchiveStatus(e);
    }
    gSpoolEnd = 0;
  }
  // The member's bytes are the buffer's text as saving it would write it.
  auto job = std::make_shared<PackJob>();
  job->bytes.assign(reinterpret_cast<const char*>(buffer.text), buffer.textLength);
  buffer.modified = false;
  PendingSnippet p{gMerge.workItem, {}, gNextTicket++};
  p.data.spool = gSpool;
  p.data.dataPosition = gSpoolEnd;
  p.data.packedSize = p.data.unpackedSize = static_cast<std::int32_t>(job->bytes.size());
  p.data.stored = true;
  // Bytes cut short by a full disk would go in as a damaged snippet under
  // the key of the whole one, and the next run would take it as present:
  // the run stops before this snippet.
  if (const archive::ArchiveStatus spooled = SpoolBytes(job->bytes); !spooled.ok()) return spooled;
  gSpoolEnd += p.data.packedSize;
  target.keys.insert(p.item->header.snippetKey);
  std::string upper = support::UpperCase(targetPath);
  if (target.pending.empty()) {
    gPendingOrder.push_back(upper);
    target.pendingPath = std::string(targetPath);
  }
  target.pending.push_back(p);
  // The worker shares the job, so a snippet let go while it is packed
  // leaves it nothing dangling.
  const std::size_t size = job->bytes.size();  // the worker empties them
  support::WorkerPool::TaskRef task = Pool().Submit([job] { PackOnWorker(*job); });
  gPackingBytes += size;
  gPacking.push_back({std::move(upper), target.pending.size() - 1, p.ticket, std::move(job), std::move(task), size});
  if (const archive::ArchiveStatus landed = LandReady(); !landed.ok()) return landed;
  if (target.pending.size() >= std::max<std::size_t>(gMerge.batchLimit, 1)) {
    if (const archive::ArchiveStatus written = WritePending(std::string(targetPath), target); !written.ok()) {
      return written;
    }
  }
  RefreshTime();
  return archive::ArchiveStatus();
}

// Writes the targets left whose turn has come: all of them when every is
// true (the end of the merge), the ones left kLeftLag entries ago
// otherwise. A failure is returned at once, the rest left; quiet, the
// archive it struck is put in order at once and the rest are written.
archive::ArchiveStatus WriteLeftArchives(bool every = false, bool quiet = false) {
  while (!gLeft.empty() && (every || gLeft.front().leftAt + kLeftLag <= gEntriesPassed)) {
    const std::string upper = std::move(gLeft.front().upper);
    gLeft.pop_front();
    const auto it = gTargets.find(upper);
    if (it == gTargets.end() || it->second.pending.empty()) continue;
    const archive::ArchiveStatus written = WritePending(it->second.pendingPath, it->second, quiet);
    if (written.ok()) continue;
    if (!quiet) return written;
    SettleHeldArchive();
  }
  return archive::ArchiveStatus();
}

}  // namespace

void BeginMerge(const archive::ArchiveDirectory& work, std::string_view libraryPath) {
  // What an earlier merge learnt of the library may no longer hold.
  gTargets.clear();
  gJoined.clear();
  gPacking.clear();
  gPackingBytes = 0;
  gLeft.clear();
  gEntriesPassed = 0;
  gCutTicket = kNoCut;
  for (const archive::DirectoryItem* item = work.first; item != nullptr; item = item->next) {
    TargetOf(Joined(libraryPath, item->header.category.str())).lastItem = item;
  }
  DropAhead();
  gLibraryPath = std::string(libraryPath);
  gAheadFrom = gNextItem = work.first;
}

archive::ArchiveStatus MergeWorkEntry(const archive::DirectoryItem& item, std::string_view libraryPath,
                                      std::string_view workArchive) {
  gMerge.workItem = &item;
  AheadEntry mine = TakeAhead(item, libraryPath);
  const std::string category = item.header.category.str();
  const std::string targetPath = Joined(libraryPath, category);
  bool present = false;
  if (const archive::ArchiveStatus tested = SnippetPresent(support::UpperCase(targetPath), present); !tested.ok()) {
    return tested;
  }
  if (present) {
    ++gMerge.tally.present;
    if (mine.task) gPool->Withdraw(mine.task);
    ReadAhead();
  } else {
    if (!gWork || gWork->name != support::Cut(workArchive, support::kMaxPath) || !gWork->IsOpen()) {
      // What was read ahead came from the archive being replaced.
      if (gWork) {
        DropAhead();
        gAheadFrom = gNextItem = item.next;
        mine = {};
      }
      gWork = std::make_unique<archive::Archive>(platform::TheDos());
      // A work archive that cannot be opened fails the extraction, which
      // reports it.
      (void)archive::OpenArchive(*gWork, workArchive);
    }
    if (!mine.job && AheadSize(item) <= kAheadMost) mine = ReadAheadOf(item);
    ReadAhead();
    if (mine.job) {
      // Not helping: a packing job taken up meanwhile would hold the merge
      // for longer than the unpacking it waits for.
      gPool->Wait(mine.task);
      if (const archive::ArchiveStatus taken = TakeUnpacked(*mine.job); !taken.ok()) return taken;
    } else if (const archive::ArchiveStatus extracted = ExtractToTextBuffer(*gWork, item); !extracted.ok()) {
      return extracted;
    }
    if (const archive::ArchiveStatus added = AddSnippet(targetPath, *gMerge.textBuffer); !added.ok()) return added;
  }
  TargetState& target = TargetOf(targetPath);
  ++gEntriesPassed;
  if (target.lastItem == &item && !target.pending.empty()) {
    gLeft.push_back({support::UpperCase(targetPath), gEntriesPassed});
  }
  return WriteLeftArchives();
}

archive::ArchiveStatus FinishMerge() {
  DropAhead();
  gWork.reset();
  StopWorkers();
  // The targets left go first, in the order they were left, as they would
  // have had the merge gone on; then the rest, after Esc, in the order of
  // their first snippet.
  if (const archive::ArchiveStatus left = WriteLeftArchives(true); !left.ok()) return left;
  while (!gPendingOrder.empty()) {
    const std::string upper = gPendingOrder.front();
    if (const archive::ArchiveStatus written = WritePending(PathOfPending(upper), gTargets[upper]); !written.ok()) {
      return written;
    }
  }
  if (const archive::ArchiveStatus finished = FinishAllCommitting(false); !finished.ok()) return finished;
  CloseSpool();
  return archive::ArchiveStatus();
}

void WritePendingQuietly() {
  DropAhead();
  gWork.reset();
  // The screen is gone by now.
  gMerge.refreshTime = nullptr;
  StopWorkers();
  // The archives committing come first in the order, then those left, as
  // at the end of the merge.
  (void)FinishAllCommitting(true);
  (void)WriteLeftArchives(true, true);
  while (!gPendingOrder.empty()) {
    const std::string upper = gPendingOrder.front();
    if (!WritePending(PathOfPending(upper), gTargets[upper], true).ok()) SettleHeldArchive();
  }
  (void)FinishAllCommitting(true);
  CloseSpool();
}

void DropPendingSnippets() {
  DropAhead(false);
  gWork.reset();
  // A run-time failure ends the program from where it struck: the workers
  // are joined unless that could wait on the pool's lock, held by the
  // failing thread; then they are let go, and their pool is never freed,
  // as they may still look at it.
  if (gPool && gPool->Abandon()) gPool.reset();
  if (gPool) (void)gPool.release();
  CloseSpool();
  gPendingOrder.clear();
  gLeft.clear();
  for (auto& [path, target] : gTargets) target.pending.clear();
  // An archive committing is not finished: its rewrite is dropped as a kill
  // would leave it, and the archive put back as it was, as the next run
  // would put it.
  for (CommittingArchive& c : gCommitting) PutInOrder({c.path, c.title, c.archive.get()});
  gCommitting.clear();
}

}  // namespace velm::update

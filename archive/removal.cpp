#include "archive/removal.h"

#include <string>

#include "archive/archive_access.h"
#include "archive/directory.h"
#include "archive/rewrite.h"

namespace velm::archive {

namespace {

// The entries a removal walked: those it left out and those it kept.
struct RemovalTally {
  std::uint32_t removed = 0;
  std::uint32_t kept = 0;
};

// beforeCommit, when given, sees the rewrite once every entry is walked,
// before its commit starts.
ArchiveStatus Remove(Archive& a, const NameList& masks, RemovalTally& tally,
                     const std::function<void(Archive&, const RemovalTally&)>& beforeCommit = {}) {
  tally = RemovalTally{};
  ArchiveDirectory removal(kArchiveOrder);
  if (const ArchiveStatus collected = CollectEntries(a, removal, &masks);
      !collected.ok() && collected != kStatusNoEntries) {
    CloseArchive(a);
    return collected;
  }
  if (ArchiveStatus begun = BeginRewrite(a); !begun.ok()) return begun;
  // The entries that stay are copied as runs of whole entries, each run
  // ending where an entry is left out.
  a.walkPos = a.firstHeaderPos;
  HeaderReadAhead reader(a.dos, a.rewrite.oldFile);
  const DirectoryItem* p = removal.first;
  std::int64_t runStart = a.walkPos;
  for (;;) {
    const std::int32_t headerPos = a.walkPos;
    EntryHeader header;
    const HeaderRead r = ReadNextHeader(reader, a.walkPos, header);
    if (r.step == WalkStep::kEnd) {
      if (ArchiveStatus copied = CopyRange(a, runStart, headerPos - runStart); !copied.ok()) {
        return AbortRewrite(a, copied);
      }
      if (beforeCommit) beforeCommit(a, tally);
      return CommitRewrite(a);
    }
    if (r.step == WalkStep::kFailed) return AbortRewrite(a, ArchiveStatus(r.status, a.rewrite.archiveName));
    if (p != nullptr && header.memberName.str() == p->header.memberName.str()) {
      p = p->next;
      ++tally.removed;
      if (ArchiveStatus copied = CopyRange(a, runStart, headerPos - runStart); !copied.ok()) {
        return AbortRewrite(a, copied);
      }
      runStart = a.walkPos;
    } else {
      ++tally.kept;
    }
  }
}

}  // namespace

ArchiveStatus RemoveEntries(Archive& a, const NameList& masks) {
  RemovalTally tally;
  return Remove(a, masks, tally);
}

ArchiveStatus RemoveAndRetrail(Archive& a, const NameList& masks, TrailerCount count, RemovalOutcome& out,
                               const std::function<void(const ArchiveTrailer&)>& beforeRewrite) {
  out = RemovalOutcome{};
  // A missing or damaged trailer is written anew, counted.
  const bool trailerRead = ReadTrailer(a, out.trailer).ok();
  const bool recount = count == TrailerCount::kRecount || !trailerRead || out.trailer.entryCount == 0;
  if (beforeRewrite) beforeRewrite(out.trailer);
  // The trailer goes to the disk with the entries that stay, not once the
  // archive is in place: a power loss there would leave it untitled. A
  // count that cannot be lowered by what went (0, or less than that) is
  // recounted rather than wrapped. An archive left without entries ends at
  // the end byte, as its erasure below and the next run's tidying expect.
  ArchiveTrailer committed = out.trailer;
  const auto withTrailer = [&](Archive& rewriting, const RemovalTally& walked) {
    if (walked.kept == 0) return;
    const bool lowered = !recount && committed.entryCount > walked.removed;
    committed.entryCount = static_cast<std::uint16_t>(lowered ? committed.entryCount - walked.removed : walked.kept);
    committed.marker.Set(kTrailerMarker);
    SetCommitTrailer(rewriting, committed);
  };
  RemovalTally tally;
  ArchiveStatus status = Remove(a, masks, tally, withTrailer);
  CloseArchive(a);
  // A removal that failed left the archive as it was: then neither its
  // trailer nor its file may change.
  if (!status.ok()) return status;
  out.rewritten = true;
  out.removed = tally.removed;
  if (tally.kept == 0) {
    // An archive without entries is no archive: it goes, as the update run
    // has it. One that will not go holds no entry and is taken for what it
    // is by the next open, so its removal stands.
    out.erased = true;
    out.erase = ArchiveStatus(a.dos.Delete(a.name), a.name);
    return status;
  }
  out.trailer = committed;
  return status;
}

}  // namespace velm::archive

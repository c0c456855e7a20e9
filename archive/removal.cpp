#include "archive/removal.h"

#include "archive/archive_access.h"
#include "archive/directory.h"
#include "archive/rewrite.h"

namespace velm::archive {

ArchiveStatus RemoveEntries(Archive& a, const NameList& masks, const ArchiveTrailer* trailer) {
  a.status = kStatusOk;
  ArchiveDirectory removal(kArchiveOrder);
  const ArchiveStatus collected = CollectEntries(a, removal, &masks);
  if (collected == kStatusNoEntries) {
    a.status = kStatusOk;
  } else if (!collected.ok()) {
    CloseArchive(a);
    return collected;
  }
  if (!BeginRewrite(a).ok()) return a.Status();
  if (trailer != nullptr) SetCommitTrailer(a, *trailer);
  // The entries that stay are copied as runs of whole entries, each run
  // ending where an entry is left out.
  a.walkPos = a.firstHeaderPos;
  HeaderReadAhead reader(a.dos, a.rewrite.oldFile);
  const DirectoryItem* p = removal.first;
  std::int64_t runStart = a.walkPos;
  bool reachedEnd = false;
  while (a.status == 0) {
    const std::int32_t headerPos = a.walkPos;
    EntryHeader header;
    const HeaderRead r = ReadNextHeader(reader, a.walkPos, header);
    if (r.step == WalkStep::kEnd) {
      reachedEnd = true;
      (void)CopyRange(a, runStart, headerPos - runStart);
      break;
    }
    if (r.step == WalkStep::kFailed) {
      a.status = r.status;
      break;
    }
    if (p != nullptr && header.memberName.str() == p->header.memberName.str()) {
      p = p->next;
      (void)CopyRange(a, runStart, headerPos - runStart);
      runStart = a.walkPos;
    }
  }
  if (reachedEnd && a.status == 0) return CommitRewrite(a);
  return AbortRewrite(a);
}

}  // namespace velm::archive

#include "archive/removal.h"

#include "archive/archive_access.h"
#include "archive/archive_state.h"
#include "archive/directory.h"
#include "archive/rewrite.h"

namespace velm {

void RemoveEntries(const NameList& masks) {
  ArcStatus = kStatusOk;
  ArchiveDirectory removal(kArchiveOrder);
  CollectEntries(removal, &masks);
  if (ArcStatus == kStatusNoEntries) {
    ArcStatus = kStatusOk;
  } else if (ArcStatus != 0) {
    CloseArchive();
    return;
  }
  BeginRewrite();
  if (ArcStatus != 0) return;
  // The entries that stay are copied as runs of whole entries, each run
  // ending where an entry is left out.
  CurrentArchive.walkPos = CurrentArchive.firstHeaderPos;
  HeaderReadAhead reader(Rewrite.oldFile);
  const DirectoryItem* p = removal.first;
  std::int64_t runStart = CurrentArchive.walkPos;
  bool reachedEnd = false;
  while (ArcStatus == 0) {
    const std::int32_t headerPos = CurrentArchive.walkPos;
    EntryHeader header;
    const HeaderRead r = ReadNextHeader(reader, CurrentArchive.walkPos, header);
    if (r.step == WalkStep::kEnd) {
      reachedEnd = true;
      CopyRange(runStart, headerPos - runStart);
      break;
    }
    if (r.step == WalkStep::kFailed) {
      ArcStatus = r.status;
      break;
    }
    if (p != nullptr && header.memberName.str() == p->header.memberName.str()) {
      p = p->next;
      CopyRange(runStart, headerPos - runStart);
      runStart = CurrentArchive.walkPos;
    }
  }
  if (reachedEnd && ArcStatus == 0) {
    CommitRewrite();
  } else {
    AbortRewrite();
  }
}

}  // namespace velm

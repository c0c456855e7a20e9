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
  CurrentArchive.walkPos = CurrentArchive.firstHeaderPos;
  std::int64_t at = 0;
  if (platform::DosError e = platform::TheDos().Seek(Rewrite.oldFile, CurrentArchive.walkPos,
                                                     platform::SeekFrom::Start, at)) {
    ArcStatus = e;
    AbortRewrite();
    return;
  }
  const DirectoryItem* p = removal.first;
  bool reachedEnd = false;
  while (ArcStatus == 0) {
    const std::int32_t headerPos = CurrentArchive.walkPos;
    EntryHeader header;
    const HeaderRead r = ReadNextHeader(Rewrite.oldFile, CurrentArchive.walkPos, header);
    if (r.step == WalkStep::kEnd) {
      reachedEnd = true;
      break;
    }
    if (r.step == WalkStep::kFailed) {
      ArcStatus = r.status;
      break;
    }
    if (p != nullptr && header.memberName.str() == p->header.memberName.str()) {
      p = p->next;
      continue;
    }
    CurrentArchive.walkPos = headerPos;
    CopyEntry();
  }
  if (reachedEnd && ArcStatus == 0) {
    CommitRewrite();
  } else {
    AbortRewrite();
  }
}

}  // namespace velm

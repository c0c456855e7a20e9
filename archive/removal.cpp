#include "archive/removal.h"

#include "archive/archive_access.h"
#include "archive/directory.h"
#include "archive/rewrite.h"

namespace velm::archive {

ArchiveStatus RemoveEntries(Archive& a, const NameList& masks) {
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
      return CommitRewrite(a);
    }
    if (r.step == WalkStep::kFailed) return AbortRewrite(a, ArchiveStatus(r.status, a.rewrite.archiveName));
    if (p != nullptr && header.memberName.str() == p->header.memberName.str()) {
      p = p->next;
      if (ArchiveStatus copied = CopyRange(a, runStart, headerPos - runStart); !copied.ok()) {
        return AbortRewrite(a, copied);
      }
      runStart = a.walkPos;
    }
  }
}

}  // namespace velm::archive

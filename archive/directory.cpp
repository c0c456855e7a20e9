/*
 * Builds an in-memory directory of an archive: a doubly linked list with one item per accepted
 * entry header, kept in archive order or sorted while it is filled. ReadDirectory empties the
 * list, opens the archive and lets CollectEntries walk the headers, and Place links the items in.
 * The directory owns its items, so removing, clearing or disposing deletes them and pointers to
 * them become invalid.
 */
#include "archive/directory.h"

#include <new>

#include "archive/archive_access.h"
#include "platform/memory.h"

namespace velm::archive {
namespace {

// The next pointer is read before the delete. The sort order and filter stay, so the directory can
// be filled again.
void ReleaseItems(ArchiveDirectory& d) {
  DirectoryItem* item = d.first;
  while (item) {
    DirectoryItem* next = item->next;
    delete item;
    item = next;
  }
  d.first = d.last = nullptr;
  d.count = 0;
}

// Whether a sorts before b under the order (1 author, 2 subject, 3 date).
bool KeyLess(std::uint8_t order, const EntryHeader& a, const EntryHeader& b) {
  switch (order) {
    case kByAuthor: return a.author.str() < b.author.str();
    case kBySubject: return a.subject.str() < b.subject.str();
    default: return a.fileDate < b.fileDate;
  }
}

// Needs an item already in the list as `at`; d.last never changes here, because the new item
// always has a successor.
void LinkBefore(ArchiveDirectory& d, DirectoryItem* at, DirectoryItem* item) {
  item->next = at;
  item->previous = at->previous;
  if (at->previous) at->previous->next = item; else d.first = item;
  at->previous = item;
}

void Append(ArchiveDirectory& d, DirectoryItem* item) {
  item->previous = d.last;
  item->next = nullptr;
  if (d.last) d.last->next = item; else d.first = item;
  d.last = item;
}

// Goes before the first item whose key is not less, so a later entry with
// an equal key comes before the earlier one.
void Place(ArchiveDirectory& d, DirectoryItem* item) {
  ++d.count;
  // An item whose key is greater than the last one's goes straight to the end, so entries already
  // in order cost no search.
  if (d.sortOrder == kArchiveOrder || d.last == nullptr ||
      KeyLess(d.sortOrder, d.last->header, item->header)) {
    Append(d, item);
    return;
  }
  // The scan needs no null test: the check above showed that the last item's key is not less, so
  // it stops there at the latest.
  DirectoryItem* at = d.first;
  while (KeyLess(d.sortOrder, at->header, item->header)) at = at->next;
  LinkBefore(d, at, item);
}

}  // namespace

ArchiveDirectory::~ArchiveDirectory() { ReleaseItems(*this); }

DirectoryItem* NewDirectoryItem(const EntryHeader& header, std::int32_t dataPosition) {
  DirectoryItem* item = nullptr;
  // Returns null both when the free block is too small and when the allocation fails. Until it is
  // linked, the item belongs to the caller.
  if (platform::LargestFreeBlock() >= sizeof(DirectoryItem)) item = new (std::nothrow) DirectoryItem;
  if (item != nullptr) {
    item->header = header;
    item->dataPosition = dataPosition;
  }
  return item;
}

// Adds to whatever the list already holds. On a failure the items gathered so far stay in it, and
// kStatusNoEntries is reported only if the list is empty at the end.
ArchiveStatus CollectEntries(Archive& a, ArchiveDirectory& items, const NameList* filter) {
  a.walkPos = a.firstHeaderPos;
  HeaderReadAhead reader(a.dos, a.file);
  for (;;) {
    EntryHeader header;
    const HeaderRead r = ReadNextHeader(reader, a.walkPos, header);
    if (r.step == WalkStep::kEnd) break;
    if (r.step == WalkStep::kFailed) return a.Failure(r.status);
    if (filter != nullptr && !MatchesAny(header.memberName.str(), *filter)) continue;
    DirectoryItem* item = NewDirectoryItem(header, r.dataPosition);
    if (item == nullptr) return a.Failure(kStatusOutOfMemory);
    item->tagged = true;
    Place(items, item);
  }
  return items.first == nullptr ? a.Failure(kStatusNoEntries) : ArchiveStatus();
}

ArchiveStatus ReadDirectory(Archive& a, std::string_view name, ArchiveDirectory& directory) {
  // Emptied before the open, so a failed open leaves no items of an earlier archive behind.
  ReleaseItems(directory);
  if (ArchiveStatus opened = OpenArchive(a, name); !opened.ok()) return opened;
  ArchiveStatus s = CollectEntries(a, directory, directory.filter);
  // CollectEntries tags what it gathers, but a directory starts untagged; this also covers the
  // partial list of a failed walk.
  for (DirectoryItem* item = directory.first; item; item = item->next) item->tagged = false;
  return s;
}

void ReleaseDirectoryItems(ArchiveDirectory& directory) { ReleaseItems(directory); }

void ClearDirectory(Archive& a, ArchiveDirectory& directory) {
  CloseArchive(a);
  ReleaseItems(directory);
}

void RemoveDirectoryItem(ArchiveDirectory& d, DirectoryItem* item) {
  // The item is searched for by address first, so a pointer that is not in this list is neither
  // unlinked nor deleted.
  DirectoryItem* found = d.first;
  while (found && found != item) found = found->next;
  if (found == nullptr) return;
  // Removing the sole item takes both else branches and leaves first and last null.
  if (found->previous) found->previous->next = found->next; else d.first = found->next;
  if (found->next) found->next->previous = found->previous; else d.last = found->previous;
  --d.count;
  delete found;
}

ArchiveDirectory* NewArchiveDirectory(std::uint8_t sortOrder) {
  ArchiveDirectory* d = nullptr;
  if (platform::LargestFreeBlock() >= sizeof(ArchiveDirectory)) d = new (std::nothrow) ArchiveDirectory(sortOrder);
  return d;
}

// Takes the pointer by reference and nulls it, so a second call on the same variable does nothing.
void DisposeDirectory(ArchiveDirectory*& directory) {
  if (directory == nullptr) return;
  ReleaseItems(*directory);
  delete directory;
  directory = nullptr;
}

}  // namespace velm::archive

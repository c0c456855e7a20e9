// In-memory directories of an archive's entries.
#pragma once

#include <cstdint>
#include <string_view>

#include "archive/archive.h"
#include "archive/entry_layout.h"
#include "archive/name_list.h"

namespace velm::archive {

struct DirectoryItem {
  DirectoryItem* next = nullptr;
  DirectoryItem* previous = nullptr;
  EntryHeader header;
  std::int32_t dataPosition = 0;
  bool tagged = false;  // true only while the directory is being read
};

enum SortOrder : std::uint8_t {
  kArchiveOrder = 0,
  kByAuthor = 1,
  kBySubject = 2,
  kByDate = 3,
};

// Owns its items (they are released with it); the filter is borrowed.
struct ArchiveDirectory {
  DirectoryItem* first = nullptr;
  DirectoryItem* last = nullptr;
  std::uint16_t count = 0;
  const NameList* filter = nullptr;  // nullptr or an empty list: every entry
  std::uint8_t sortOrder = kArchiveOrder;

  explicit ArchiveDirectory(std::uint8_t order = kArchiveOrder) : sortOrder(order) {}
  ~ArchiveDirectory();
  ArchiveDirectory(const ArchiveDirectory&) = delete;
  ArchiveDirectory& operator=(const ArchiveDirectory&) = delete;
};

// A new item holding a copy of the header, or nullptr when memory is short.
// No disk.
DirectoryItem* NewDirectoryItem(const EntryHeader& header, std::int32_t dataPosition);

// Walks the open archive from its first header (reading the disk) and adds
// every entry whose member name matches the filter, placed by the
// directory's sort order (among equal keys the later entry comes first).
// 19906 when the walk ends without error and the directory is empty. The
// items read before a failure stay.
ArchiveStatus CollectEntries(Archive& archive, ArchiveDirectory& items, const NameList* filter);
// Opens the archive and reads its entries into the directory (reading the
// disk), which must have been cleared; the archive stays open for
// extraction.
ArchiveStatus ReadDirectory(Archive& archive, std::string_view name, ArchiveDirectory& directory);
// Closes the archive and releases every item.
void ClearDirectory(Archive& archive, ArchiveDirectory& directory);
// Releases every item. No disk.
void ReleaseDirectoryItems(ArchiveDirectory& directory);
// Unlinks and releases one item; an item not in the directory is ignored.
// No disk.
void RemoveDirectoryItem(ArchiveDirectory& directory, DirectoryItem* item);

// A new empty directory without filter; nullptr when memory runs out (the
// caller's status 8). No disk.
ArchiveDirectory* NewArchiveDirectory(std::uint8_t sortOrder);
// Releases every item, then the directory itself. No disk.
void DisposeDirectory(ArchiveDirectory*& directory);

}  // namespace velm::archive

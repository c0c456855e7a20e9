// The header walk and the directory read over any bytes. Oracles: the
// plain walk and the read-ahead walk agree step by step; a directory read
// in any sort order is a well-linked list in that order; a trailer written
// after a complete walk reads back as written.
#include <cstddef>
#include <cstdint>
#include <string>

#include "archive/archive_access.h"
#include "archive/archive.h"
#include "archive/directory.h"
#include "archive/entry_layout.h"
#include "fuzz/fuzz_drive.h"

namespace {

using namespace velm;

bool InOrder(const DirectoryItem& a, const DirectoryItem& b, std::uint8_t order) {
  switch (order) {
    case kByAuthor: return a.header.author.str() <= b.header.author.str();
    case kBySubject: return a.header.subject.str() <= b.header.subject.str();
    case kByDate: return a.header.fileDate <= b.header.fileDate;
    default: return true;
  }
}

void CompareWalks(platform::Handle h, std::int32_t first, int& entries, bool& reachedEnd) {
  std::int32_t plainPos = first, aheadPos = first;
  HeaderReadAhead ahead(platform::TheDos(), h);
  entries = 0;
  reachedEnd = false;
  for (;;) {
    EntryHeader a, b;
    const HeaderRead ra = ReadNextHeader(platform::TheDos(), h, plainPos, a);
    const HeaderRead rb = ReadNextHeader(ahead, aheadPos, b);
    FUZZ_CHECK(ra.step == rb.step);
    FUZZ_CHECK(plainPos == aheadPos);
    if (ra.step != WalkStep::kEntry) {
      FUZZ_CHECK(ra.status == rb.status);
      reachedEnd = ra.step == WalkStep::kEnd;
      return;
    }
    FUZZ_CHECK(ra.dataPosition == rb.dataPosition);
    FUZZ_CHECK(a == b);
    FUZZ_CHECK(a.headerSize == kHdrFixedSize + a.memberName.length);
    FUZZ_CHECK(a.packedSize >= 0 && a.unpackedSize >= 0);
    ++entries;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::FuzzDrive& drive = fuzz::FuzzDrive::Get();
  drive.Put("ARCHIVE.VLM", data, size);
  const platform::Handle h = drive.Handle("ARCHIVE.VLM");
  std::int32_t first = 0;
  if (FindFirstHeader(platform::TheDos(), h, first) != 0) return 0;
  FUZZ_CHECK(first >= 0 && first <= 2040);
  int entries = 0;
  bool reachedEnd = false;
  CompareWalks(h, first, entries, reachedEnd);

  // The directory read of the archive, in the order the input's
  // size picks.
  fuzz::AdoptedArchive adopted(h, "C:\\ARCHIVE.VLM", first);
  Archive& archive = adopted.archive;
  const std::uint8_t order = static_cast<std::uint8_t>(size % 4);
  ArchiveDirectory dir(order);
  const ArchiveStatus collected = CollectEntries(archive, dir, nullptr);
  int linked = 0;
  for (const DirectoryItem* item = dir.first; item != nullptr; item = item->next) {
    ++linked;
    FUZZ_CHECK(item->next == nullptr ? dir.last == item : item->next->previous == item);
    if (item->next != nullptr) FUZZ_CHECK(InOrder(*item, *item->next, order));
  }
  FUZZ_CHECK(linked == dir.count);
  FUZZ_CHECK(linked == entries);
  if (reachedEnd) FUZZ_CHECK(collected == (entries == 0 ? kStatusNoEntries : kStatusOk));
  // Every other item goes again.
  bool drop = false;
  for (DirectoryItem* item = dir.first; item != nullptr;) {
    DirectoryItem* next = item->next;
    if ((drop = !drop)) RemoveDirectoryItem(dir, item);
    item = next;
  }
  FUZZ_CHECK(dir.count == linked / 2);

  archive.status = kStatusOk;
  ArchiveTrailer trailer;
  (void)ReadTrailer(archive, trailer);
  archive.status = kStatusOk;
  std::int32_t end = 0;
  if (FindArchiveEnd(archive, end).ok()) {
    FUZZ_CHECK(WriteTrailer(archive, trailer, 0).ok());
    FUZZ_CHECK(trailer.entryCount == static_cast<std::uint16_t>(entries));
    ArchiveTrailer back;
    FUZZ_CHECK(ReadTrailer(archive, back).ok());
    FUZZ_CHECK(back == trailer);
  }
  ReleaseDirectoryItems(dir);
  return 0;
}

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

// Judges one neighbouring pair, so checking each item against its successor proves the whole list.
// Equal keys pass because the comparison is less-or-equal; an order outside the three keyed cases
// demands nothing.
bool InOrder(const archive::DirectoryItem& a, const archive::DirectoryItem& b, std::uint8_t order) {
  switch (order) {
    case archive::kByAuthor: return a.header.author.str() <= b.header.author.str();
    case archive::kBySubject: return a.header.subject.str() <= b.header.subject.str();
    case archive::kByDate: return a.header.fileDate <= b.header.fileDate;
    default: return true;
  }
}

// Runs both readers in lockstep, each moving its own position, so a difference shows at the step
// where it arises. The walk stops at the first step that is not an entry; entries then holds the
// number of headers that passed the checks.
void CompareWalks(platform::Handle h, std::int32_t first, int& entries, bool& reachedEnd) {
  std::int32_t plainPos = first, aheadPos = first;
  archive::HeaderReadAhead ahead(platform::TheDos(), h);
  entries = 0;
  reachedEnd = false;
  for (;;) {
    archive::EntryHeader a, b;
    const archive::HeaderRead ra = archive::ReadNextHeader(platform::TheDos(), h, plainPos, a);
    const archive::HeaderRead rb = archive::ReadNextHeader(ahead, aheadPos, b);
    FUZZ_CHECK(ra.step == rb.step);
    FUZZ_CHECK(plainPos == aheadPos);
    if (ra.step != archive::WalkStep::kEntry) {
      FUZZ_CHECK(ra.status == rb.status);
      // A walk that stops for another reason leaves this false, and the caller then does not
      // demand a particular status from CollectEntries.
      reachedEnd = ra.step == archive::WalkStep::kEnd;
      return;
    }
    FUZZ_CHECK(ra.dataPosition == rb.dataPosition);
    FUZZ_CHECK(a == b);
    FUZZ_CHECK(a.headerSize == archive::kHdrFixedSize + a.memberName.length);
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
  if (archive::FindFirstHeader(platform::TheDos(), h, first) != 0) return 0;
  FUZZ_CHECK(first >= 0 && first <= 2040);
  int entries = 0;
  bool reachedEnd = false;
  CompareWalks(h, first, entries, reachedEnd);

  // The directory read of the archive, in the order the input's
  // size picks.
  fuzz::AdoptedArchive adopted(h, "C:\\ARCHIVE.VLM", first);
  archive::Archive& archive = adopted.archive;
  const std::uint8_t order = static_cast<std::uint8_t>(size % 4);
  archive::ArchiveDirectory dir(order);
  const archive::ArchiveStatus collected = archive::CollectEntries(archive, dir, nullptr);
  int linked = 0;
  for (const archive::DirectoryItem* item = dir.first; item != nullptr; item = item->next) {
    ++linked;
    FUZZ_CHECK(item->next == nullptr ? dir.last == item : item->next->previous == item);
    if (item->next != nullptr) FUZZ_CHECK(InOrder(*item, *item->next, order));
  }
  FUZZ_CHECK(linked == dir.count);
  FUZZ_CHECK(linked == entries);
  if (reachedEnd) FUZZ_CHECK(collected == (entries == 0 ? archive::kStatusNoEntries : archive::kStatusOk));
  // Every other item goes again.
  bool drop = false;
  for (archive::DirectoryItem* item = dir.first; item != nullptr;) {
    archive::DirectoryItem* next = item->next;
    if ((drop = !drop)) archive::RemoveDirectoryItem(dir, item);
    item = next;
  }
  FUZZ_CHECK(dir.count == linked / 2);

  // A failed walk stands in the trailer's read; after it, nothing is
  // pending and the trailer is read from the file.
  archive::ArchiveTrailer trailer;
  if (!collected.ok() && collected != archive::kStatusNoEntries) {
    FUZZ_CHECK(archive::ReadTrailer(archive, trailer, collected) == collected);
    FUZZ_CHECK(trailer == archive::DefaultTrailer());
  }
  (void)archive::ReadTrailer(archive, trailer);
  std::int32_t end = 0;
  if (archive::FindArchiveEnd(archive, end).ok()) {
    FUZZ_CHECK(archive::WriteTrailer(archive, trailer, 0).ok());
    FUZZ_CHECK(trailer.entryCount == static_cast<std::uint16_t>(entries));
    archive::ArchiveTrailer back;
    FUZZ_CHECK(archive::ReadTrailer(archive, back).ok());
    FUZZ_CHECK(back == trailer);
  }
  archive::ReleaseDirectoryItems(dir);
  return 0;
}

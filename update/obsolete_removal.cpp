/*
 * Clears withdrawn snippets out of the library, driven by a table of content keys and archive
 * names that is kept for the whole program. RemoveObsolete fills that table, then walks its slots
 * in order and passes each one in use to RemoveByKey, which reads the archive's directory, looks
 * for the key and takes the entry out by its member name. The first failure ends the walk, so
 * later slots are not tried. The directory read goes into the scratch directory of the
 * LibraryChange, which must therefore be free when RemoveByKey is called.
 */
#include "update/obsolete_removal.h"

#include "archive/archive_access.h"
#include "archive/archive.h"
#include "archive/directory.h"
#include "archive/name_list.h"
#include "archive/removal.h"
#include "library/reader_settings.h"
#include "platform/dos.h"
#include "screen/screen_writing.h"
#include "support/paths.h"
#include "support/strings.h"
#include "update/topic_archive.h"

namespace velm::update {

namespace {

std::array<ObsoleteSlot, kObsoleteSlots> gTable;

struct Withdrawn {
  std::uint32_t key;
  const char* archive;
};
constexpr Withdrawn kWithdrawn[] = {
    {0xAFACF224, "CRC.VLM"},      {0x89276D8A, "NETWORK.VLM"},  {0x85719A19, "COMM.VLM"},
    {0xEE2ECC1E, "SORTING.VLM"},  {0x65882E33, "SORTING.VLM"},  {0xEAC4C320, "MISC.VLM"},
    {0x11844F9E, "CMDLINE.VLM"},  {0xDE4433E7, "CMDLINE.VLM"},  {0x11568992, "TEXTFILE.VLM"},
    {0x2A224EA0, "OOP.VLM"},      {0x3CCC6C91, "DATETIME.VLM"}, {0x9F508A88, "DELPHI.VLM"},
    {0xD5C67CD0, "HARDWARE.VLM"}, {0xF42A778A, "SORTING.VLM"},  {0xCB18005D, "MISC.VLM"},
};

}  // namespace

std::array<ObsoleteSlot, kObsoleteSlots>& ObsoleteTable() { return gTable; }

void ClearObsoleteTable() { gTable.fill(ObsoleteSlot{}); }

void SetObsolete(int slot, std::uint32_t key, std::string_view archive) {
  // Slots count from 1: slot 1 is element 0 and slot 20 is element 19, while 0 or 21 is ignored
  // without a word.
  if (slot < 1 || slot > kObsoleteSlots) return;
  gTable[static_cast<std::size_t>(slot - 1)] = {key, support::Cut(archive, support::kMaxPath)};
}

void FillObsoleteTable() {
  int slot = 1;
  // The fifteen entries take slots 1 to 15; slots 16 to 20 keep what they held.
  for (const Withdrawn& w : kWithdrawn) SetObsolete(slot++, w.key, w.archive);
}

archive::ArchiveStatus RemoveObsolete(std::string_view libraryPath, LibraryChange& change) {
  screen::WriteAt(17, 7, library::Slot(3), " ..  Updating/Deleteing Obsolete Items ..");
  FillObsoleteTable();
  for (const ObsoleteSlot& s : gTable) {
    if (support::IsBlank(s.archive)) continue;
    if (archive::ArchiveStatus removed = RemoveByKey(support::JoinPath(libraryPath, s.archive), s.key, change);
        !removed.ok()) {
      return removed;
    }
  }
  return archive::ArchiveStatus();
}

archive::ArchiveStatus RemoveByKey(std::string_view archivePath, std::uint32_t key, LibraryChange& change) {
  TidyInterruptedArchive(archivePath);
  // An archive that does not exist, or a file that is no snippet archive, counts as success: there
  // is nothing to withdraw.
  if (!support::FileExists(archivePath) || !IsSnippetArchive(archivePath)) return archive::ArchiveStatus();
  archive::ArchiveDirectory& dir = *change.scratch;
  archive::Archive target(platform::TheDos());
  if (const archive::ArchiveStatus read = archive::ReadDirectory(target, archivePath, dir); !read.ok()) {
    archive::ClearDirectory(target, dir);
    return read;
  }
  RepairMissingTrailer(target, archivePath);
  archive::ArchiveStatus failure;
  archive::DirectoryItem* item = dir.first;
  while (item != nullptr && item->header.snippetKey != key) item = item->next;
  if (item != nullptr) {
    archive::NameList list;
    if (!archive::AddMask(item->header.memberName.str(), list)) {
      archive::ClearDirectory(target, dir);
      return archive::ArchiveStatus(archive::kStatusOutOfMemory, std::string(archivePath));
    }
    archive::RemovalOutcome removal;
    const archive::ArchiveStatus removed = archive::RemoveAndRetrail(
        target, list, archive::TrailerCount::kLower, removal,
        [&](const archive::ArchiveTrailer& trailer) { change.hand.Take(archivePath, &target, trailer.title.str()); });
    // A withdrawal that did not happen (a full disk) is no success: the run
    // stops with its message, and the next run tries again. The archive
    // object goes with this step; the archive stays in hand by its name.
    failure = removed;
    if (failure.ok()) {
      change.hand.Release();
      ++change.tally.withdrawn;
      change.tally.touched.insert(support::UpperCase(archivePath));
    } else {
      // The archive object is a local of this function, so the hand must not keep a pointer to it
      // after the return.
      change.hand.LoseObject();
    }
    archive::DisposeNameList(list);
  }
  archive::ClearDirectory(target, dir);
  return failure;
}

}  // namespace velm::update

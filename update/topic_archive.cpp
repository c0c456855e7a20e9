#include "update/topic_archive.h"

#include <array>
#include <cstdint>
#include <string>

#include "archive/archive_access.h"
#include "archive/entry_layout.h"
#include "archive/rewrite.h"
#include "platform/dos.h"
#include "support/paths.h"
#include "support/strings.h"
#include "update/topic_titles.h"

namespace velm::update {

bool IsSnippetArchive(std::string_view path) {
  platform::Dos& dos = platform::TheDos();
  platform::Handle h = platform::kNoHandle;
  if (dos.OpenRead(support::Cut(path, support::kMaxPath), h) != platform::kOk) return false;
  std::array<char, archive::kHeaderSearchSize> head{};
  std::uint32_t got = 0;
  const platform::DosError err = dos.Read(h, head.data(), head.size(), got);
  dos.Close(h);
  return err == platform::kOk && archive::FindFirstHeader(std::string_view(head.data(), got)) == 0;
}

bool HoldsNoEntry(std::string_view path) {
  platform::Dos& dos = platform::TheDos();
  platform::Handle h = platform::kNoHandle;
  if (dos.OpenRead(support::Cut(path, support::kMaxPath), h) != platform::kOk) return false;
  std::int64_t size = -1;
  std::uint8_t first = 0xFF;
  std::uint32_t got = 0;
  if (dos.FileSize(h, size) == platform::kOk && size == 1) dos.Read(h, &first, 1, got);
  dos.Close(h);
  return size == 0 || (size == 1 && got == 1 && first == 0);
}

void TidyInterruptedArchive(std::string_view path) {
  // An archive that cannot be moved back stays under its temporary name,
  // where the next run tries again.
  (void)archive::RecoverArchive(platform::TheDos(), path);
  // Beside an archive in place, NAME.)1( is the old copy of a rewrite that
  // was committed but stopped before it removed that copy; it goes first,
  // or a later open would bring it back in place of an emptied archive.
  if (support::FileExists(path)) {
    const archive::RewriteNames temp = archive::RewriteNamesOf(path);
    if (support::FileExists(temp.oldName)) support::EraseFile(temp.oldName);
    if (support::FileExists(temp.newName)) support::EraseFile(temp.newName);
  }
  // A run stopped between creating an archive and its first insertion, or
  // between removing an archive's last entry and erasing it, leaves a file
  // without entries. Taken for a foreign file it would make every snippet
  // of its topic count as present; it goes, as the run would have had it.
  if (HoldsNoEntry(path)) support::EraseFile(path);
}

void RepairMissingTrailer(archive::Archive& archive, std::string_view path, std::string_view title) {
  archive::ArchiveTrailer trailer;
  if (archive::ReadTrailer(archive, trailer).ok()) return;
  // A rewrite that was interrupted before its trailer was written leaves an
  // archive ending at the end byte; it gets its topic's title and a count of
  // the entries it holds. A trailer that cannot be written is left to the
  // next run.
  trailer = archive::DefaultTrailer();
  trailer.title.Set(support::Cut(title.empty() ? CategoryTitle(path) : std::string(title), 65));
  (void)archive::WriteTrailer(archive, trailer, 0);
}

}  // namespace velm::update

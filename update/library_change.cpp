/*
 * Puts archives caught in mid-change back in order, dropping and closing a live rewrite before the
 * file is tidied by name.
 */
#include "update/library_change.h"

#include "archive/archive_access.h"
#include "archive/rewrite.h"
#include "platform/dos.h"
#include "update/topic_archive.h"

namespace velm::update {

void PutInOrder(const ArchiveInHand& held) {
  if (held.path.empty()) return;
  if (held.archive != nullptr) {
    archive::DropRewrite(*held.archive);
    archive::CloseArchive(*held.archive);
  }
  TidyInterruptedArchive(held.path);
  if (IsSnippetArchive(held.path)) {
    // A fresh object is needed, as held.archive is null or closed by now.
    archive::Archive archive(platform::TheDos());
    if (archive::OpenArchive(archive, held.path).ok()) RepairMissingTrailer(archive, held.path, held.title);
  }
}

void ArchiveHand::Take(std::string_view path, archive::Archive* archive, std::string_view title) {
  held_ = {std::string(path), std::string(title), archive};
}

void ArchiveHand::Settle() {
  // Release empties the hand first, so a second Settle finds empty paths and does nothing.
  PutInOrder(Release());
  PutInOrder(std::exchange(aside_, ArchiveInHand{}));
}

}  // namespace velm::update

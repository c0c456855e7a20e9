// One topic archive of the library, looked at on its own: whether it is a
// snippet archive, and putting it in order after a run that stopped in the
// middle of changing it.
#pragma once

#include <string_view>

#include "archive/archive.h"

namespace velm::update {

// Whether the file is a snippet archive that starts with its first entry:
// the archive layer's header search finds a header at byte 0. A file whose
// entries follow a prefix of other bytes is left to vlm, since its rewrite
// would drop the prefix; a file that cannot be opened or read is none.
bool IsSnippetArchive(std::string_view path);
// An archive file without a single entry: empty, or the end byte alone, as
// a run stopped between creating an archive and its first snippet leaves
// it (TidyInterruptedArchive erases it).
bool HoldsNoEntry(std::string_view path);
// Before an archive is looked at: finishes what a run stopped in the middle
// of an update of it left undone (an archive under its temporary name, an
// archive left without entries).
void TidyInterruptedArchive(std::string_view path);
// With the archive open: gives an archive without a valid trailer one,
// titled title, or by its topic when title is empty.
void RepairMissingTrailer(archive::Archive& archive, std::string_view path, std::string_view title = {});

}  // namespace velm::update

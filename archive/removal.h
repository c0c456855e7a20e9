// Removing entries from an archive by member name.
#pragma once

#include "archive/archive.h"
#include "archive/entry_layout.h"
#include "archive/name_list.h"

namespace velm::archive {

// Rewrites the archive (open, with a valid first header position) without
// the entries whose member name matches the masks; the others are copied
// unchanged in their order. Entries are collected first, so a damaged
// header anywhere ends the removal (9964) before anything is touched. A
// mask list that matches nothing rewrites every entry. Afterwards the
// archive is closed and, on success, ends with the end byte and has no
// trailer, or, given one, with that trailer (committed with the entries,
// SetCommitTrailer). Reads and writes the disk.
ArchiveStatus RemoveEntries(Archive& archive, const NameList& masks, const ArchiveTrailer* trailer = nullptr);

}  // namespace velm::archive

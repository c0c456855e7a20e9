// Removing entries from an archive by member name.
#pragma once

#include <cstdint>
#include <functional>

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
// trailer. Reads and writes the disk.
ArchiveStatus RemoveEntries(Archive& archive, const NameList& masks);

// How the trailer's count follows a removal: counted from the entries left,
// or lowered by the entries removed (a missing trailer, a count of 0 or one
// lower than what went is counted instead).
enum class TrailerCount { kRecount, kLower };

struct RemovalOutcome {
  ArchiveTrailer trailer;    // as written; as read when the archive went
  bool rewritten = false;     // the entries are gone
  std::uint32_t removed = 0;  // entries left out
  bool erased = false;       // no entry was left, and the archive was to go
  ArchiveStatus erase;       // why it did not go; it then holds no entry
};

// RemoveEntries on the open archive (its first header found), with its
// trailer put in order: the trailer read before the removal, its title kept,
// ends the new file with its count and goes to the disk with the entries
// (SetCommitTrailer), and an archive left without entries is erased
// instead. beforeRewrite, when given, sees the trailer read just before the
// archive is moved aside. A removal that fails leaves file and trailer as
// they were. The archive is closed afterwards.
ArchiveStatus RemoveAndRetrail(Archive& archive, const NameList& masks, TrailerCount count, RemovalOutcome& out,
                               const std::function<void(const ArchiveTrailer&)>& beforeRewrite = {});

}  // namespace velm::archive

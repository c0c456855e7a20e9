// Adding disk files to an archive. The archive is rewritten: its entries are
// copied unchanged and the new members are packed in between them in name
// order; a member whose name equals the entry it meets replaces that entry.
// Afterwards the archive is closed and, on success, ends with the end byte
// and has no trailer. Everything here reads and writes the disk, except
// MergeBefore.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "archive/archive.h"
#include "archive/entry_layout.h"
#include "archive/name_list.h"

namespace velm {

// One member to add.
struct NewMember {
  std::string sourcePath;  // the disk file packed (DOS path)
  std::string memberName;  // the name stored, at most 68 characters
  // The entry's fileTime, fileDate, attributes, snippetKey and four texts.
  // Without them the entry gets the file's time stamp and attributes.
  std::optional<EntryHeader> fields;
};

// Adds the members in one rewrite; they are merged among the entries by
// their member names. A member name longer than 68 characters cannot be
// stored and is refused with kStatusNameTooLong; a source file that cannot
// be opened fails with its I/O code. Either way the archive stays as it was.
ArchiveStatus InsertMembers(Archive& archive, const std::vector<NewMember>& members);

// Adds the files matching any of the masks, each stored under its path as
// found (the mask's directory and the file's name).
ArchiveStatus InsertFiles(Archive& archive, const NameList& masks);
// Adds the files matching one name or mask.
ArchiveStatus InsertFile(Archive& archive, std::string_view name);

// Whether a member named f goes before entry e when members and entries are
// merged: by directory, name and extension; equal keys go first.
bool MergeBefore(const NameNode* f, const EntryHeader* e);

}  // namespace velm

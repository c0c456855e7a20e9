// Adding disk files to the current archive. The archive is rewritten: its
// entries are copied unchanged and the new files are packed in between them
// in name order; a file whose member name equals the entry it meets
// replaces that entry. Afterwards the archive is closed and, on success,
// ends with the end byte and has no trailer.
#pragma once

#include <string_view>

#include "archive/archive_state.h"
#include "archive/name_list.h"

namespace velm {

// The hook is called once per packed file after the sizes, time stamp and
// member name are set and before dataCrc, the stored fallback and the
// header sum. It may set fileTime, fileDate, attributes, snippetKey and the
// four texts; it must not change memberName. It stays installed.
void SetHeaderFillHook(HeaderFillHook hook);

// Adds the files matching one name or mask.
void InsertFile(std::string_view name);
// Adds the files matching any of the masks in one pass.
void InsertFiles(const NameList& masks);

// Whether f goes before e when files and entries are merged: by directory,
// name and extension of e's member name; equal keys go first.
bool MergeBefore(const NameNode* f, const EntryHeader* e);

// Packs one disk file into the new file of the rewrite as an entry; the
// header written is left in `header`. A member name longer than 68
// characters cannot be stored and is refused with kStatusNameTooLong.
void PackFileEntry(std::string_view path, EntryHeader& header);
// Fills and writes the header of the entry whose data were just written
// after its reserved place, storing the input unpacked instead when packing
// made it larger.
void WriteEntryHeader(platform::Handle input, std::string_view memberName, EntryHeader& header);

}  // namespace velm

// Opening, creating and closing an archive, its trailer, and the end of its
// entries. Each operation reads or writes the disk through the archive's
// machine, except RewriteNamesOf, which only works on the name.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "archive/archive.h"
#include "archive/entry_layout.h"

namespace velm::archive {

// Opens an existing archive and finds its first header (9965 when it has
// none; the file then stays open but must not be walked). A failure names
// the archive.
ArchiveStatus OpenArchive(Archive& archive, std::string_view name);
// For readers that must not write: opens the file through a handle that
// cannot write and recovers nothing (a rewrite interrupted by a crash is
// left as it stands; it may still be running in another program). The
// first header is not looked for: FindFirstEntry does that. An archive
// that is missing while its NAME.)1( stands fails with 2 and a detail that
// says so (InterruptedRewriteDetail).
ArchiveStatus OpenArchiveReadOnly(Archive& archive, std::string_view name);
// Finds the first header at or after `from` (an archive carried after a
// program image starts there) and starts the walk at it; 9965 when there
// is none.
ArchiveStatus FindFirstEntry(Archive& archive, std::int32_t from);
// Creates a new, empty archive; a name without extension gets ".LZH".
// 9963 when a file of that name exists (it is left untouched).
ArchiveStatus CreateArchive(Archive& archive, std::string_view name);
// Closes the archive file if it is open; the status is not changed.
void CloseArchive(Archive& archive);

// The trailer, or the default one (marker, "UNTITLED", 0) when the file is
// closed, empty or has none; a trailer missing its marker gives 9965.
// `walk` is how the caller's walk of the entries ended: a failed walk
// stands, is returned as it is, and the trailer then holds the defaults.
ArchiveStatus ReadTrailer(Archive& archive, ArchiveTrailer& trailer, const ArchiveStatus& walk = ArchiveStatus());
// Writes the trailer right after the end byte and cuts the file there. A
// count of 0 stores the number of entries the walk counts, any other count
// its low 16 bits. The marker and count are set in the caller's record.
// Nothing is written to a closed or empty archive, nor when the walk fails.
ArchiveStatus WriteTrailer(Archive& archive, ArchiveTrailer& trailer, std::int32_t count);
// Walks the entries from the first header; `end` is the position just
// after the end byte.
ArchiveStatus FindArchiveEnd(Archive& archive, std::int32_t& end);

// The names a rewrite of an archive uses: NAME.)1( for the old archive and
// NAME.)2( for the new one (NAME is the archive's path without extension).
// Works on the name only.
struct RewriteNames {
  std::string oldName;
  std::string newName;
};
RewriteNames RewriteNamesOf(std::string_view archiveName);

// A rewrite interrupted by a crash leaves the archive only under NAME.)1(.
// When the archive's name is missing and NAME.)1( exists, the archive is
// moved back under its name and a stale NAME.)2( is removed. Returns 0, or
// the I/O error, naming NAME.)1(, when the archive could not be moved back. OpenArchive and
// CreateArchive call it first; callers that test for an archive's existence
// before opening it should call it before that test.
ArchiveStatus RecoverArchive(platform::Dos& dos, std::string_view name);
// The detail of a failure met while a rewrite's NAME.)1( holds the archive:
// "an interrupted rewrite left NAME.)1(" with the name's last component.
std::string InterruptedRewriteDetail(std::string_view oldName);

}  // namespace velm::archive

// The rewrite frame shared by insertion and removal. The archive is moved to
// NAME.)1( (the old file, read from) and the rewritten archive is built in
// NAME.)2( (the new file, created exclusively). Commit makes the new file
// durable before it takes the archive's name; abort puts the old file back.
// A crash at any moment leaves the archive under its name or under NAME.)1(,
// from where the next open restores it (RecoverArchive). The temporary
// names follow the archive's spelling on disk: dos.vlm is rewritten through
// dos.)1( and dos.)2(. Every operation here works on the disk.
#pragma once

#include <cstdint>

#include "archive/archive.h"
#include "archive/entry_layout.h"

namespace velm::archive {

// Writes all of n bytes: the I/O error, or 101 for a short write.
ArchiveStatus WriteAll(platform::Dos& dos, platform::Handle h, const void* data, std::uint32_t n);

// Closes the archive and sets up the old and new files and the working
// memory. On failure the archive is back under its name.
ArchiveStatus BeginRewrite(Archive& archive);
// Ends the new file with the end byte, flushes it, gives it the archive's
// name (the spelling the archive has on disk) and removes the old file. A
// failure before the rename aborts the rewrite; a failure to remove the old
// file is reported with the new archive in place.
ArchiveStatus CommitRewrite(Archive& archive);
// CommitRewrite in two halves, so that the caller can build the next
// archive while this one's new file goes to the disk. The start ends the
// new file with the end byte and starts its flush; the rewrite's working
// memory goes, and a failure aborts the rewrite. The finish waits for the
// flush and does the rest of CommitRewrite, with its outcomes. Until the
// finish the archive is in its rewrite, under NAME.)1( and NAME.)2(.
ArchiveStatus StartCommitRewrite(Archive& archive);
ArchiveStatus FinishCommitRewrite(Archive& archive);
// The trailer the new file ends with, after the end byte, when the commit
// starts: flushed with the entries, it takes the archive's name with them,
// so that no moment leaves the archive in place without its title and
// count. Its marker is set here. Without one the new file ends at the end
// byte, and the caller writes the trailer once the archive is in place.
void SetCommitTrailer(Archive& archive, ArchiveTrailer trailer);
// Removes the new file and gives the old file the archive's name back;
// returns the failure that caused the abort.
ArchiveStatus AbortRewrite(Archive& archive, ArchiveStatus cause);
// For an end of the program in the middle of a rewrite: closes its files
// and forgets it, leaving the files where they stand, as a crash would; the
// caller then restores the archive the way the next open does
// (RecoverArchive). It only closes handles and releases memory, so an exit
// procedure may call it after a fault.
void DropRewrite(Archive& archive);
// Copies the entry at the walk position from the old file to the new file
// unchanged (header as stored, then its data in blocks).
ArchiveStatus CopyEntry(Archive& archive);
// Copies length bytes of the old file from position from to the new file in
// blocks: a run of whole entries already walked and checked.
ArchiveStatus CopyRange(Archive& archive, std::int64_t from, std::int64_t length);

}  // namespace velm::archive

// The rewrite frame shared by insertion and removal. The archive is moved to
// NAME.)1( (the old file, read from) and the rewritten archive is built in
// NAME.)2( (the new file, created exclusively). Commit makes the new file
// durable before it takes the archive's name; abort puts the old file back.
// A crash at any moment leaves the archive under its name or under NAME.)1(,
// from where the next open restores it (RecoverArchive).
#pragma once

#include <cstdint>

namespace velm {

// Closes the current archive and sets up the old and new files and the
// working memory. On failure ArcStatus holds the cause and the archive is
// back under its name.
void BeginRewrite();
// Ends the new file with the end byte, flushes it, gives it the archive's
// name (the spelling the archive has on disk) and removes the old file. A
// failure before the rename aborts the rewrite; a failure to remove the old
// file is reported with the new archive in place.
void CommitRewrite();
// Removes the new file and gives the old file the archive's name back;
// ArcStatus keeps the failure that caused the abort.
void AbortRewrite();
// For an end of the program in the middle of a rewrite: closes its files
// and forgets it, leaving the files where they stand, as a crash would; the
// caller then restores the archive the way the next open does
// (RecoverArchive).
void DropRewrite();
// Copies the entry at the current walk position from the old file to the
// new file unchanged (header as stored, then its data in 4096-byte blocks).
void CopyEntry();
// Copies length bytes of the old file from position from to the new file in
// 4096-byte blocks: a run of whole entries already walked and checked.
void CopyRange(std::int64_t from, std::int64_t length);

}  // namespace velm

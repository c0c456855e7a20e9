// Adding disk files to an archive. The archive is rewritten: its entries are
// copied unchanged and the new members are packed in between them in name
// order; a member whose name equals the entry it meets replaces that entry.
// Afterwards the archive is closed and, on success, ends with the end byte
// and has no trailer. Everything here reads and writes the disk, except
// MergeBefore.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "archive/archive.h"
#include "archive/directory.h"
#include "archive/entry_layout.h"
#include "archive/lzhuf_codec.h"
#include "archive/name_list.h"

namespace velm::archive {

// A file packed ahead of the rewrite that adds it (PackAhead): the entry's
// data, packed or stored as the rewrite would have made them, lie in a spool
// file; the header is made when the member is added.
struct PackedData {
  platform::Handle spool = platform::kNoHandle;
  std::int64_t dataPosition = 0;  // in the spool
  std::int32_t packedSize = 0;
  std::int32_t unpackedSize = 0;
  std::uint16_t dataCrc = 0;
  bool stored = false;  // "-vl0-": packing did not make it smaller
  // The file's time stamp and attributes.
  std::uint16_t fileTime = 0;
  std::uint16_t fileDate = 0;
  std::uint8_t attributes = 0;
};

// One member to add.
struct NewMember {
  std::string sourcePath;  // the disk file packed (DOS path)
  std::string memberName;  // the name stored, at most 68 characters
  // The entry's fileTime, fileDate, attributes, snippetKey and four texts.
  // Without them the entry gets the file's time stamp and attributes.
  std::optional<EntryHeader> fields;
  // Set: the data are taken from the spool and sourcePath is not read.
  std::optional<PackedData> packed = std::nullopt;
};

// Packs the file at `at` in the spool, an open file, exactly as a rewrite
// would pack it into the archive; the spool then ends at dataPosition +
// packedSize. `archive` lends its machine and its working memory, which the
// first call takes. On failure nothing useful is in the spool.
ArchiveStatus PackAhead(Archive& archive, std::string_view sourcePath, platform::Handle spool, std::int64_t at,
                        PackedData& packed);

// Packs bytes held in memory exactly as a rewrite packs a file holding
// them: `data` is left with what the entry stores (the bytes themselves when
// packing does not make them smaller), and the result gives sizes, CRC and
// method; the time stamp and the spool are not set. It touches nothing but
// its arguments, so it may run on any thread with an encoder of its own.
PackedData PackBytes(LzhufEncoder& encoder, std::string_view bytes, std::string& data);

// Adds the members in one rewrite; they are merged among the entries by
// their member names. A member name longer than 68 characters cannot be
// stored and is refused with kStatusNameTooLong; a source file that cannot
// be opened fails with its I/O code. Either way the archive stays as it was.
ArchiveStatus InsertMembers(Archive& archive, const std::vector<NewMember>& members);

// What AddMembers asks once the archive is open (or created): the members
// to add. `existing` holds the entries read, and `walk` how their walk
// ended (0, 19906 for none, or the failure that cut it short); `trailer`
// is the one read (the default one when it is missing) and is written after
// the insertion with its entryCount (0: the entries counted). A status
// other than 0 ends the addition with it before anything is inserted.
using MemberPlan = std::function<ArchiveStatus(Archive& archive, const ArchiveDirectory& existing, ArchiveStatus walk,
                                               ArchiveTrailer& trailer, std::vector<NewMember>& members)>;

// Adds members to the archive of the name, created when it does not exist
// (`created` says so): open or create, read trailer and entries, the plan,
// InsertMembers, then the trailer, which is left in `trailer` as written.
// When the addition fails, an archive it created is removed again as long
// as it holds nothing. The archive is closed afterwards.
ArchiveStatus AddMembers(Archive& archive, std::string_view name, const MemberPlan& plan, ArchiveTrailer& trailer,
                         bool& created);

// AddMembers in two halves, so that the caller can build the next archive
// while this one's new file goes to the disk: the start stops once the
// rewrite has started its commit (StartCommitRewrite), the finish does the
// rest (FinishCommitRewrite, then the trailer). Between them the archive is
// in its rewrite, and the addition holds what the finish needs. A failure in
// either half leaves the archive as a failed AddMembers does. beforeCommit,
// when given, runs once the new file is built and before its commit
// starts: where the caller finishes the archive before this one, whose
// directory flush would otherwise wait for this one's data.
struct AdditionInFlight {
  std::string archiveName;
  ArchiveTrailer trailer;  // to be written, then as written
  bool created = false;    // the archive did not exist
  bool trailerCommitted = false;  // the new file ends with it (SetCommitTrailer)
};
ArchiveStatus StartAddMembers(Archive& archive, std::string_view name, const MemberPlan& plan,
                              AdditionInFlight& addition, const std::function<void()>& beforeCommit = {});
ArchiveStatus FinishAddMembers(Archive& archive, AdditionInFlight& addition);

// Adds the files matching any of the masks, each stored under its path as
// found (the mask's directory and the file's name).
ArchiveStatus InsertFiles(Archive& archive, const NameList& masks);
// Adds the files matching one name or mask.
ArchiveStatus InsertFile(Archive& archive, std::string_view name);

// Whether a member named f goes before entry e when members and entries are
// merged: by directory, name and extension; equal keys go first.
bool MergeBefore(const NameNode* f, const EntryHeader* e);

}  // namespace velm::archive

// Archive access shared by the verbs: opening an archive for reading only,
// reading its entries, and member name arguments as masks.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "archive/directory.h"
#include "archive/name_list.h"

namespace velm::tools {

// Opens an existing archive as the current archive, as OpenArchive does but
// through a handle that cannot write. A rewrite interrupted by a crash is
// not recovered here: that is a write, and the rewrite may still be running
// in another program. Returns ArcStatus.
std::uint16_t OpenArchiveForReading(const std::string& dosName);
// The text for a failed open: the status text, with a hint when the
// archive's name is missing because a rewrite was interrupted.
std::string OpenFailureText(const std::string& dosName, std::uint16_t status);

// Reads the entries of the open current archive into an empty directory in
// archive order. Returns ArcStatus (19906 for an archive without entries;
// the items read before a failure stay).
std::uint16_t ReadEntries(ArchiveDirectory& directory);

// One mask per member argument ('?' and '*' as DOS has them).
using MemberMasks = std::vector<std::unique_ptr<NameList>>;
bool MasksOf(const std::vector<std::string>& members, MemberMasks& masks);
bool MatchesMember(const EntryHeader& header, const NameList& mask);

// The end of a DOS path: the name after its last '\'.
std::string DosNameOf(const std::string& dosPath);

}  // namespace velm::tools

// Archive access shared by the verbs: opening an archive for reading only,
// reading its entries, and member name arguments as masks.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "archive/directory.h"
#include "archive/name_list.h"

namespace velm::tools {

// The tool's own answers besides the archive's status codes: an update
// program that carries no payload, and a program where only an archive
// will do.
inline constexpr std::uint16_t kStatusNoPayload = 60001;
inline constexpr std::uint16_t kStatusIsProgram = 60002;

// Where OpenArchiveForReading found the archive: at the start of its file,
// or as the payload of an update program, after the program image.
struct ArchiveOrigin {
  bool payload = false;
  std::int64_t offset = 0;
};

// Opens an existing archive, as OpenArchive does but through a handle that
// cannot write. An update program is opened at its
// payload when `programs` allows it (kStatusNoPayload when it has none), and
// refused with kStatusIsProgram otherwise. A rewrite interrupted by a crash
// is not recovered here: that is a write, and the rewrite may still be
// running in another program.
archive::ArchiveStatus OpenArchiveForReading(archive::Archive& archive, const std::string& dosName,
                                             bool programs = true, ArchiveOrigin* origin = nullptr);
// Whether a file is an update program: 0 and the answer, or the I/O error.
std::uint16_t IsProgramFile(platform::Dos& dos, const std::string& dosName, bool& program);
// The words for a failed archive operation on the host path `arg`, as
// given: the tool's own for its codes above, FailureText's for the others,
// and for an archive missing because a rewrite was interrupted what the
// open found, with the way out.
std::string FailureText(const std::string& arg, const archive::ArchiveStatus& status);

// Reads the entries of the open archive into an empty directory in archive
// order: 19906 for an archive without entries; the items read before a
// failure stay.
archive::ArchiveStatus ReadEntries(archive::Archive& archive, archive::ArchiveDirectory& directory);

// One mask per member argument ('?' and '*' as DOS has them).
using MemberMasks = std::vector<std::unique_ptr<archive::NameList>>;
bool MasksOf(const std::vector<std::string>& members, MemberMasks& masks);
bool MatchesMember(const archive::EntryHeader& header, const archive::NameList& mask);

// The end of a DOS path: the name after its last '\'.
std::string DosNameOf(const std::string& dosPath);

}  // namespace velm::tools

// Pieces shared by the files that implement Dos; not for use outside
// platform/.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/dos.h"
#include "platform/file_flusher.h"
#include "platform/host_files.h"

namespace velm::platform {

struct Dos::OpenFile {
  host::File file;
  bool writable = false;
  bool refusedWrite = false;  // opened for reading because the host refused write
  std::string hostPath;  // as opened, for the attributes of the handle
  detail::FlushRef flush;  // StartCommit's flush until FinishCommit
  DosError earlierFlush = kOk;  // a failed flush that a later StartCommit waited for
};

namespace detail {

// Records a failure for LastExtendedError and passes the code through.
inline DosError Done(DosError code) {
  if (code != kOk) RecordExtendedError(code);
  return code;
}

// The DOS code for a failed host call on hostPath: a missing name whose
// directory is missing too is "path not found", not "file not found".
DosError ErrorForPath(host::Error err, const std::string& hostPath);
// The DOS attributes of a host entry; a name starting with '.' is hidden, an
// empty one (a drive root) never.
std::uint8_t DosAttributes(const host::FileInfo& info, std::string_view name);
// What Rename and MakeDir answer for a host failure; target is the name
// made, source the name renamed.
DosError RenameError(host::Error err, const std::string& source, const std::string& target);
DosError MakeDirError(host::Error err, const std::string& hostPath);

// An absolute host path with "." and empty components removed and ".."
// applied lexically; relative paths are taken against base.
std::string NormalHostPath(std::string_view path, std::string_view base = "/");
std::string JoinHost(const std::string& dir, std::string_view name);
std::string HostParent(const std::string& hostPath);
std::string HostBaseName(const std::string& hostPath);

bool EqualFold(std::string_view a, std::string_view b);
// CON, PRN, AUX, NUL, COM1-COM9, LPT1-LPT9, with any extension, any case.
bool IsReservedDeviceName(std::string_view name);
char UpperAscii(char c);

// DOS wildcard match of one host name against a mask: both are split at
// their last dot, '?' takes one character (or none at the end of a part),
// '*' takes the rest of its part. ASCII letters match in either case.
bool MatchesDosMask(std::string_view mask, std::string_view name);
// A find-first mask ("C:\\LIB\\*.VLM", up to its NUL) as its directory part,
// separator kept ("C:\\LIB\\", "" for none), and its name part ("*.VLM").
void SplitDosMask(std::string_view mask, std::string_view& dirPart, std::string_view& namePart);

}  // namespace detail
}  // namespace velm::platform

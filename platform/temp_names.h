// Random names for what the program writes and erases again: the private
// temporary directories (platform::detail, for temp_directory.cpp alone, not
// for use outside platform/) and the new file beside one that a finished
// copy replaces in one step.
#pragma once

#include <cstddef>
#include <string>

#include "platform/dos.h"

namespace velm::platform {

// ".~" and ten random upper-case hexadecimal digits: what CreateTempBeside
// adds to a name, for callers that must leave room for it in a path.
inline constexpr std::size_t kTempSuffixLength = 12;

// Creates a new file named dosPath followed by such a suffix, never opening
// one that exists: a name taken gives way to another, 16 in all. Gives the
// handle and the name made; otherwise the DOS error of the last attempt
// (80 when every name was taken), and neither is set.
DosError CreateTempBeside(Dos& dos, const std::string& dosPath, Handle& handle, std::string& tempPath);

}  // namespace velm::platform

namespace velm::platform::detail {

// True when a directory of ours in dosParent (which ends with a backslash)
// leaves room for an 8.3 name inside it within the 79 characters of a path
// above this layer; else the files put in it would be looked for under
// another name.
bool TempDirectoryFits(const std::string& dosParent);
// "VELM" and eight random upper-case hexadecimal digits.
std::string RandomTempName();
// A name RandomTempName could have given.
bool IsTempName(const std::string& name);

}  // namespace velm::platform::detail

// The names of the private temporary directories (temp_directory.cpp); not
// for use outside platform/.
#pragma once

#include <string>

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

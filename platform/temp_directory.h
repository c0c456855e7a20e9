// A private directory for files the program writes and erases again, away
// from the user's own directories.
#pragma once

#include <string>
#include <string_view>

#include "platform/dos.h"

namespace velm::platform {

// Creates a new directory only this user can enter, under the host's
// temporary directory when a drive reaches it and its DOS path leaves room
// for an 8.3 name within 79 characters, otherwise inside fallbackDir
// (a DOS directory). Its name is upper case, so that DOS-style lookups find
// it exactly. Gives its DOS path with a trailing backslash. The directory
// stays locked by this process until it is removed; directories under the
// temporary directory that a killed run left behind, which nobody holds,
// are removed first. Gives 3 (path not found) when even fallbackDir
// leaves no such room, and 162 (general failure) when a directory made
// cannot be locked; it is removed again then. dosPath is set only on success.
// Touches the disk: sweeps, creates and locks directories.
DosError MakeTempDirectory(Dos& dos, std::string_view fallbackDir, std::string& dosPath);
// Removes such a directory with every file left in it (no subdirectories
// are expected; none are followed).
void RemoveTempDirectory(Dos& dos, const std::string& dosPath);

}  // namespace velm::platform

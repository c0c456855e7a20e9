// Advisory locks on whole directories, so that two runs of the program
// never work in one directory at once. The lock is held on the directory
// itself: nothing is written into it, and the kernel releases it at any end
// of the process, kill -9 included.
#pragma once

#include <string>
#include <string_view>

#include "platform/dos.h"

namespace velm::platform {

// The DOS code for a directory that another process holds locked.
inline constexpr DosError kLockViolation = 33;

// Locks the host directory hostPath for this process without waiting: its
// descriptor, or -1 when it cannot be opened, another process holds it, or
// the name no longer leads to the directory opened. followLinks: whether a
// symbolic link to a directory may be the name. heldElsewhere, when given,
// tells on -1 whether another process holds it.
int LockHostDirectory(const std::string& hostPath, bool followLinks, bool* heldElsewhere = nullptr);
// Releases a lock that LockHostDirectory gave.
void UnlockHostDirectory(int lock);
// Removes every file in a directory that lock holds, read-only ones too,
// then the directory (subdirectories are not expected and not followed), and
// releases the lock. The files are those of the directory locked, even when
// its name has been given to another meanwhile, where the host can tell.
void RemoveLockedDirectory(const std::string& hostPath, int lock);

// Locks a DOS directory until UnlockDirectory or the end of the process;
// locking a directory this process holds again only counts. 0; 33 when
// another process holds it; the DOS code of the open otherwise.
DosError LockDirectory(Dos& dos, std::string_view dosDir);
// Releases one LockDirectory of dosDir.
void UnlockDirectory(Dos& dos, std::string_view dosDir);

}  // namespace velm::platform

#include "platform/temp_directory.h"

#include <map>
#include <string>
#include <vector>

#include "platform/directory_lock.h"
#include "platform/dos_internal.h"
#include "platform/host_files.h"
#include "platform/temp_names.h"

namespace velm::platform {

namespace {

using host::Error;

// Each directory in use is held locked by its run until it is removed, so
// the lock outlives no run, not even one killed outright.
std::map<std::string, int>& Locks() {
  static std::map<std::string, int> locks;
  return locks;
}

// A run that was killed leaves its directory behind: every directory of
// ours under the temporary directory that no run holds any more is
// removed. Only a real directory of this user's counts: a link of that name
// would lead the removal elsewhere, and another user's directory is not
// ours to judge. A directory beside the library is never swept: a name there
// could be the user's.
void SweepAbandoned(const std::string& hostBase) {
  std::vector<std::string> names;
  bool readOnlyMount = false;
  if (host::ListDirectory(hostBase, names, readOnlyMount) != Error::None) return;
  for (const std::string& name : names) {
    if (!detail::IsTempName(name)) continue;
    const std::string hostDir = detail::JoinHost(hostBase, name);
    host::FileInfo info;
    if (host::Stat(hostDir, false, info, host::kFactsOnly) != Error::None || !info.directory || info.link ||
        !host::OwnedByMe(hostDir) || Locks().count(hostDir) != 0) {
      continue;
    }
    const int lock = LockHostDirectory(hostDir, false);
    if (lock >= 0) RemoveLockedDirectory(hostDir, lock);
  }
}

enum class Held { Yes, Gone, Refused };

// Locks a directory just made. A sweep of another run may have taken it in
// the moment before, unlocked as it was: then it is gone, or held by that
// sweep, which is removing it, and the caller tries the next name. A
// directory that is there but cannot be locked for another reason is
// removed again, and the caller fails: an unlocked directory would be swept
// from under this run.
Held Hold(const std::string& hostDir) {
  bool heldElsewhere = false;
  const int lock = LockHostDirectory(hostDir, false, &heldElsewhere);
  if (lock >= 0) {
    Locks()[hostDir] = lock;
    return Held::Yes;
  }
  host::FileInfo info;
  if (heldElsewhere || host::Stat(hostDir, false, info, host::kFactsOnly) != Error::None || !info.directory) return Held::Gone;
  host::RemoveEmptyDirectory(hostDir);
  return Held::Refused;
}

// Makes and holds a new directory of ours in dosParent (which ends with a
// backslash). refused: one was made but could not be held.
DosError MakeIn(Dos& dos, const std::string& dosParent, std::string& dosPath, bool& refused) {
  refused = false;
  DosError err = kGeneralFailure;
  for (int attempt = 0; attempt < 16; ++attempt) {
    const std::string dosDir = dosParent + detail::RandomTempName();
    std::string hostDir;
    if (DosError e = dos.ToHost(dosDir, hostDir)) return e;
    const Error made = host::MakeDirectory(hostDir, true);
    dos.DirectoriesChanged();
    if (made == Error::None) {
      const Held held = Hold(hostDir);
      if (held == Held::Gone) continue;
      if (held == Held::Refused) {
        refused = true;
        return kGeneralFailure;
      }
      dosPath = dosDir + "\\";
      return kOk;
    }
    err = detail::MakeDirError(made, hostDir);
    if (made != Error::Exists) return err;
  }
  // Every name taken, or every directory made swept away before it was held.
  return err;
}

}  // namespace

DosError MakeTempDirectory(Dos& dos, std::string_view fallbackDir, std::string& dosPath) {
  bool refused = false;
  const std::string hostBase = host::TemporaryBase();
  std::string dosBase = hostBase.empty() ? std::string() : dos.ToDos(hostBase);
  if (!dosBase.empty() && dosBase.back() != '\\') dosBase += '\\';
  if (!dosBase.empty() && detail::TempDirectoryFits(dosBase)) {
    SweepAbandoned(hostBase);
    dos.DirectoriesChanged();
    if (MakeIn(dos, dosBase, dosPath, refused) == kOk) return kOk;
    if (refused) return kGeneralFailure;
  }
  std::string base(fallbackDir);
  while (base.size() > 3 && base.back() == '\\') base.pop_back();
  if (!base.empty() && base.back() != '\\') base += '\\';
  if (!detail::TempDirectoryFits(base)) return kPathNotFound;
  return MakeIn(dos, base, dosPath, refused);
}

void RemoveTempDirectory(Dos& dos, const std::string& dosPath) {
  if (dosPath.empty()) return;
  std::string dir = dosPath;
  if (dir.size() > 3 && dir.back() == '\\') dir.pop_back();
  std::string hostDir;
  if (dos.ToHost(dir, hostDir) != kOk) return;
  auto it = Locks().find(hostDir);
  int lock = -1;
  if (it != Locks().end()) {
    lock = it->second;
    Locks().erase(it);
  } else {
    // Not one this process holds: it is removed only when no other holds it.
    lock = LockHostDirectory(hostDir, false);
  }
  if (lock >= 0) RemoveLockedDirectory(hostDir, lock);
  dos.DirectoriesChanged();
}

}  // namespace velm::platform

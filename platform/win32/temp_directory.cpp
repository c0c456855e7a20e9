// The private temporary directory on Windows: under the user's temporary
// directory (which only that user can enter) when its DOS path leaves room,
// otherwise in the fallback directory.
#include "platform/temp_directory.h"

#include <windows.h>

#include <map>
#include <string>
#include <vector>

#include "platform/directory_lock.h"
#include "platform/temp_names.h"
#include "platform/dos_internal.h"
#include "platform/host.h"
#include "platform/win32/wide.h"

namespace velm::platform {

namespace {

// Lock handles of the directories this process holds, keyed by host path. Hold adds entries,
// SweepAbandoned consults them and RemoveTempDirectory takes them out.
std::map<std::string, int>& Locks() {
  static std::map<std::string, int> locks;
  return locks;
}

// Deletes the files directly inside and then the directory. Subdirectories are not entered, and
// results are not reported, so callers cannot assume that the directory is gone.
void RemoveFilesAndDirectory(Dos& dos, const std::string& dosDir) {
  FindData fd;
  for (DosError e = dos.FindFirst(dosDir + "\\*.*", kAttrHidden | kAttrSystem | kAttrReadOnly, fd); e == kOk;
       e = dos.FindNext(fd)) {
    if ((fd.attributes & kAttrDirectory) == 0) {
      std::string host;
      if (dos.ToHost(dosDir + "\\" + fd.name, host) == kOk) ::DeleteFileW(win32::WidePath(host).c_str());
    }
  }
  dos.RemoveDir(dosDir);
}

// Removes the directories of ours that runs which ended left behind: a
// running one holds its directory's lock.
void SweepAbandoned(Dos& dos, const std::string& dosBase) {
  // The names are gathered before anything is removed, so the search does not run over a directory
  // that is changing, and the nested search for files starts after this one has ended.
  std::vector<std::string> names;
  FindData fd;
  for (DosError e = dos.FindFirst(dosBase + "\\VELM*", kAttrDirectory, fd); e == kOk; e = dos.FindNext(fd)) {
    if ((fd.attributes & kAttrDirectory) != 0 && detail::IsTempName(fd.name)) names.push_back(fd.name);
  }
  for (const std::string& name : names) {
    const std::string dosDir = dosBase + "\\" + name;
    std::string host;
    // Directories held by this very process are passed over before a lock is tried.
    if (dos.ToHost(dosDir, host) != kOk || Locks().count(host) != 0) continue;
    const int lock = LockHostDirectory(host, false);
    if (lock < 0) continue;
    // Removal happens while the lock is held, and the lock is given back afterwards.
    RemoveFilesAndDirectory(dos, dosDir);
    UnlockHostDirectory(lock);
  }
}

// Yes means locked and recorded. Gone means that the directory vanished before it could be locked,
// so another name is worth trying. Refused ends the attempt in this base directory.
enum class Held { Yes, Gone, Refused };

Held Hold(Dos& dos, const std::string& dosDir) {
  std::string host;
  if (dos.ToHost(dosDir, host) != kOk) return Held::Refused;
  ::SetLastError(ERROR_SUCCESS);
  const int lock = LockHostDirectory(host, false);
  if (lock >= 0) {
    Locks()[host] = lock;
    return Held::Yes;
  }
  // Held by another run's sweep, which is removing it: the next name.
  if (::GetLastError() == ERROR_LOCK_VIOLATION || !host::IsDirectory(host)) return Held::Gone;
  dos.RemoveDir(dosDir);
  return Held::Refused;
}

// Makes and holds a new directory of ours in dosBase (no trailing
// backslash).
DosError MakeIn(Dos& dos, const std::string& dosBase, std::string& dosPath) {
  DosError err = kGeneralFailure;
  for (int attempt = 0; attempt < 16; ++attempt) {
    const std::string path = dosBase + "\\" + detail::RandomTempName();
    err = dos.MakeDir(path);
    if (err == kOk) {
      const Held held = Hold(dos, path);
      // Here err is still kOk. Should the last of the 16 attempts end this way, the final return
      // turns it into kGeneralFailure, so success is not reported without a directory.
      if (held == Held::Gone) continue;
      if (held == Held::Refused) return kGeneralFailure;
      dosPath = path + "\\";
      return kOk;
    }
    if (err != kFileExists && err != kAccessDenied) break;
  }
  return err == kOk ? kGeneralFailure : err;
}

}  // namespace

DosError MakeTempDirectory(Dos& dos, std::string_view fallbackDir, std::string& dosPath) {
  wchar_t buf[MAX_PATH + 1];
  const DWORD n = ::GetTempPathW(MAX_PATH + 1, buf);
  // GetTempPathW returns 0 on failure and the needed size when the buffer is too short; both lead
  // to the fallback.
  if (n > 0 && n <= MAX_PATH) {
    std::string base;
    if (host::CanonicalDirectory(win32::Narrow(std::wstring_view(buf, n)), base)) {
      std::string dosBase = dos.ToDos(base);
      // "C:\TEMP\" loses its backslash because MakeIn adds one.
      if (dosBase.size() > 3 && dosBase.back() == '\\') dosBase.pop_back();
      if (!dosBase.empty() && detail::TempDirectoryFits(dosBase + "\\")) {
        SweepAbandoned(dos, dosBase);
        // A failure here is not final: control falls through to the fallback directory. On success
        // dosPath ends in a backslash.
        if (MakeIn(dos, dosBase, dosPath) == kOk) return kOk;
      }
    }
  }
  std::string base(fallbackDir);
  while (base.size() > 3 && base.back() == '\\') base.pop_back();
  if (!detail::TempDirectoryFits(base + "\\")) return kPathNotFound;
  if (base.size() == 3) base.pop_back();  // "C:\" -> "C:" before the backslash goes on
  return MakeIn(dos, base, dosPath);
}

void RemoveTempDirectory(Dos& dos, const std::string& dosPath) {
  if (dosPath.empty()) return;
  std::string dir = dosPath;
  if (dir.size() > 3 && dir.back() == '\\') dir.pop_back();
  std::string host;
  // The host path is worked out while the directory still exists, since it is the key to the lock.
  // The lock is released after the removal, so another run's sweep cannot take the directory
  // halfway.
  const bool located = dos.ToHost(dir, host) == kOk;
  RemoveFilesAndDirectory(dos, dir);
  if (located) {
    auto it = Locks().find(host);
    if (it != Locks().end()) {
      UnlockHostDirectory(it->second);
      Locks().erase(it);
    }
  }
}

}  // namespace velm::platform

// The private temporary directory on Windows: under the user's temporary
// directory (which only that user can enter) when its DOS path leaves room,
// otherwise in the fallback directory.
#include "platform/temp_directory.h"

#include <windows.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "platform/directory_lock.h"
#include "platform/dos_internal.h"
#include "platform/host.h"
#include "platform/win32/wide.h"

namespace velm::platform {

namespace {

constexpr char kPrefix[] = "VELM";
constexpr std::size_t kDigits = 8;
// The directory, its backslash and the longest 8.3 name must fit in the
// 79 characters of a path above this layer.
constexpr std::size_t kLongestDosPath = 79;
constexpr std::size_t kLongestName = 12;

bool LeavesRoom(const std::string& dosParent) {
  return dosParent.size() + sizeof kPrefix - 1 + kDigits + 1 + kLongestName <= kLongestDosPath;
}

std::string RandomName() {
  static std::mt19937 gen{std::random_device{}()};
  static const char kHex[] = "0123456789ABCDEF";
  std::string name = kPrefix;
  for (std::size_t i = 0; i < kDigits; ++i) name += kHex[gen() % 16];
  return name;
}

bool IsOurName(const std::string& name) {
  if (name.size() != sizeof kPrefix - 1 + kDigits || name.compare(0, sizeof kPrefix - 1, kPrefix) != 0) {
    return false;
  }
  for (std::size_t i = sizeof kPrefix - 1; i < name.size(); ++i) {
    const char c = name[i];
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
  }
  return true;
}

std::map<std::string, int>& Locks() {
  static std::map<std::string, int> locks;
  return locks;
}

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
  std::vector<std::string> names;
  FindData fd;
  for (DosError e = dos.FindFirst(dosBase + "\\VELM*", kAttrDirectory, fd); e == kOk; e = dos.FindNext(fd)) {
    if ((fd.attributes & kAttrDirectory) != 0 && IsOurName(fd.name)) names.push_back(fd.name);
  }
  for (const std::string& name : names) {
    const std::string dosDir = dosBase + "\\" + name;
    std::string host;
    if (dos.ToHost(dosDir, host) != kOk || Locks().count(host) != 0) continue;
    const int lock = LockHostDirectory(host, false);
    if (lock < 0) continue;
    RemoveFilesAndDirectory(dos, dosDir);
    UnlockHostDirectory(lock);
  }
}

enum class Held { Yes, Gone, Refused };

Held Hold(Dos& dos, const std::string& dosDir) {
  std::string host;
  if (dos.ToHost(dosDir, host) != kOk) return Held::Refused;
  const int lock = LockHostDirectory(host, false);
  if (lock >= 0) {
    Locks()[host] = lock;
    return Held::Yes;
  }
  if (!host::IsDirectory(host)) return Held::Gone;
  dos.RemoveDir(dosDir);
  return Held::Refused;
}

// Makes and holds a new directory of ours in dosBase (no trailing
// backslash).
DosError MakeIn(Dos& dos, const std::string& dosBase, std::string& dosPath) {
  DosError err = kGeneralFailure;
  for (int attempt = 0; attempt < 16; ++attempt) {
    const std::string path = dosBase + "\\" + RandomName();
    err = dos.MakeDir(path);
    if (err == kOk) {
      const Held held = Hold(dos, path);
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
  if (n > 0 && n <= MAX_PATH) {
    std::string base;
    if (host::CanonicalDirectory(win32::Narrow(std::wstring_view(buf, n)), base)) {
      std::string dosBase = dos.ToDos(base);
      if (dosBase.size() > 3 && dosBase.back() == '\\') dosBase.pop_back();
      if (!dosBase.empty() && LeavesRoom(dosBase + "\\")) {
        SweepAbandoned(dos, dosBase);
        if (MakeIn(dos, dosBase, dosPath) == kOk) return kOk;
      }
    }
  }
  std::string base(fallbackDir);
  while (base.size() > 3 && base.back() == '\\') base.pop_back();
  if (!LeavesRoom(base + "\\")) return kPathNotFound;
  if (base.size() == 3) base.pop_back();  // "C:\" -> "C:" before the backslash goes on
  return MakeIn(dos, base, dosPath);
}

void RemoveTempDirectory(Dos& dos, const std::string& dosPath) {
  if (dosPath.empty()) return;
  std::string dir = dosPath;
  if (dir.size() > 3 && dir.back() == '\\') dir.pop_back();
  std::string host;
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

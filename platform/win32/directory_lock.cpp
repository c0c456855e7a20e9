// Directory locks on Windows: a named mutex per directory, named after the
// directory's volume and file index, so that every name of the directory
// finds the same lock. Windows releases it at any end of the process (an
// abandoned mutex counts as free).
#include "platform/directory_lock.h"

#include <windows.h>

#include <cstdio>
#include <map>
#include <vector>

#include "platform/dos_internal.h"
#include "platform/win32/wide.h"

namespace velm::platform {

namespace {

struct Held {
  HANDLE mutex = nullptr;
  int count = 0;
};

std::map<std::wstring, Held>& HeldLocks() {
  static std::map<std::wstring, Held> held;
  return held;
}

// The handles LockHostDirectory gave out, by the number it returned.
std::vector<HANDLE>& Tokens() {
  static std::vector<HANDLE> tokens;
  return tokens;
}

bool MutexName(const std::string& hostPath, std::wstring& name) {
  HANDLE dir = ::CreateFileW(win32::WidePath(hostPath).c_str(), FILE_READ_ATTRIBUTES,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                             FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (dir == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION info;
  const bool ok = ::GetFileInformationByHandle(dir, &info) && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  ::CloseHandle(dir);
  if (!ok) return false;
  wchar_t buf[96];
  std::swprintf(buf, 96, L"Local\\velm-directory-%08lx-%08lx%08lx", info.dwVolumeSerialNumber,
                info.nFileIndexHigh, info.nFileIndexLow);
  name = buf;
  return true;
}

// The mutex of the directory, taken without waiting; nullptr when another
// process holds it or the directory is not there.
HANDLE Take(const std::string& hostPath) {
  std::wstring name;
  if (!MutexName(hostPath, name)) return nullptr;
  HANDLE m = ::CreateMutexW(nullptr, FALSE, name.c_str());
  if (m == nullptr) return nullptr;
  const DWORD r = ::WaitForSingleObject(m, 0);
  if (r == WAIT_OBJECT_0 || r == WAIT_ABANDONED) return m;
  ::CloseHandle(m);
  ::SetLastError(ERROR_LOCK_VIOLATION);
  return nullptr;
}

}  // namespace

int LockHostDirectory(const std::string& hostPath, bool, bool* heldElsewhere) {
  // Windows has no symbolic links in the places this is asked about.
  ::SetLastError(ERROR_SUCCESS);
  HANDLE m = Take(hostPath);
  if (heldElsewhere != nullptr) *heldElsewhere = m == nullptr && ::GetLastError() == ERROR_LOCK_VIOLATION;
  if (m == nullptr) return -1;
  Tokens().push_back(m);
  return static_cast<int>(Tokens().size() - 1);
}

void UnlockHostDirectory(int lock) {
  if (lock < 0 || static_cast<std::size_t>(lock) >= Tokens().size() || Tokens()[lock] == nullptr) return;
  ::ReleaseMutex(Tokens()[lock]);
  ::CloseHandle(Tokens()[lock]);
  Tokens()[lock] = nullptr;
}

void RemoveLockedDirectory(const std::string& hostPath, int lock) {
  // The lock is a mutex, not a handle on the directory: the files are those
  // the name leads to.
  WIN32_FIND_DATAW data;
  const std::wstring dir = win32::WidePath(hostPath);
  HANDLE h = ::FindFirstFileW((dir + L"\\*").c_str(), &data);
  if (h != INVALID_HANDLE_VALUE) {
    do {
      if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) continue;
      const std::wstring file = dir + L"\\" + data.cFileName;
      // Windows deletes no read-only file.
      if ((data.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0) {
        ::SetFileAttributesW(file.c_str(), data.dwFileAttributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
      }
      ::DeleteFileW(file.c_str());
    } while (::FindNextFileW(h, &data));
    ::FindClose(h);
  }
  ::RemoveDirectoryW(dir.c_str());
  UnlockHostDirectory(lock);
}

DosError LockDirectory(Dos& dos, std::string_view dosDir) {
  std::string dir(dosDir), host;
  if (dir.size() > 3 && dir.back() == '\\') dir.pop_back();
  std::wstring name;
  if (dos.ToHost(dir, host) != kOk || !MutexName(host, name)) return kPathNotFound;
  Held& held = HeldLocks()[name];
  if (held.count == 0) {
    held.mutex = Take(host);
    if (held.mutex == nullptr) {
      HeldLocks().erase(name);
      return kLockViolation;
    }
  }
  ++held.count;
  return kOk;
}

void UnlockDirectory(Dos& dos, std::string_view dosDir) {
  std::string dir(dosDir), host;
  if (dir.size() > 3 && dir.back() == '\\') dir.pop_back();
  std::wstring name;
  if (dos.ToHost(dir, host) != kOk || !MutexName(host, name)) return;
  auto it = HeldLocks().find(name);
  if (it == HeldLocks().end()) return;
  if (--it->second.count == 0) {
    ::ReleaseMutex(it->second.mutex);
    ::CloseHandle(it->second.mutex);
    HeldLocks().erase(it);
  }
}

}  // namespace velm::platform

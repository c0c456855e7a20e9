// Operations on names: attributes, delete, rename, directories.
#include <windows.h>

#include "platform/dos.h"
#include "platform/dos_internal.h"
#include "platform/host.h"
#include "platform/win32/wide.h"

namespace velm::platform {

namespace {

bool SameDrive(const Dos& dos, std::string_view a, std::string_view b) {
  return dos.Absolute(a)[0] == dos.Absolute(b)[0];
}

// "C:\" as Absolute gives it.
bool IsDriveRoot(const std::string& absolute) { return absolute.size() <= 3; }

DosError Failed(const std::string& hostPath) {
  return detail::Done(win32::ErrorForPath(::GetLastError(), hostPath));
}

}  // namespace

DosError Dos::GetAttributes(std::string_view dosPath, std::uint8_t& attr) const {
  attr = 0;
  std::string host;
  if (DosError e = ToHost(dosPath, host)) return e;
  const DWORD a = ::GetFileAttributesW(win32::WidePath(host).c_str());
  if (a == INVALID_FILE_ATTRIBUTES) return Failed(host);
  const bool root = IsDriveRoot(Absolute(dosPath));
  attr = win32::AttributesOf(a, root ? std::string_view() : detail::HostBaseName(host));
  if (root) attr &= static_cast<std::uint8_t>(~(kAttrHidden | kAttrSystem));
  return kOk;
}

DosError Dos::Delete(std::string_view dosPath) {
  std::string host;
  if (DosError e = ToHost(dosPath, host)) return e;
  const std::wstring wide = win32::WidePath(host);
  const DWORD a = ::GetFileAttributesW(wide.c_str());
  if (a == INVALID_FILE_ATTRIBUTES) return Failed(host);
  // DOS keeps a read-only file and never deletes a directory this way.
  if ((a & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) != 0) return detail::Done(kAccessDenied);
  if (!::DeleteFileW(wide.c_str())) return Failed(host);
  return kOk;
}

DosError Dos::Rename(std::string_view from, std::string_view to) {
  DirectoriesChanged();
  std::string source, target;
  if (DosError e = ToHost(from, source)) return e;
  if (DosError e = ToHost(to, target)) return e;
  if (!SameDrive(*this, from, to)) return detail::Done(kNotSameDevice);
  if (::GetFileAttributesW(win32::WidePath(source).c_str()) == INVALID_FILE_ATTRIBUTES) return Failed(source);
  // The target's lookup found any case variant of it, the source itself
  // included: Windows would rename "files.vlm" to "FILES.VLM" in place.
  if (::GetFileAttributesW(win32::WidePath(target).c_str()) != INVALID_FILE_ATTRIBUTES) {
    return detail::Done(kAccessDenied);
  }
  // Without MOVEFILE_REPLACE_EXISTING nothing is replaced, and without
  // MOVEFILE_COPY_ALLOWED nothing leaves its volume.
  if (::MoveFileExW(win32::WidePath(source).c_str(), win32::WidePath(target).c_str(), 0)) return kOk;
  const DWORD err = ::GetLastError();
  // ERROR_INVALID_PARAMETER: a directory into its own subtree.
  if (err == ERROR_ALREADY_EXISTS || err == ERROR_FILE_EXISTS || err == ERROR_INVALID_PARAMETER ||
      err == ERROR_SHARING_VIOLATION) {
    return detail::Done(kAccessDenied);
  }
  return detail::Done(win32::ErrorForPath(err, err == ERROR_PATH_NOT_FOUND ? target : source));
}

DosError Dos::MakeDir(std::string_view dosPath) {
  DirectoriesChanged();
  std::string host;
  if (DosError e = ToHost(dosPath, host)) return e;
  if (!::CreateDirectoryW(win32::WidePath(host).c_str(), nullptr)) {
    const DWORD err = ::GetLastError();
    // DOS answers "access denied" for a name that is taken.
    // ERROR_INVALID_PARAMETER: a directory into its own subtree.
  if (err == ERROR_ALREADY_EXISTS || err == ERROR_FILE_EXISTS || err == ERROR_INVALID_PARAMETER ||
      err == ERROR_SHARING_VIOLATION) {
    return detail::Done(kAccessDenied);
  }
    return detail::Done(err == ERROR_FILE_NOT_FOUND ? kPathNotFound : win32::ErrorForPath(err, host));
  }
  return kOk;
}

DosError Dos::RemoveDir(std::string_view dosPath) {
  DirectoriesChanged();
  std::string host;
  if (DosError e = ToHost(dosPath, host)) return e;
  if (IsDriveRoot(Absolute(dosPath))) return detail::Done(kAccessDenied);  // a drive root stays
  if (!::RemoveDirectoryW(win32::WidePath(host).c_str())) {
    const DWORD err = ::GetLastError();
    if (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND || err == ERROR_DIRECTORY) {
      return detail::Done(kPathNotFound);
    }
    return detail::Done(win32::DosErrorFromWindows(err));
  }
  return kOk;
}

DosError Dos::FlushDirectoryOf(std::string_view dosPath) {
  std::string host;
  if (DosError e = ToHost(dosPath, host)) return e;
  const std::string dir = detail::HostParent(host);
  if (!host::IsDirectory(dir)) return detail::Done(kPathNotFound);
  // NTFS journals its directory entries: a rename is on the disk once the
  // file system says so. A directory handle opened for writing can be
  // flushed where the file system allows it; elsewhere there is nothing
  // more to do.
  HANDLE h = ::CreateFileW(win32::WidePath(dir).c_str(), GENERIC_READ | GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h != INVALID_HANDLE_VALUE) {
    ::FlushFileBuffers(h);
    ::CloseHandle(h);
  }
  return kOk;
}

}  // namespace velm::platform

// File handles over Windows file handles: wide names, binary I/O.
#include <windows.h>

#include "platform/dos.h"
#include "platform/dos_internal.h"
#include "platform/win32/wide.h"

namespace velm::platform {

namespace {

// Implements file handles for Dos on top of Windows handles. The open and create methods turn a
// DOS path into a host path with ToHost, open it through OpenHost, and register the result with
// AddHandle in files_, which the later calls look up by handle number. Reads, writes, seeks and
// truncation share the file position Windows keeps in the handle, so their order matters. Windows
// errors come back as DOS codes, and Close or the destructor ends a handle. Sharing is left wide
// open here, so an open file does not block other openers.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// A directory is refused as DOS refuses it.
HANDLE OpenHost(const std::string& path, DWORD access, DWORD disposition, DWORD& err) {
  // Without FILE_FLAG_BACKUP_SEMANTICS Windows does not open a directory, so it normally fails
  // here and not at the attribute check below.
  HANDLE h = ::CreateFileW(win32::WidePath(path).c_str(), access, kShareAll, nullptr, disposition,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  // INVALID_HANDLE_VALUE becomes nullptr, the one failure value callers test. err is written only
  // on failure.
  if (h == INVALID_HANDLE_VALUE) {
    err = ::GetLastError();
    // Opening a directory fails with access denied on Windows too.
    return nullptr;
  }
  BY_HANDLE_FILE_INFORMATION info;
  if (::GetFileInformationByHandle(h, &info) && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    ::CloseHandle(h);
    err = ERROR_ACCESS_DENIED;
    return nullptr;
  }
  return h;
}

// A missing file or a directory gives false, so the open that follows reports the real error.
bool ReadOnlyFile(const std::string& path) {
  const DWORD attr = ::GetFileAttributesW(win32::WidePath(path).c_str());
  return attr != INVALID_FILE_ATTRIBUTES && (attr & FILE_ATTRIBUTE_DIRECTORY) == 0 &&
         (attr & FILE_ATTRIBUTE_READONLY) != 0;
}

}  // namespace

// Tries read and write first, then falls back to reading alone. A missing file fails at once,
// because its error is not one that leads to the second try.
DosError Dos::Open(std::string_view dosPath, Handle& h) {
  h = kNoHandle;
  std::string host;
  if (DosError e = ToHost(dosPath, host)) return e;
  // Preset for the read-only case: OpenHost is skipped there, and this value sends control into
  // the read-only retry.
  DWORD err = ERROR_ACCESS_DENIED;
  bool writable = true;
  HANDLE fd = ReadOnlyFile(host) ? nullptr : OpenHost(host, GENERIC_READ | GENERIC_WRITE, OPEN_EXISTING, err);
  if (fd == nullptr && (err == ERROR_ACCESS_DENIED || err == ERROR_WRITE_PROTECT || err == ERROR_SHARING_VIOLATION)) {
    writable = false;
    fd = OpenHost(host, GENERIC_READ, OPEN_EXISTING, err);
  }
  if (fd == nullptr) return detail::Done(win32::ErrorForPath(err, host));
  AddHandle(fd, writable, h);
  files_[h]->hostPath = host;
  // Lets GetHandleAttributes show the file as read-only even when its attribute on disk is clear,
  // as after a sharing violation.
  files_[h]->refusedWrite = !writable;
  return kOk;
}

DosError Dos::OpenRead(std::string_view dosPath, Handle& h) {
  h = kNoHandle;
  std::string host;
  if (DosError e = ToHost(dosPath, host)) return e;
  DWORD err = 0;
  HANDLE fd = OpenHost(host, GENERIC_READ, OPEN_EXISTING, err);
  if (fd == nullptr) return detail::Done(win32::ErrorForPath(err, host));
  AddHandle(fd, false, h);
  files_[h]->hostPath = host;
  return kOk;
}

DosError Dos::Create(std::string_view dosPath, Handle& h) {
  h = kNoHandle;
  std::string host;
  if (DosError e = ToHost(dosPath, host)) return e;
  // Checked before the open because CREATE_ALWAYS empties an existing file.
  if (ReadOnlyFile(host)) return detail::Done(kAccessDenied);
  DWORD err = 0;
  HANDLE fd = OpenHost(host, GENERIC_READ | GENERIC_WRITE, CREATE_ALWAYS, err);
  // The file itself is being made, so a missing name is a missing directory.
  if (fd == nullptr) return detail::Done(err == ERROR_FILE_NOT_FOUND ? kPathNotFound : win32::ErrorForPath(err, host));
  AddHandle(fd, true, h);
  files_[h]->hostPath = host;
  return kOk;
}

DosError Dos::CreateNew(std::string_view dosPath, Handle& h) {
  h = kNoHandle;
  std::string host;
  if (DosError e = ToHost(dosPath, host)) return e;
  DWORD err = 0;
  // CREATE_NEW fails on any existing entry of that name, a link included.
  HANDLE fd = OpenHost(host, GENERIC_READ | GENERIC_WRITE, CREATE_NEW, err);
  if (fd == nullptr) return detail::Done(err == ERROR_FILE_NOT_FOUND ? kPathNotFound : win32::ErrorForPath(err, host));
  AddHandle(fd, true, h);
  files_[h]->hostPath = host;
  return kOk;
}

DosError Dos::Close(Handle h) {
  auto it = files_.find(h);
  if (it == files_.end()) return detail::Done(kInvalidHandle);
  // Must run while the handle is still open and its record still exists.
  SettleFlush(*it->second);
  // Copied out first, since the erase destroys the record. The DOS handle is gone even if
  // CloseHandle then fails.
  HANDLE fd = it->second->fd;
  files_.erase(it);
  if (!::CloseHandle(fd)) return detail::Done(win32::DosErrorFromWindows(::GetLastError()));
  return kOk;
}

DosError Dos::Read(Handle h, void* buf, std::uint32_t n, std::uint32_t& got) {
  got = 0;
  HANDLE fd = nullptr;
  if (DosError e = Fd(h, fd)) return e;
  auto* p = static_cast<unsigned char*>(buf);
  // One ReadFile may return less than asked, for instance from a pipe, so the loop goes on until n
  // bytes or the end. With kOk, got below n means the end was reached; on an error got still
  // counts the bytes read before it.
  while (got < n) {
    DWORD r = 0;
    if (!::ReadFile(fd, p + got, n - got, &r, nullptr)) {
      const DWORD err = ::GetLastError();
      // A pipe whose writer has closed counts as end of file.
      if (err == ERROR_HANDLE_EOF || err == ERROR_BROKEN_PIPE) break;
      return detail::Done(win32::DosErrorFromWindows(err));
    }
    if (r == 0) break;
    got += r;
  }
  return kOk;
}

DosError Dos::Write(Handle h, const void* buf, std::uint32_t n, std::uint32_t& put) {
  put = 0;
  HANDLE fd = nullptr;
  if (DosError e = Fd(h, fd)) return e;
  if (!files_.at(h)->writable) return detail::Done(kAccessDenied);
  // Simulated failure: a countdown of 3 lets two writes through and stops the third before
  // WriteFile. It then rests at 0 and later writes run normally. With failWriteError_ 0 the
  // stopped write returns kOk with put 0, like a full disk.
  if (failWriteCountdown_ > 0 && --failWriteCountdown_ == 0) {
    return failWriteError_ != 0 ? detail::Done(failWriteError_) : kOk;
  }
  const auto* p = static_cast<const unsigned char*>(buf);
  // With n of 0 nothing is written and the file keeps its length; cutting is left to Truncate.
  while (put < n) {
    DWORD w = 0;
    if (!::WriteFile(fd, p + put, n - put, &w, nullptr)) {
      const DWORD err = ::GetLastError();
      // A full disk stores what fits; the short count tells the caller.
      if (err == ERROR_DISK_FULL || err == ERROR_HANDLE_DISK_FULL) break;
      return detail::Done(win32::DosErrorFromWindows(err));
    }
    // No progress without an error would otherwise loop forever.
    if (w == 0) break;
    put += w;
  }
  return kOk;
}

// pos is set only on success. A target before the start of the file is an error, while one past
// the end is accepted and does not grow the file by itself.
DosError Dos::Seek(Handle h, std::int64_t offset, SeekFrom from, std::int64_t& pos) {
  HANDLE fd = nullptr;
  if (DosError e = Fd(h, fd)) return e;
  const DWORD method = from == SeekFrom::Start ? FILE_BEGIN : from == SeekFrom::Current ? FILE_CURRENT : FILE_END;
  LARGE_INTEGER to, at;
  to.QuadPart = offset;
  if (!::SetFilePointerEx(fd, to, &at, method)) return detail::Done(win32::DosErrorFromWindows(::GetLastError()));
  pos = at.QuadPart;
  return kOk;
}

// The new end is the current file position, so Seek comes first. A position past the old end
// lengthens the file.
DosError Dos::Truncate(Handle h) {
  HANDLE fd = nullptr;
  if (DosError e = Fd(h, fd)) return e;
  if (!files_.at(h)->writable) return detail::Done(kAccessDenied);
  if (!::SetEndOfFile(fd)) return detail::Done(win32::DosErrorFromWindows(::GetLastError()));
  return kOk;
}

DosError Dos::FileSize(Handle h, std::int64_t& size) {
  HANDLE fd = nullptr;
  if (DosError e = Fd(h, fd)) return e;
  LARGE_INTEGER n;
  if (!::GetFileSizeEx(fd, &n)) return detail::Done(win32::DosErrorFromWindows(::GetLastError()));
  size = n.QuadPart;
  return kOk;
}

DosError Dos::GetFileTime(Handle h, std::uint16_t& time, std::uint16_t& date) {
  HANDLE fd = nullptr;
  if (DosError e = Fd(h, fd)) return e;
  FILETIME written;
  if (!::GetFileTime(fd, nullptr, nullptr, &written)) return detail::Done(win32::DosErrorFromWindows(::GetLastError()));
  PackDosTime(win32::UnixSeconds(written), time, date);
  return kOk;
}

// Changes the last-write time alone; the null arguments leave creation and access times as they
// are. There is no writable check here: Windows itself refuses a handle opened for reading only.
DosError Dos::SetFileTime(Handle h, std::uint16_t time, std::uint16_t date) {
  HANDLE fd = nullptr;
  if (DosError e = Fd(h, fd)) return e;
  const FILETIME written = win32::FileTimeOf(UnpackDosTime(time, date));
  if (!::SetFileTime(fd, nullptr, nullptr, &written)) return detail::Done(win32::DosErrorFromWindows(::GetLastError()));
  return kOk;
}

DosError Dos::GetHandleAttributes(Handle h, std::uint8_t& attr) {
  HANDLE fd = nullptr;
  if (DosError e = Fd(h, fd)) return e;
  BY_HANDLE_FILE_INFORMATION info;
  if (!::GetFileInformationByHandle(fd, &info)) return detail::Done(win32::DosErrorFromWindows(::GetLastError()));
  const OpenFile& file = *files_.at(h);
  attr = win32::AttributesOf(info.dwFileAttributes, detail::HostBaseName(file.hostPath));
  if (file.refusedWrite) attr |= kAttrReadOnly;
  return kOk;
}

DosError Dos::FlushHost(HostFile fd) {
  // Pipes and the console have nothing to flush.
  if (!::FlushFileBuffers(fd) && ::GetFileType(fd) == FILE_TYPE_DISK) {
    return win32::DosErrorFromWindows(::GetLastError());
  }
  return kOk;
}

int Dos::OpenHandleCount() const { return static_cast<int>(files_.size()); }

// Handles still open are settled before closing, as in Close, but errors have nowhere to go.
Dos::~Dos() {
  for (auto& [handle, file] : files_) {
    SettleFlush(*file);
    ::CloseHandle(file->fd);
  }
}

// The stored path is already a host path, so ToHost is not needed.
DosError Dos::OpenProgramFile(Handle& h) {
  h = kNoHandle;
  if (programHostPath_.empty()) return detail::Done(kFileNotFound);
  DWORD err = 0;
  HANDLE fd = OpenHost(programHostPath_, GENERIC_READ, OPEN_EXISTING, err);
  if (fd == nullptr) return detail::Done(win32::ErrorForPath(err, programHostPath_));
  if (DosError e = AddHandle(fd, false, h)) return e;
  files_[h]->hostPath = programHostPath_;
  return kOk;
}

}  // namespace velm::platform

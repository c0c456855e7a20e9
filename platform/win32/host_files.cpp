// The host's files on Windows: wide names, binary I/O, every handle shared
// for reading, writing and deleting, as DOS files are.
#include "platform/host_files.h"

#include <windows.h>
#include <aclapi.h>

#include <vector>

#include "platform/dos_internal.h"
#include "platform/host.h"
#include "platform/win32/wide.h"

namespace velm::platform::host {

namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

Error Last() { return win32::ErrorOfWindows(::GetLastError()); }

HANDLE H(std::intptr_t id) { return reinterpret_cast<HANDLE>(id); }

void Describe(DWORD attributes, std::uint64_t size, const FILETIME& written, FileInfo& info) {
  info = FileInfo{};
  info.directory = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  info.regular = !info.directory && (attributes & FILE_ATTRIBUTE_DEVICE) == 0;
  // Symbolic links and junctions.
  info.link = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  info.hidden = (attributes & FILE_ATTRIBUTE_HIDDEN) != 0;
  info.system = (attributes & FILE_ATTRIBUTE_SYSTEM) != 0;
  info.markedReadOnly = !info.directory && (attributes & FILE_ATTRIBUTE_READONLY) != 0;
  info.readOnly = info.markedReadOnly;
  info.size = size;
  info.modified = win32::UnixSeconds(written);
}

// The SID a token gives for what (TokenUser or TokenOwner), copied into buf.
PSID TokenSid(HANDLE token, TOKEN_INFORMATION_CLASS what, std::vector<unsigned char>& buf) {
  DWORD size = 0;
  ::GetTokenInformation(token, what, nullptr, 0, &size);
  if (size == 0) return nullptr;
  buf.resize(size);
  if (!::GetTokenInformation(token, what, buf.data(), size, &size)) return nullptr;
  return what == TokenUser ? reinterpret_cast<TOKEN_USER*>(buf.data())->User.Sid
                           : reinterpret_cast<TOKEN_OWNER*>(buf.data())->Owner;
}

}  // namespace

Error File::Open(const std::string& hostPath, Mode mode, File& file) {
  file = File();
  DWORD access = GENERIC_READ | GENERIC_WRITE, disposition = OPEN_EXISTING;
  switch (mode) {
    case Mode::Read: access = GENERIC_READ; break;
    case Mode::ReadWrite: break;
    case Mode::Create: disposition = CREATE_ALWAYS; break;
    // CREATE_NEW fails on any existing entry of that name, a link included.
    case Mode::CreateNew: disposition = CREATE_NEW; break;
  }
  HANDLE h = ::CreateFileW(win32::WidePath(hostPath).c_str(), access, kShareAll, nullptr, disposition,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  // Opening a directory fails with access denied.
  if (h == INVALID_HANDLE_VALUE) return Last();
  BY_HANDLE_FILE_INFORMATION info;
  if (::GetFileInformationByHandle(h, &info) && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    ::CloseHandle(h);
    return Error::Denied;
  }
  file = File(reinterpret_cast<std::intptr_t>(h));
  return Error::None;
}

Error File::Close() {
  HANDLE h = H(id_);
  id_ = kNone;
  if (!::CloseHandle(h)) return Last();
  return Error::None;
}

Error File::Read(void* buf, std::uint32_t n, std::uint32_t& got) const {
  got = 0;
  auto* p = static_cast<unsigned char*>(buf);
  while (got < n) {
    DWORD r = 0;
    if (!::ReadFile(H(id_), p + got, n - got, &r, nullptr)) {
      const DWORD err = ::GetLastError();
      if (err == ERROR_HANDLE_EOF || err == ERROR_BROKEN_PIPE) break;
      return win32::ErrorOfWindows(err);
    }
    if (r == 0) break;
    got += r;
  }
  return Error::None;
}

Error File::Write(const void* buf, std::uint32_t n, std::uint32_t& put) const {
  put = 0;
  const auto* p = static_cast<const unsigned char*>(buf);
  while (put < n) {
    DWORD w = 0;
    if (!::WriteFile(H(id_), p + put, n - put, &w, nullptr)) {
      const DWORD err = ::GetLastError();
      if (err == ERROR_DISK_FULL || err == ERROR_HANDLE_DISK_FULL) break;
      return win32::ErrorOfWindows(err);
    }
    if (w == 0) break;
    put += w;
  }
  return Error::None;
}

Error File::Seek(std::int64_t offset, SeekFrom from, std::int64_t& pos) const {
  const DWORD method = from == SeekFrom::Start ? FILE_BEGIN : from == SeekFrom::Current ? FILE_CURRENT : FILE_END;
  LARGE_INTEGER to, at;
  to.QuadPart = offset;
  if (!::SetFilePointerEx(H(id_), to, &at, method)) return Last();
  pos = at.QuadPart;
  return Error::None;
}

Error File::Size(std::int64_t& size) const {
  LARGE_INTEGER n;
  if (!::GetFileSizeEx(H(id_), &n)) return Last();
  size = n.QuadPart;
  return Error::None;
}

Error File::Truncate() const {
  if (!::SetEndOfFile(H(id_))) return Last();
  return Error::None;
}

Error File::Sync() const {
  // Pipes and the console have nothing to flush.
  if (!::FlushFileBuffers(H(id_)) && ::GetFileType(H(id_)) == FILE_TYPE_DISK) return Last();
  return Error::None;
}

Error File::ModifiedTime(std::int64_t& unixSeconds) const {
  FILETIME written;
  if (!::GetFileTime(H(id_), nullptr, nullptr, &written)) return Last();
  unixSeconds = win32::UnixSeconds(written);
  return Error::None;
}

Error File::SetModifiedTime(std::int64_t unixSeconds) const {
  const FILETIME written = win32::FileTimeOf(unixSeconds);
  if (!::SetFileTime(H(id_), nullptr, nullptr, &written)) return Last();
  return Error::None;
}

// The entry's own attributes: a link is not followed here, and its target's
// are not needed by any caller.
Error Stat(const std::string& hostPath, bool, FileInfo& info, int) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!::GetFileAttributesExW(win32::WidePath(hostPath).c_str(), GetFileExInfoStandard, &data)) return Last();
  const std::uint64_t size = (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  Describe(data.dwFileAttributes, size, data.ftLastWriteTime, info);
  return Error::None;
}

Error StatOpen(File file, const std::string&, FileInfo& info) {
  BY_HANDLE_FILE_INFORMATION data;
  if (!::GetFileInformationByHandle(H(file.Id()), &data)) return Last();
  const std::uint64_t size = (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  Describe(data.dwFileAttributes, size, data.ftLastWriteTime, info);
  return Error::None;
}

Error ListDirectory(const std::string& hostDir, std::vector<std::string>& names, bool& readOnlyMount) {
  names.clear();
  readOnlyMount = false;
  WIN32_FIND_DATAW data;
  HANDLE h = ::FindFirstFileW(win32::WidePath(detail::JoinHost(hostDir, "*")).c_str(), &data);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD err = ::GetLastError();
    if (err == ERROR_FILE_NOT_FOUND || err == ERROR_NO_MORE_FILES) return Error::None;
    return win32::ErrorOfWindows(err);
  }
  do {
    std::string n = win32::Narrow(data.cFileName);
    if (n != "." && n != "..") names.push_back(std::move(n));
  } while (::FindNextFileW(h, &data));
  ::FindClose(h);
  return Error::None;
}

// The owner of the entry is this user, or the owner this process gives what
// it makes (an administrator's runs make files owned by the Administrators
// group).
bool OwnedByMe(const std::string& hostPath) {
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  std::wstring wide = win32::WidePath(hostPath);
  if (::GetNamedSecurityInfoW(wide.data(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr,
                              nullptr, &sd) != ERROR_SUCCESS) {
    return false;
  }
  bool mine = false;
  HANDLE token = nullptr;
  if (owner != nullptr && ::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) {
    std::vector<unsigned char> user, makes;
    const PSID userSid = TokenSid(token, TokenUser, user);
    const PSID ownerSid = TokenSid(token, TokenOwner, makes);
    mine = (userSid != nullptr && ::EqualSid(owner, userSid)) || (ownerSid != nullptr && ::EqualSid(owner, ownerSid));
    ::CloseHandle(token);
  }
  ::LocalFree(sd);
  return mine;
}

Error RemoveFile(const std::string& hostPath) {
  if (!::DeleteFileW(win32::WidePath(hostPath).c_str())) return Last();
  return Error::None;
}

Error RenameNoReplace(const std::string& from, const std::string& to) {
  // Without MOVEFILE_REPLACE_EXISTING nothing is replaced, and without
  // MOVEFILE_COPY_ALLOWED nothing leaves its volume.
  if (!::MoveFileExW(win32::WidePath(from).c_str(), win32::WidePath(to).c_str(), 0)) return Last();
  return Error::None;
}

// A directory made here takes the permissions of its parent; the user's
// temporary directory is that user's alone.
Error MakeDirectory(const std::string& hostPath, bool) {
  if (!::CreateDirectoryW(win32::WidePath(hostPath).c_str(), nullptr)) return Last();
  return Error::None;
}

Error RemoveEmptyDirectory(const std::string& hostPath) {
  if (!::RemoveDirectoryW(win32::WidePath(hostPath).c_str())) return Last();
  return Error::None;
}

Error SyncDirectory(const std::string& hostDir) {
  if (!IsDirectory(hostDir)) return Error::PathNotFound;
  // NTFS journals its directory entries: a rename is on the disk once the
  // file system says so. A directory handle opened for writing can be
  // flushed where the file system allows it; elsewhere there is nothing
  // more to do.
  HANDLE h = ::CreateFileW(win32::WidePath(hostDir).c_str(), GENERIC_READ | GENERIC_WRITE, kShareAll, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h != INVALID_HANDLE_VALUE) {
    ::FlushFileBuffers(h);
    ::CloseHandle(h);
  }
  return Error::None;
}

std::string TemporaryBase() {
  wchar_t buf[MAX_PATH + 1];
  const DWORD n = ::GetTempPathW(MAX_PATH + 1, buf);
  std::string base;
  if (n == 0 || n > MAX_PATH || !CanonicalDirectory(win32::Narrow(std::wstring_view(buf, n)), base)) return {};
  return base;
}

}  // namespace velm::platform::host

// The host services of the shared part, on Windows.
#include "platform/host.h"

#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform/dos_internal.h"
#include "platform/host_files.h"
#include "platform/runtime.h"
#include "platform/win32/wide.h"

namespace velm::platform {

namespace win32 {

// The first call only measures and the second fills a string of exactly that length. Sizes are
// passed explicitly, so the view needs no terminator and none is counted in the result. The empty
// case returns early because the API treats a length of 0 as an error.
std::wstring Wide(std::string_view utf8) {
  if (utf8.empty()) return {};
  const int n = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

std::string Narrow(std::wstring_view wide) {
  if (wide.empty()) return {};
  // For CP_UTF8 the last two arguments, default character and its flag, must be null or the call
  // fails.
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0,
                                      nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), n, nullptr,
                        nullptr);
  return out;
}

// Host paths are kept with forward slashes; the backslash form is made just for the call. Callers
// such as RemoveLockedDirectory append further backslash parts to the result.
std::wstring WidePath(const std::string& hostPath) {
  std::wstring out = Wide(hostPath);
  for (wchar_t& c : out) {
    if (c == L'/') c = L'\\';
  }
  return out;
}

// Many Windows codes fold into one host error, and DosErrorFromWindows picks the DOS code from
// that. A code not listed becomes Failure, so a new case is needed only where callers must tell it
// apart.
host::Error ErrorOfWindows(DWORD error) {
  using host::Error;
  switch (error) {
    case ERROR_SUCCESS: return Error::None;
    case ERROR_FILE_NOT_FOUND: return Error::NotFound;
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_DIRECTORY:
    case ERROR_FILENAME_EXCED_RANGE:
    case ERROR_BAD_NETPATH: return Error::PathNotFound;
    case ERROR_TOO_MANY_OPEN_FILES: return Error::TooManyOpen;
    case ERROR_ACCESS_DENIED:
    case ERROR_LOCK_VIOLATION:
    case ERROR_CURRENT_DIRECTORY: return Error::Denied;
    case ERROR_SHARING_VIOLATION: return Error::Busy;
    case ERROR_DIR_NOT_EMPTY: return Error::NotEmpty;
    case ERROR_DISK_FULL: return Error::DiskFull;
    case ERROR_INVALID_HANDLE: return Error::BadHandle;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY: return Error::NoMemory;
    case ERROR_INVALID_DRIVE: return Error::InvalidDrive;
    case ERROR_NOT_SAME_DEVICE: return Error::CrossDevice;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS: return Error::Exists;
    case ERROR_WRITE_PROTECT: return Error::ReadOnlyMount;
    case ERROR_NOT_READY: return Error::NoMedium;
    case ERROR_INVALID_PARAMETER:
    case ERROR_NEGATIVE_SEEK:
    case ERROR_INVALID_FUNCTION: return Error::Invalid;
    default: return Error::Failure;
  }
}

DosError DosErrorFromWindows(DWORD error) { return host::DosCode(ErrorOfWindows(error)); }

// FILETIME counts 100 ns ticks from 1601; 11644473600 is the number of seconds from there to 1970.
// Dividing while the value is still unsigned rounds towards the past: half a second before 1970
// gives 11644473599, hence -1, not 0.
std::int64_t UnixSeconds(const FILETIME& ft) {
  const std::uint64_t ticks = (static_cast<std::uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
  return static_cast<std::int64_t>(ticks / 10000000ULL) - 11644473600LL;
}

// The inverse of UnixSeconds, to whole seconds. The time must not lie before 1601, or the sum is
// negative and wraps in the cast.
FILETIME FileTimeOf(std::int64_t unixSeconds) {
  const std::uint64_t ticks = static_cast<std::uint64_t>(unixSeconds + 11644473600LL) * 10000000ULL;
  FILETIME ft;
  ft.dwLowDateTime = static_cast<DWORD>(ticks & 0xFFFFFFFFu);
  ft.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
  return ft;
}

}  // namespace win32

// In text mode the CRT would turn each written "\n" into "\r\n", and on input drop the "\r" and
// take Ctrl-Z as the end.
void UseBinaryStandardStreams() {
  ::_setmode(::_fileno(stdin), _O_BINARY);
  ::_setmode(::_fileno(stdout), _O_BINARY);
}

// The machine's own drive letters, each at its root; the start directory is
// on one of them.
DriveTable DriveTable::Default(const std::string& startDir) {
  DriveTable t;
  const DWORD letters = ::GetLogicalDrives();
  for (int i = 0; i < 26; ++i) {
    // Bit 0 is A, so a mask of 0x0C maps C and D.
    if ((letters & (1u << i)) == 0) continue;
    const char letter = static_cast<char>('A' + i);
    t.Map(letter, std::string{letter, ':', '/'});
  }
  // Covers a start drive the mask lacks, or a mask of 0 after a failed call. A root length of 3
  // guarantees the letter and the prefix used here.
  if (host::RootLength(startDir) == 3 && !t.IsMapped(startDir[0])) {
    t.Map(startDir[0], startDir.substr(0, 3));
  }
  return t;
}

namespace host {

// Only a letter, a colon and a slash make a root: "C:/x" gives 3, while "C:x" and "//server/share"
// give 0.
std::size_t RootLength(std::string_view path) {
  if (path.size() >= 3 && path[1] == ':' && (path[2] == '/' || path[2] == '\\') &&
      ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'))) {
    return 3;
  }
  return 0;
}

const char* PathSeparators() { return "/\\"; }

char PathListSeparator() { return ';'; }

bool LookUpName(const std::string& dir, std::string_view name, std::string& found) {
  // FindFirstFileW gives the entry as it is stored, whatever case was asked;
  // a name with wildcards is never looked up this way.
  if (name.empty() || name.find_first_of("*?") != std::string_view::npos) return false;
  WIN32_FIND_DATAW data;
  HANDLE h = ::FindFirstFileW(win32::WidePath(detail::JoinHost(dir, name)).c_str(), &data);
  if (h == INVALID_HANDLE_VALUE) return false;
  ::FindClose(h);
  // A short (8.3) alias finds the long name: that is another spelling, not
  // this one.
  std::string stored = win32::Narrow(data.cFileName);
  // Asked for "PROGRA~1", the search may return "Program Files", which is refused here;
  // "readme.txt" stored as "README.TXT" passes, and found receives the stored spelling.
  if (!detail::EqualFold(stored, name)) return false;
  found = std::move(stored);
  return true;
}

bool IsDirectory(const std::string& path) {
  const DWORD attr = ::GetFileAttributesW(win32::WidePath(path).c_str());
  // INVALID_FILE_ATTRIBUTES has all bits set, the directory bit too, so it must be ruled out
  // first.
  return attr != INVALID_FILE_ATTRIBUTES && (attr & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool CanonicalDirectory(const std::string& path, std::string& resolved) {
  wchar_t buf[MAX_PATH * 4];
  const DWORD n = ::GetFullPathNameW(win32::WidePath(path).c_str(), MAX_PATH * 4, buf, nullptr);
  // When the buffer is too small the call returns the size it needs, so a count at or above the
  // capacity means buf holds no usable path.
  if (n == 0 || n >= MAX_PATH * 4) return false;
  const std::string full = detail::NormalHostPath(win32::Narrow(std::wstring_view(buf, n)));
  // GetFullPathNameW works on the text alone and succeeds for names that do not exist; resolved
  // stays untouched unless the directory is there.
  if (!IsDirectory(full)) return false;
  resolved = full;
  return true;
}

std::string CurrentDirectory() {
  wchar_t buf[MAX_PATH * 4];
  const DWORD n = ::GetCurrentDirectoryW(MAX_PATH * 4, buf);
  if (n == 0 || n >= MAX_PATH * 4) return "C:/";
  return detail::NormalHostPath(win32::Narrow(std::wstring_view(buf, n)));
}

std::string ProgramPath(const char*, const std::string&) {
  std::vector<wchar_t> buf(MAX_PATH);
  for (;;) {
    const DWORD n = ::GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return {};
    // A truncated path returns the full buffer size, so only a smaller count is complete;
    // otherwise the buffer doubles, 260 to 520 and on.
    if (n < buf.size()) return detail::NormalHostPath(win32::Narrow(std::wstring_view(buf.data(), n)));
    buf.resize(buf.size() * 2);
  }
}

std::int64_t FreeBytes(const std::string& dir) {
  ULARGE_INTEGER available;
  if (!::GetDiskFreeSpaceExW(win32::WidePath(dir).c_str(), &available, nullptr, nullptr)) {
    detail::Done(win32::DosErrorFromWindows(::GetLastError()));
    return -1;
  }
  // Clamped because a larger value would turn negative in the cast and look like the -1 of a
  // failure.
  return available.QuadPart > static_cast<unsigned long long>(INT64_MAX) ? INT64_MAX
                                                                       : static_cast<std::int64_t>(available.QuadPart);
}

bool LocalTime(std::int64_t seconds, std::tm& local) {
  const __time64_t t = seconds;
  return ::_localtime64_s(&local, &t) == 0;
}

void WallClock(std::int64_t& seconds, long& nanoseconds) {
  FILETIME ft;
  ::GetSystemTimePreciseAsFileTime(&ft);
  const std::uint64_t ticks = (static_cast<std::uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
  seconds = static_cast<std::int64_t>(ticks / 10000000ULL) - 11644473600LL;
  // The remainder is below one second: 1234567 ticks are 123456700 ns, and the largest result,
  // 999999900, fits a 32-bit long.
  nanoseconds = static_cast<long>((ticks % 10000000ULL) * 100);
}

void WriteStandardError(const char* data, std::size_t size) {
  HANDLE err = ::GetStdHandle(STD_ERROR_HANDLE);
  // A process may have no standard error, and a write may take only part of the data. Stopping at
  // 0 bytes written prevents an endless loop.
  while (size > 0 && err != nullptr && err != INVALID_HANDLE_VALUE) {
    DWORD put = 0;
    if (!::WriteFile(err, data, static_cast<DWORD>(size), &put, nullptr) || put == 0) break;
    data += put;
    size -= put;
  }
}

// ExitProcess does not unwind the stack, so destructors of live locals do not run.
void QuickExit(int code) { ::ExitProcess(static_cast<UINT>(code)); }

}  // namespace host
}  // namespace velm::platform

// Find first / find next over a Windows directory.
#include <windows.h>

#include <algorithm>
#include <functional>

#include "platform/dos.h"
#include "platform/dos_internal.h"
#include "platform/host.h"
#include "platform/win32/wide.h"

namespace velm::platform {

DosError Dos::FindFirst(std::string_view dosMask, std::uint8_t attrMask, FindData& fd) const {
  fd = FindData{};
  std::string_view dirPart, namePart;
  detail::SplitDosMask(dosMask, dirPart, namePart);

  const std::string absolute = Absolute(dirPart);
  std::string hostDir;
  if (DosError e = ToHost(absolute, hostDir)) return e;
  if (!host::IsDirectory(hostDir)) return detail::Done(kPathNotFound);

  // There is no volume label to offer.
  if (namePart.empty() || attrMask == kAttrVolume) return detail::Done(kNoMoreFiles);

  // Every entry, matched here: Windows' own wildcards also match the short
  // 8.3 aliases, which DOS programs here never see.
  WIN32_FIND_DATAW data;
  HANDLE h = ::FindFirstFileW(win32::WidePath(detail::JoinHost(hostDir, "*")).c_str(), &data);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD err = ::GetLastError();
    if (err != ERROR_FILE_NOT_FOUND && err != ERROR_NO_MORE_FILES) {
      return detail::Done(win32::ErrorForPath(err, hostDir));
    }
  } else {
    do {
      const std::string n = win32::Narrow(data.cFileName);
      if (n == "." || n == "..") continue;
      if (detail::MatchesDosMask(namePart, n)) fd.pending.push_back(n);
    } while (::FindNextFileW(h, &data));
    ::FindClose(h);
  }
  // Byte order makes every search and every walk repeatable.
  std::sort(fd.pending.begin(), fd.pending.end(), std::greater<>());
  fd.hostDir = hostDir;
  fd.mask = attrMask;
  return FindNext(fd);
}

DosError Dos::FindNext(FindData& fd) const {
  constexpr std::uint8_t kSpecial = kAttrHidden | kAttrSystem | kAttrDirectory;
  while (!fd.pending.empty()) {
    std::string name = std::move(fd.pending.back());
    fd.pending.pop_back();
    const std::string path = detail::JoinHost(fd.hostDir, name);
    WIN32_FILE_ATTRIBUTE_DATA info;
    if (!::GetFileAttributesExW(win32::WidePath(path).c_str(), GetFileExInfoStandard, &info)) continue;
    const std::uint8_t attr = win32::AttributesOf(info.dwFileAttributes, name);
    // Plain files always; hidden, system and directory entries when asked.
    if ((attr & kSpecial & ~fd.mask) != 0) continue;
    fd.name = std::move(name);
    fd.attributes = attr;
    const std::uint64_t size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    fd.size = size > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<std::uint32_t>(size);
    PackDosTime(win32::UnixSeconds(info.ftLastWriteTime), fd.time, fd.date);
    // Symbolic links and junctions are not walked into.
    fd.noDescend = (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    return kOk;
  }
  fd.name.clear();
  return detail::Done(kNoMoreFiles);
}

}  // namespace velm::platform

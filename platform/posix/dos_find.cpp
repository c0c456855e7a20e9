// Find first / find next over a host directory.
#include <dirent.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <functional>

#include "platform/dos.h"
#include "platform/dos_internal.h"
#include "platform/posix/dos_stat.h"

namespace velm::platform {

DosError Dos::FindFirst(std::string_view dosMask, std::uint8_t attrMask, FindData& fd) const {
  fd = FindData{};
  std::string_view dirPart, namePart;
  detail::SplitDosMask(dosMask, dirPart, namePart);

  const std::string absolute = Absolute(dirPart);
  std::string hostDir;
  if (DosError e = ToHost(absolute, hostDir)) return e;
  struct stat st {};
  if (::stat(hostDir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return detail::Done(kPathNotFound);
  struct stat root {};
  if (::stat(drives_.HostDir(absolute[0]).c_str(), &root) == 0) fd.driveDevice = root.st_dev;

  // There is no volume label to offer.
  if (namePart.empty() || attrMask == kAttrVolume) return detail::Done(kNoMoreFiles);

  DIR* d = ::opendir(hostDir.c_str());
  if (d == nullptr) return detail::Done(detail::ErrorForPath(errno, hostDir));
  while (const dirent* e = ::readdir(d)) {
    std::string_view n = e->d_name;
    if (n == "." || n == "..") continue;
    if (detail::MatchesDosMask(namePart, n)) fd.pending.emplace_back(n);
  }
  ::closedir(d);
  // Host directories come in no particular order; byte order makes every
  // search and every walk repeatable.
  std::sort(fd.pending.begin(), fd.pending.end(), std::greater<>());
  fd.hostDir = hostDir;
  fd.mask = attrMask;
  struct statvfs vfs {};
  fd.readOnlyFs = ::statvfs(hostDir.c_str(), &vfs) == 0 && (vfs.f_flag & ST_RDONLY) != 0;
  return FindNext(fd);
}

DosError Dos::FindNext(FindData& fd) const {
  constexpr std::uint8_t kSpecial = kAttrHidden | kAttrSystem | kAttrDirectory;
  while (!fd.pending.empty()) {
    std::string name = std::move(fd.pending.back());
    fd.pending.pop_back();
    const std::string path = detail::JoinHost(fd.hostDir, name);
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) continue;  // gone since the search began
    const bool link = S_ISLNK(st.st_mode);
    if (link && ::stat(path.c_str(), &st) != 0) continue;  // a link to nothing
    const std::uint8_t attr = detail::AttributesOf(st, name, path, fd.readOnlyFs ? 1 : 0);
    // Plain files always; hidden, system and directory entries when asked.
    if ((attr & kSpecial & ~fd.mask) != 0) continue;
    fd.name = std::move(name);
    fd.attributes = attr;
    fd.size = st.st_size > 0xFFFFFFFF ? 0xFFFFFFFFu : static_cast<std::uint32_t>(st.st_size);
    PackDosTime(st.st_mtime, fd.time, fd.date);
    fd.noDescend = link || ((attr & kAttrDirectory) != 0 &&
                            static_cast<std::uint64_t>(st.st_dev) != fd.driveDevice);
    return kOk;
  }
  fd.name.clear();
  return detail::Done(kNoMoreFiles);
}

}  // namespace velm::platform

// Find first / find next over a host directory.
#include <algorithm>
#include <functional>

#include "platform/dos.h"
#include "platform/dos_internal.h"
#include "platform/host_files.h"

namespace velm::platform {

using host::Error;

DosError Dos::FindFirst(std::string_view dosMask, std::uint8_t attrMask, FindData& fd) const {
  fd = FindData{};
  std::string_view dirPart, namePart;
  detail::SplitDosMask(dosMask, dirPart, namePart);

  const std::string absolute = Absolute(dirPart);
  std::string hostDir;
  if (DosError e = ToHost(absolute, hostDir)) return e;
  host::FileInfo info;
  if (host::Stat(hostDir, true, info, host::kFactsOnly) != Error::None || !info.directory) {
    return detail::Done(kPathNotFound);
  }
  if (host::Stat(drives_.HostDir(absolute[0]), true, info, host::kFactsOnly) == Error::None) {
    fd.driveDevice = info.device;
  }

  // There is no volume label to offer.
  if (namePart.empty() || attrMask == kAttrVolume) return detail::Done(kNoMoreFiles);

  std::vector<std::string> names;
  if (Error e = host::ListDirectory(hostDir, names, fd.readOnlyFs); e != Error::None) {
    return detail::Done(detail::ErrorForPath(e, hostDir));
  }
  // Matched here, not by the host: Windows' own wildcards also match the
  // short 8.3 aliases, which DOS programs here never see.
  for (std::string& n : names) {
    if (detail::MatchesDosMask(namePart, n)) fd.pending.push_back(std::move(n));
  }
  // Host directories come in no particular order; byte order makes every
  // search and every walk repeatable.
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
    host::FileInfo info;
    const int readOnlyMount = fd.readOnlyFs ? 1 : 0;
    if (host::Stat(path, false, info, readOnlyMount) != Error::None) continue;  // gone since the search began
    const bool link = info.link;
    if (link && host::Stat(path, true, info, readOnlyMount) != Error::None) continue;  // a link to nothing
    const std::uint8_t attr = detail::DosAttributes(info, name);
    // Plain files always; hidden, system and directory entries when asked.
    if ((attr & kSpecial & ~fd.mask) != 0) continue;
    fd.name = std::move(name);
    fd.attributes = attr;
    fd.size = info.size > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<std::uint32_t>(info.size);
    PackDosTime(info.modified, fd.time, fd.date);
    // Links are not walked into, nor directories on another file system.
    fd.noDescend = link || ((attr & kAttrDirectory) != 0 && info.device != fd.driveDevice);
    return kOk;
  }
  fd.name.clear();
  return detail::Done(kNoMoreFiles);
}

}  // namespace velm::platform

#include "platform/temp_directory.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "platform/descriptor_ledger.h"
#include "platform/directory_lock.h"
#include "platform/temp_names.h"

namespace velm::platform {

namespace {

// Each directory in use is held locked by its run until it is removed, so
// the lock outlives no run, not even one killed outright.
std::map<std::string, int>& Locks() {
  static std::map<std::string, int> locks;
  return locks;
}

// Removes the files of a locked directory and the directory.
void RemoveLocked(const std::string& hostPath, int fd) {
  const int listFd = ::dup(fd);
  detail::OwnDescriptor(listFd);
  if (DIR* d = listFd >= 0 ? ::fdopendir(listFd) : nullptr) {
    while (const dirent* e = ::readdir(d)) {
      const std::string name = e->d_name;
      if (name != "." && name != "..") ::unlinkat(fd, name.c_str(), 0);
    }
    detail::ReleaseDescriptor(listFd, "listing of a temporary directory");
    ::closedir(d);
  } else if (listFd >= 0) {
    detail::CloseOwned(listFd, "listing of a temporary directory");
  }
  ::rmdir(hostPath.c_str());
}

// A run that was killed leaves its directory behind: every directory of
// ours under the temporary directory that no run holds any more is
// removed. A directory beside the library is never swept: a name there
// could be the user's.
void SweepAbandoned(const std::string& hostBase) {
  DIR* d = ::opendir(hostBase.c_str());
  if (d == nullptr) return;
  std::vector<std::string> names;
  while (const dirent* e = ::readdir(d)) {
    if (detail::IsTempName(e->d_name)) names.push_back(e->d_name);
  }
  ::closedir(d);
  for (const std::string& name : names) {
    const std::string host = hostBase + "/" + name;
    struct stat st {};
    if (::lstat(host.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) continue;
    if (Locks().count(host) != 0) continue;
    const int fd = LockHostDirectory(host, false);
    if (fd < 0) continue;
    RemoveLocked(host, fd);
    detail::CloseOwned(fd, "sweep");
  }
}

enum class Held { Yes, Gone, Refused };

// Locks a directory just made. A sweep of another run may have taken it in
// the moment before, unlocked as it was: then it is gone, or held by that
// sweep, which is removing it, and the caller tries the next name. A
// directory that is there but cannot be locked for another reason is
// removed again, and the caller fails: an unlocked directory would be swept
// from under this run.
Held Hold(const std::string& host) {
  errno = 0;
  const int fd = LockHostDirectory(host, false);
  if (fd >= 0) {
    Locks()[host] = fd;
    return Held::Yes;
  }
  if (errno == EWOULDBLOCK) return Held::Gone;
  struct stat st {};
  if (::lstat(host.c_str(), &st) != 0 && errno == ENOENT) return Held::Gone;
  ::rmdir(host.c_str());
  return Held::Refused;
}

}  // namespace

DosError MakeTempDirectory(Dos& dos, std::string_view fallbackDir, std::string& dosPath) {
  const char* tmp = std::getenv("TMPDIR");
  std::string hostBase = (tmp != nullptr && *tmp == '/') ? tmp : "/tmp";
  while (hostBase.size() > 1 && hostBase.back() == '/') hostBase.pop_back();
  char resolved[4096];
  if (::realpath(hostBase.c_str(), resolved) != nullptr) hostBase = resolved;
  const std::string dosBase = dos.ToDos(hostBase);
  if (!dosBase.empty() && detail::TempDirectoryFits(dosBase + "\\")) {
    SweepAbandoned(hostBase);
    dos.DirectoriesChanged();
    for (int attempt = 0; attempt < 16; ++attempt) {
      const std::string host = hostBase + "/" + detail::RandomTempName();
      if (::mkdir(host.c_str(), 0700) == 0) {
        const Held held = Hold(host);
        if (held == Held::Gone) continue;
        if (held == Held::Refused) return kGeneralFailure;
        dosPath = dos.ToDos(host) + "\\";
        return kOk;
      }
      if (errno != EEXIST) break;
    }
  }
  std::string base(fallbackDir);
  if (!base.empty() && base.back() != '\\') base += '\\';
  if (!detail::TempDirectoryFits(base)) return kPathNotFound;
  DosError err = kGeneralFailure;
  for (int attempt = 0; attempt < 16; ++attempt) {
    const std::string path = base + detail::RandomTempName();
    err = dos.MakeDir(path);
    if (err == kOk) {
      std::string host;
      if (dos.ToHost(path, host) != kOk) {
        dos.RemoveDir(path);
        return kGeneralFailure;
      }
      const Held held = Hold(host);
      if (held == Held::Gone) continue;
      if (held == Held::Refused) return kGeneralFailure;
      dosPath = path + "\\";
      return kOk;
    }
    if (err != kFileExists && err != kAccessDenied) break;
  }
  // Every name taken, or every directory made swept away before it was held.
  return err == kOk ? kGeneralFailure : err;
}

void RemoveTempDirectory(Dos& dos, const std::string& dosPath) {
  if (dosPath.empty()) return;
  FindData fd;
  for (DosError e = dos.FindFirst(dosPath + "*.*", kAttrHidden | kAttrSystem | kAttrReadOnly, fd);
       e == kOk; e = dos.FindNext(fd)) {
    if ((fd.attributes & kAttrDirectory) == 0) dos.Delete(dosPath + fd.name);
  }
  std::string dir = dosPath;
  if (dir.size() > 3 && dir.back() == '\\') dir.pop_back();
  std::string host;
  const bool located = dos.ToHost(dir, host) == kOk;
  dos.RemoveDir(dir);
  if (located) {
    auto it = Locks().find(host);
    if (it != Locks().end()) {
      detail::CloseOwned(it->second, "temporary directory removal");
      Locks().erase(it);
    }
  }
}

}  // namespace velm::platform

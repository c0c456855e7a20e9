/*
 * Locks host directories with flock on an open descriptor, which then stands for the lock: closing
 * it gives the lock up. LockHostDirectory and its unlock work on bare descriptors, while
 * LockDirectory and UnlockDirectory take DOS paths and count repeated locks in a table keyed by
 * device and inode. Among those counted locks, only the first of a directory reaches the host and
 * only the last unlock releases it.
 */
#include "platform/directory_lock.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <utility>

#include "platform/descriptor_ledger.h"

namespace velm::platform {

namespace {

struct Held {
  int fd = -1;
  int count = 0;
};

// By device and inode: two descriptors of one directory would lock each
// other out within this process.
std::map<std::pair<dev_t, ino_t>, Held>& HeldLocks() {
  static std::map<std::pair<dev_t, ino_t>, Held> held;
  return held;
}

bool Identify(Dos& dos, std::string_view dosDir, std::string& host, std::pair<dev_t, ino_t>& id) {
  std::string dir(dosDir);
  // A trailing backslash goes unless the path is a root: "C:\DATA\" becomes "C:\DATA", but "C:\"
  // has three characters and stays.
  if (dir.size() > 3 && dir.back() == '\\') dir.pop_back();
  if (dos.ToHost(dir, host) != kOk) return false;
  struct stat st {};
  if (::stat(host.c_str(), &st) != 0) return false;
  id = {st.st_dev, st.st_ino};
  return true;
}

}  // namespace

int LockHostDirectory(const std::string& hostPath, bool followLinks, bool* heldElsewhere) {
  if (heldElsewhere != nullptr) *heldElsewhere = false;
  const int fd = ::open(hostPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (followLinks ? 0 : O_NOFOLLOW));
  if (fd < 0) return -1;
  detail::OwnDescriptor(fd);
  struct stat opened {}, named {};
  const int named_ok = followLinks ? ::stat(hostPath.c_str(), &named) : ::lstat(hostPath.c_str(), &named);
  // The name may have come to lead elsewhere since the open, so the descriptor must still be the
  // directory the name gives; otherwise the lock would guard the wrong one.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::fstat(fd, &opened) != 0 || named_ok != 0 ||
      opened.st_ino != named.st_ino || opened.st_dev != named.st_dev) {
    const int err = errno;
    detail::CloseOwned(fd, "refused directory lock");
    if (heldElsewhere != nullptr) *heldElsewhere = err == EWOULDBLOCK;
    errno = err;
    return -1;
  }
  return fd;
}

void UnlockHostDirectory(int lock) {
  if (lock >= 0) detail::CloseOwned(lock, "directory unlock");
}

void RemoveLockedDirectory(const std::string& hostPath, int lock) {
  // Through the locked descriptor: these are the files of the directory
  // locked, whatever the name leads to now. unlinkat asks nothing of the
  // files' own modes.
  const int listFd = ::dup(lock);
  detail::OwnDescriptor(listFd);
  if (DIR* d = listFd >= 0 ? ::fdopendir(listFd) : nullptr) {
    while (const dirent* e = ::readdir(d)) {
      const std::string name = e->d_name;
      if (name != "." && name != "..") ::unlinkat(lock, name.c_str(), 0);
    }
    // closedir closes the descriptor itself, so the ledger must let go of it first.
    detail::ReleaseDescriptor(listFd, "listing of a locked directory");
    ::closedir(d);
  } else if (listFd >= 0) {
    detail::CloseOwned(listFd, "listing of a locked directory");
  }
  ::rmdir(hostPath.c_str());
  UnlockHostDirectory(lock);
}

DosError LockDirectory(Dos& dos, std::string_view dosDir) {
  std::string host;
  std::pair<dev_t, ino_t> id;
  if (!Identify(dos, dosDir, host, id)) return kPathNotFound;
  Held& held = HeldLocks()[id];
  if (held.count == 0) {
    // A directory replaced under its name is refused without any call setting errno; the cleared
    // value then stays 0 and is reported as a lock violation.
    errno = 0;
    held.fd = LockHostDirectory(host, true);
    if (held.fd < 0) {
      const int err = errno;
      HeldLocks().erase(id);
      return err == EWOULDBLOCK || err == 0 ? kLockViolation : DosErrorFromErrno(err);
    }
  }
  ++held.count;
  return kOk;
}

void UnlockDirectory(Dos& dos, std::string_view dosDir) {
  std::string host;
  std::pair<dev_t, ino_t> id;
  if (!Identify(dos, dosDir, host, id)) return;
  auto it = HeldLocks().find(id);
  if (it == HeldLocks().end()) return;
  // Locked twice, the count goes 2, 1, 0 and the descriptor is closed at 0.
  if (--it->second.count == 0) {
    detail::CloseOwned(it->second.fd, "directory unlock");
    HeldLocks().erase(it);
  }
}

}  // namespace velm::platform

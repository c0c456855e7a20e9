#include "platform/directory_lock.h"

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
  if (dir.size() > 3 && dir.back() == '\\') dir.pop_back();
  if (dos.ToHost(dir, host) != kOk) return false;
  struct stat st {};
  if (::stat(host.c_str(), &st) != 0) return false;
  id = {st.st_dev, st.st_ino};
  return true;
}

}  // namespace

int LockHostDirectory(const std::string& hostPath, bool followLinks) {
  const int fd = ::open(hostPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (followLinks ? 0 : O_NOFOLLOW));
  if (fd < 0) return -1;
  detail::OwnDescriptor(fd);
  struct stat opened {}, named {};
  const int named_ok = followLinks ? ::stat(hostPath.c_str(), &named) : ::lstat(hostPath.c_str(), &named);
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::fstat(fd, &opened) != 0 || named_ok != 0 ||
      opened.st_ino != named.st_ino || opened.st_dev != named.st_dev) {
    const int err = errno;
    detail::CloseOwned(fd, "refused directory lock");
    errno = err;
    return -1;
  }
  return fd;
}

void UnlockHostDirectory(int lock) {
  if (lock >= 0) detail::CloseOwned(lock, "directory unlock");
}

DosError LockDirectory(Dos& dos, std::string_view dosDir) {
  std::string host;
  std::pair<dev_t, ino_t> id;
  if (!Identify(dos, dosDir, host, id)) return kPathNotFound;
  Held& held = HeldLocks()[id];
  if (held.count == 0) {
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
  if (--it->second.count == 0) {
    detail::CloseOwned(it->second.fd, "directory unlock");
    HeldLocks().erase(it);
  }
}

}  // namespace velm::platform

// Operations on names: attributes, delete, rename, directories.
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/dos.h"
#include "platform/descriptor_ledger.h"
#include "platform/dos_internal.h"
#include "platform/posix/dos_stat.h"

namespace velm::platform {

namespace detail {

std::uint8_t AttributesOf(const struct stat& st, std::string_view name, const std::string& hostPath,
                          int readOnlyFs) {
  std::uint8_t attr = 0;
  if (S_ISDIR(st.st_mode)) {
    attr |= kAttrDirectory;
  } else if (S_ISREG(st.st_mode)) {
    attr |= kAttrArchive;
  } else {
    // FIFOs, sockets and devices are no files a DOS program should pick up
    // by accident: searches offer them only when system entries are asked for.
    attr |= kAttrSystem;
  }
  if (!name.empty() && name[0] == '.') attr |= kAttrHidden;
  // A file without any write permission is read-only even for a user the
  // host would let write (root), as the DOS attribute is the file's own;
  // otherwise the host's answer counts (a read-only mount, foreign owner).
  bool writable = S_ISDIR(st.st_mode) || (st.st_mode & 0222) != 0;
  if (writable && !S_ISDIR(st.st_mode) && readOnlyFs >= 0) {
    const uid_t me = ::geteuid();
    if (me == 0 || st.st_uid == me) {
      writable = readOnlyFs == 0 && (me == 0 || (st.st_mode & S_IWUSR) != 0);
      readOnlyFs = -2;  // settled
    }
  }
  if (writable && readOnlyFs != -2 && !hostPath.empty() &&
      ::faccessat(AT_FDCWD, hostPath.c_str(), W_OK, AT_EACCESS) != 0 &&
      (errno == EACCES || errno == EROFS || errno == ETXTBSY || errno == EPERM)) {
    writable = false;
  }
  if (!writable) attr |= kAttrReadOnly;
  return attr;
}

}  // namespace detail

namespace {

bool SameDrive(const Dos& dos, std::string_view a, std::string_view b) {
  return dos.Absolute(a)[0] == dos.Absolute(b)[0];
}

// "C:\" as Absolute gives it.
bool IsDriveRoot(const std::string& absolute) { return absolute.size() <= 3; }

}  // namespace

DosError Dos::GetAttributes(std::string_view dosPath, std::uint8_t& attr) const {
  attr = 0;
  std::string host;
  if (DosError e = ToHost(dosPath, host)) return e;
  struct stat st {};
  if (::stat(host.c_str(), &st) != 0) return detail::Done(detail::ErrorForPath(errno, host));
  // A drive root has no name, so it is never hidden.
  const bool root = IsDriveRoot(Absolute(dosPath));
  attr = detail::AttributesOf(st, root ? std::string_view() : detail::HostBaseName(host), host);
  return kOk;
}

DosError Dos::Delete(std::string_view dosPath) {
  std::string host;
  if (DosError e = ToHost(dosPath, host)) return e;
  struct stat st {};
  if (::lstat(host.c_str(), &st) != 0) return detail::Done(detail::ErrorForPath(errno, host));
  if (S_ISDIR(st.st_mode)) return detail::Done(kAccessDenied);
  // DOS keeps a read-only file; a link is judged by the link itself.
  if (!S_ISLNK(st.st_mode) && (detail::AttributesOf(st, "", host) & kAttrReadOnly) != 0) {
    return detail::Done(kAccessDenied);
  }
  if (::unlink(host.c_str()) != 0) return detail::Done(detail::ErrorForPath(errno, host));
  return kOk;
}

DosError Dos::Rename(std::string_view from, std::string_view to) {
  DirectoriesChanged();
  std::string source, target;
  if (DosError e = ToHost(from, source)) return e;
  if (DosError e = ToHost(to, target)) return e;
  if (!SameDrive(*this, from, to)) return detail::Done(kNotSameDevice);
  struct stat st {};
  if (::lstat(source.c_str(), &st) != 0) return detail::Done(detail::ErrorForPath(errno, source));
  // The target's lookup found any case variant of it, so this also keeps
  // "NEW.VLM" from landing on an existing "new.vlm".
  struct stat existing {};
  if (::lstat(target.c_str(), &existing) == 0) return detail::Done(kAccessDenied);
  // Linux; macOS: renamex_np(source, target, RENAME_EXCL).
  if (::renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return kOk;
  int err = errno;
  if (err == EINVAL || err == ENOSYS || err == ENOTSUP) {
    // A file system without the no-replace rename: a hard link cannot
    // replace anything either. Directories cannot be linked; for them the
    // check above is all there is.
    if (!S_ISDIR(st.st_mode)) {
      if (::link(source.c_str(), target.c_str()) == 0) {
        if (::unlink(source.c_str()) == 0) return kOk;
        err = errno;
        ::unlink(target.c_str());
        return detail::Done(DosErrorFromErrno(err));
      }
      err = errno;
      if (err == EPERM || err == ENOTSUP || err == EOPNOTSUPP) {
        if (::lstat(target.c_str(), &existing) == 0) return detail::Done(kAccessDenied);
        if (::rename(source.c_str(), target.c_str()) == 0) return kOk;
        err = errno;
      }
    } else if (::rename(source.c_str(), target.c_str()) == 0) {
      return kOk;
    } else {
      err = errno;
    }
  }
  // EINVAL: a directory into its own subtree.
  if (err == EEXIST || err == ENOTEMPTY || err == EINVAL) return detail::Done(kAccessDenied);
  return detail::Done(detail::ErrorForPath(err, err == ENOENT ? target : source));
}

DosError Dos::MakeDir(std::string_view dosPath) {
  DirectoriesChanged();
  std::string host;
  if (DosError e = ToHost(dosPath, host)) return e;
  if (::mkdir(host.c_str(), 0777) != 0) {
    // DOS answers "access denied" for a name that is taken.
    if (errno == EEXIST) return detail::Done(kAccessDenied);
    return detail::Done(errno == ENOENT ? kPathNotFound : detail::ErrorForPath(errno, host));
  }
  return kOk;
}

DosError Dos::RemoveDir(std::string_view dosPath) {
  DirectoriesChanged();
  std::string host;
  if (DosError e = ToHost(dosPath, host)) return e;
  if (IsDriveRoot(Absolute(dosPath))) return detail::Done(kAccessDenied);  // a drive root stays
  if (::rmdir(host.c_str()) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return detail::Done(kPathNotFound);
    return detail::Done(DosErrorFromErrno(errno));
  }
  return kOk;
}

DosError Dos::FlushDirectoryOf(std::string_view dosPath) {
  std::string host;
  if (DosError e = ToHost(dosPath, host)) return e;
  const std::string dir = detail::HostParent(host);
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return detail::Done(DosErrorFromErrno(errno) == kFileNotFound ? kPathNotFound : DosErrorFromErrno(errno));
  detail::OwnDescriptor(fd);
  const int r = ::fsync(fd);
  const int err = errno;
  detail::CloseOwned(fd, "directory flush");
  if (r != 0 && err != EINVAL) return detail::Done(DosErrorFromErrno(err));
  return kOk;
}

}  // namespace velm::platform

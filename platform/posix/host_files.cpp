// The host's files on POSIX. Where macOS differs it is noted.
#include "platform/host_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "platform/descriptor_ledger.h"

namespace velm::platform::host {

namespace {

// Reads errno, so it must come straight after the failed call; any call in between could overwrite
// the reason.
Error Last() { return ErrorOfErrno(errno); }

int Fd(std::intptr_t id) { return static_cast<int>(id); }

// The errors that mean the file is there but may not be written. Any other failure, such as
// ENOENT, is no answer, and Describe then keeps what the mode bits said.
bool RefusesWrite(int err) { return err == EACCES || err == EROFS || err == ETXTBSY || err == EPERM; }

// Fills info from st; hostPath, when given, is asked whether it may be
// written.
void Describe(const struct stat& st, const std::string& hostPath, int readOnlyMount, FileInfo& info) {
  info = FileInfo{};
  info.directory = S_ISDIR(st.st_mode);
  info.regular = S_ISREG(st.st_mode);
  info.link = S_ISLNK(st.st_mode);
  info.markedReadOnly = info.regular && (st.st_mode & 0222) == 0;
  info.size = st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
  info.modified = st.st_mtime;
  info.device = static_cast<std::uint64_t>(st.st_dev);
  // A file without any write permission is read-only even for a user the
  // host would let write (root), as the DOS attribute is the file's own;
  // otherwise the host's answer counts (a read-only mount, foreign owner).
  bool writable = info.directory || (st.st_mode & 0222) != 0;
  // A caller after the facts alone asks nothing more.
  bool settled = readOnlyMount == kFactsOnly;
  // The mode bits answer for the owner without another system call. With mode 0464 the group's
  // write bit passes the test above, but the owner lacks S_IWUSR, so the owner's file is
  // read-only; root needs just one write bit of any class.
  if (writable && !settled && !info.directory && readOnlyMount >= 0) {
    const uid_t me = ::geteuid();
    if (me == 0 || st.st_uid == me) {
      writable = readOnlyMount == 0 && (me == 0 || (st.st_mode & S_IWUSR) != 0);
      settled = true;
    }
  }
  // AT_EACCESS asks for the effective user, the same one geteuid names above; plain access rules
  // would go by the real user.
  if (writable && !settled && !hostPath.empty() &&
      ::faccessat(AT_FDCWD, hostPath.c_str(), W_OK, AT_EACCESS) != 0 && RefusesWrite(errno)) {
    writable = false;
  }
  info.readOnly = !writable;
}

}  // namespace

// On any failure file is left as a default File, never with an old or half-opened descriptor.
Error File::Open(const std::string& hostPath, Mode mode, File& file) {
  file = File();
  int flags = O_RDONLY;
  switch (mode) {
    case Mode::Read: flags = O_RDONLY; break;
    case Mode::ReadWrite: flags = O_RDWR; break;
    case Mode::Create: flags = O_RDWR | O_CREAT | O_TRUNC; break;
    // O_EXCL makes an existing name fail, a symbolic link included, so the file opened is one this
    // call created.
    case Mode::CreateNew: flags = O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW; break;
  }
  // Opened without blocking on a FIFO; the descriptor gets its normal
  // blocking reads back below.
  const int fd = ::open(hostPath.c_str(), flags | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666);
  if (fd < 0) return Last();
  detail::OwnDescriptor(fd);
  struct stat st {};
  // A read-only open of a directory succeeds on POSIX, so the descriptor has to be asked what it
  // is.
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    detail::CloseOwned(fd, "open of a directory");
    return Error::IsDirectory;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  file = File(fd);
  return Error::None;
}

// The id is dropped before closing, so even after an error this object no longer names a number
// the system may hand out again.
Error File::Close() {
  const int fd = Fd(id_);
  id_ = kNone;
  // The descriptor is gone after close() whatever it answers.
  if (detail::CloseOwned(fd, "close of a file") != 0 && errno != EINTR) return Last();
  return Error::None;
}

// Repeats short reads, as pipes give them, until n bytes are in or the input ends. Error::None
// with got < n therefore means the end was reached; after an error got still counts the bytes
// already read.
Error File::Read(void* buf, std::uint32_t n, std::uint32_t& got) const {
  got = 0;
  auto* p = static_cast<unsigned char*>(buf);
  while (got < n) {
    const ssize_t r = ::read(Fd(id_), p + got, n - got);
    if (r < 0) {
      if (errno == EINTR) continue;
      return Last();
    }
    if (r == 0) break;
    got += static_cast<std::uint32_t>(r);
  }
  return Error::None;
}

// A full disk, quota or size limit is no error here but a short count. With n = 1000, a first
// write of 600 and then ENOSPC, the result is Error::None with put = 600, so callers must compare
// put with n.
Error File::Write(const void* buf, std::uint32_t n, std::uint32_t& put) const {
  put = 0;
  const auto* p = static_cast<const unsigned char*>(buf);
  while (put < n) {
    const ssize_t w = ::write(Fd(id_), p + put, n - put);
    if (w < 0) {
      if (errno == EINTR) continue;
      if (errno == ENOSPC || errno == EDQUOT || errno == EFBIG) break;
      return Last();
    }
    if (w == 0) break;
    put += static_cast<std::uint32_t>(w);
  }
  return Error::None;
}

Error File::Seek(std::int64_t offset, SeekFrom from, std::int64_t& pos) const {
  const int whence = from == SeekFrom::Start ? SEEK_SET : from == SeekFrom::Current ? SEEK_CUR : SEEK_END;
  const off_t r = ::lseek(Fd(id_), static_cast<off_t>(offset), whence);
  if (r < 0) return Last();
  pos = r;
  return Error::None;
}

Error File::Size(std::int64_t& size) const {
  struct stat st {};
  if (::fstat(Fd(id_), &st) != 0) return Last();
  size = st.st_size;
  return Error::None;
}

// Makes the current position the file's end: at 10 a file of 100 bytes keeps 10, at 150 it grows
// with zeros. The position itself stays.
Error File::Truncate() const {
  const off_t at = ::lseek(Fd(id_), 0, SEEK_CUR);
  if (at < 0 || ::ftruncate(Fd(id_), at) != 0) return Last();
  return Error::None;
}

Error File::Sync() const {
  // On the flushing thread: the handle's owner must not close it meanwhile.
  const detail::DescriptorUse use(Fd(id_), "flush");
  // Pipes and devices cannot be synced and have nothing to lose.
  if (::fsync(Fd(id_)) != 0 && errno != EINVAL && errno != EROFS) return Last();
  return Error::None;
}

Error File::ModifiedTime(std::int64_t& unixSeconds) const {
  struct stat st {};
  if (::fstat(Fd(id_), &st) != 0) return Last();
  unixSeconds = st.st_mtime;
  return Error::None;
}

Error File::SetModifiedTime(std::int64_t unixSeconds) const {
  timespec times[2];
  times[0].tv_sec = 0;
  // Leaves the access time as it is; tv_sec is ignored with this value.
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = static_cast<time_t>(unixSeconds);
  times[1].tv_nsec = 0;
  if (::futimens(Fd(id_), times) != 0) return Last();
  return Error::None;
}

Error Stat(const std::string& hostPath, bool followLinks, FileInfo& info, int readOnlyMount) {
  struct stat st {};
  const int r = followLinks ? ::stat(hostPath.c_str(), &st) : ::lstat(hostPath.c_str(), &st);
  if (r != 0) return Last();
  Describe(st, hostPath, readOnlyMount, info);
  return Error::None;
}

// The facts come from the descriptor, so they hold even if the path now names another file; only
// the question of writing goes to hostPath. The -1 leaves the mount unknown, which skips the
// owner's shortcut in Describe.
Error StatOpen(File file, const std::string& hostPath, FileInfo& info) {
  struct stat st {};
  if (::fstat(Fd(file.Id()), &st) != 0) return Last();
  Describe(st, hostPath, -1, info);
  return Error::None;
}

// Names come in the order the host gives them, unsorted. readOnlyMount can be passed on to Stat
// for the entries; it stays false when the file system cannot be asked.
Error ListDirectory(const std::string& hostDir, std::vector<std::string>& names, bool& readOnlyMount) {
  names.clear();
  readOnlyMount = false;
  DIR* d = ::opendir(hostDir.c_str());
  if (d == nullptr) return Last();
  while (const dirent* e = ::readdir(d)) {
    std::string_view n = e->d_name;
    if (n != "." && n != "..") names.emplace_back(n);
  }
  ::closedir(d);
  struct statvfs vfs {};
  readOnlyMount = ::statvfs(hostDir.c_str(), &vfs) == 0 && (vfs.f_flag & ST_RDONLY) != 0;
  return Error::None;
}

bool OwnedByMe(const std::string& hostPath) {
  struct stat st {};
  return ::lstat(hostPath.c_str(), &st) == 0 && st.st_uid == ::geteuid();
}

Error RemoveFile(const std::string& hostPath) {
  if (::unlink(hostPath.c_str()) != 0) return Last();
  return Error::None;
}

Error RenameNoReplace(const std::string& from, const std::string& to) {
  // Linux; macOS: renamex_np(from, to, RENAME_EXCL).
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return Error::None;
  int err = errno;
  // These three say that the flag is not supported here. Any other error, EEXIST above all, is the
  // real answer and must not reach the fallbacks.
  if (err != EINVAL && err != ENOSYS && err != ENOTSUP) return ErrorOfErrno(err);
  // A file system without the no-replace rename: a hard link cannot
  // replace anything either. Directories cannot be linked; for them the
  // caller's look at the target is all there is.
  struct stat st {}, existing {};
  if (::lstat(from.c_str(), &st) != 0) return Last();
  if (S_ISDIR(st.st_mode)) {
    if (::rename(from.c_str(), to.c_str()) == 0) return Error::None;
    return Last();
  }
  if (::link(from.c_str(), to.c_str()) == 0) {
    if (::unlink(from.c_str()) == 0) return Error::None;
    // Kept before the new name is taken back, since that unlink may change errno. The file then
    // remains under its old name alone.
    err = errno;
    ::unlink(to.c_str());
    return ErrorOfErrno(err);
  }
  err = errno;
  if (err != EPERM && err != ENOTSUP && err != EOPNOTSUPP) return ErrorOfErrno(err);
  // Without hard links only a plain rename is left, and that replaces its target, hence the look
  // first. lstat also counts a dangling link as existing.
  if (::lstat(to.c_str(), &existing) == 0) return Error::Exists;
  if (::rename(from.c_str(), to.c_str()) == 0) return Error::None;
  return Last();
}

Error MakeDirectory(const std::string& hostPath, bool privateDir) {
  if (::mkdir(hostPath.c_str(), privateDir ? 0700 : 0777) != 0) return Last();
  return Error::None;
}

Error RemoveEmptyDirectory(const std::string& hostPath) {
  if (::rmdir(hostPath.c_str()) != 0) return Last();
  return Error::None;
}

Error SyncDirectory(const std::string& hostDir) {
  const int fd = ::open(hostDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Last();
  detail::OwnDescriptor(fd);
  const int r = ::fsync(fd);
  // Saved because closing may change errno. EINVAL comes from file systems that cannot sync a
  // directory and counts as success.
  const int err = errno;
  detail::CloseOwned(fd, "directory flush");
  if (r != 0 && err != EINVAL) return ErrorOfErrno(err);
  return Error::None;
}

std::string TemporaryBase() {
  const char* tmp = std::getenv("TMPDIR");
  // A relative or empty TMPDIR is ignored. "/var/tmp//" is cut to "/var/tmp", while "/" alone
  // stays; if realpath fails, the unresolved path is returned.
  std::string base = (tmp != nullptr && *tmp == '/') ? tmp : "/tmp";
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  char resolved[PATH_MAX];
  if (::realpath(base.c_str(), resolved) != nullptr) base = resolved;
  return base;
}

}  // namespace velm::platform::host

// File handles.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "platform/descriptor_ledger.h"
#include "platform/dos.h"
#include "platform/dos_internal.h"
#include "platform/posix/dos_stat.h"

namespace velm::platform {

namespace {

// Opens without blocking on a FIFO, then gives the descriptor its normal
// blocking reads back. A directory is refused as DOS refuses it.
int OpenHost(const std::string& path, int flags, mode_t mode, int& err) {
  // O_NOCTTY keeps a terminal opened by name from becoming the controlling terminal of the
  // process. Without O_NONBLOCK, opening a FIFO for reading would wait for a writer.
  const int fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, mode);
  if (fd < 0) {
    err = errno;
    return -1;
  }
  detail::OwnDescriptor(fd);
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    // Opening for reading succeeds on a directory, so the refusal has to be made here; an open for
    // writing already fails with EISDIR.
    detail::CloseOwned(fd, "open of a directory");
    err = EISDIR;
    return -1;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

// The errors after which Open tries again for reading only: missing permission, a read-only file
// system, a program that is running.
bool RefusesWrite(int err) { return err == EACCES || err == EROFS || err == ETXTBSY || err == EPERM; }

// A regular file with no write permission at all: the host may still let a
// privileged user write it, DOS would not.
bool ReadOnlyFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0222) == 0;
}

}  // namespace

DosError Dos::Open(std::string_view dosPath, Handle& h) {
  h = kNoHandle;
  std::string host;
  if (DosError e = ToHost(dosPath, host)) return e;
  // Preset for a file that ReadOnlyFile catches: OpenHost is then skipped, and EACCES leads into
  // the read-only retry below. An error such as ENOENT passes the retry by and is reported.
  int err = EACCES;
  bool writable = true;
  int fd = ReadOnlyFile(host) ? -1 : OpenHost(host, O_RDWR, 0, err);
  if (fd < 0 && RefusesWrite(err)) {
    writable = false;
    fd = OpenHost(host, O_RDONLY, 0, err);
  }
  if (fd < 0) return detail::Done(detail::ErrorForPath(err, host));
  AddHandle(fd, writable, h);
  files_[h]->hostPath = host;
  // Kept for GetHandleAttributes, which reports such a file as read-only.
  files_[h]->refusedWrite = !writable;
  return kOk;
}

// Never asks for write access, so Write and Truncate refuse the handle even when the file itself
// could be written.
DosError Dos::OpenRead(std::string_view dosPath, Handle& h) {
  h = kNoHandle;
  std::string host;
  if (DosError e = ToHost(dosPath, host)) return e;
  int err = 0;
  const int fd = OpenHost(host, O_RDONLY, 0, err);
  if (fd < 0) return detail::Done(detail::ErrorForPath(err, host));
  AddHandle(fd, false, h);
  files_[h]->hostPath = host;
  return kOk;
}

DosError Dos::Create(std::string_view dosPath, Handle& h) {
  h = kNoHandle;
  std::string host;
  if (DosError e = ToHost(dosPath, host)) return e;
  // Checked before the open, because O_TRUNC would empty the file at once for a privileged user
  // the host lets through.
  if (ReadOnlyFile(host)) return detail::Done(kAccessDenied);
  int err = 0;
  const int fd = OpenHost(host, O_RDWR | O_CREAT | O_TRUNC, 0666, err);
  // The file itself is being made, so a missing name is a missing directory.
  if (fd < 0) return detail::Done(err == ENOENT ? kPathNotFound : detail::ErrorForPath(err, host));
  AddHandle(fd, true, h);
  files_[h]->hostPath = host;
  return kOk;
}

DosError Dos::CreateNew(std::string_view dosPath, Handle& h) {
  h = kNoHandle;
  std::string host;
  if (DosError e = ToHost(dosPath, host)) return e;
  int err = 0;
  // Never through an existing file or link of that name.
  const int fd = OpenHost(host, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, 0666, err);
  if (fd < 0) return detail::Done(err == ENOENT ? kPathNotFound : detail::ErrorForPath(err, host));
  AddHandle(fd, true, h);
  files_[h]->hostPath = host;
  return kOk;
}

DosError Dos::Close(Handle h) {
  auto it = files_.find(h);
  if (it == files_.end()) return detail::Done(kInvalidHandle);
  // FlushHost may be using the descriptor on another thread, so the flush is settled before the
  // close.
  SettleFlush(*it->second);
  // Copied out first, as erase destroys the entry.
  const int fd = it->second->fd;
  files_.erase(it);
  // The descriptor is gone after close() whatever it answers.
  if (detail::CloseOwned(fd, "Dos::Close") != 0 && errno != EINTR) return detail::Done(DosErrorFromErrno(errno));
  return kOk;
}

// Reads until n bytes are there or the input ends, since one read of a pipe may bring less. With
// 100 bytes left and n at 512, the loop reads 100, then 0, and returns kOk with got at 100. After
// an error, got still counts the bytes read before it.
DosError Dos::Read(Handle h, void* buf, std::uint32_t n, std::uint32_t& got) {
  got = 0;
  int fd = -1;
  if (DosError e = Fd(h, fd)) return e;
  auto* p = static_cast<unsigned char*>(buf);
  while (got < n) {
    const ssize_t r = ::read(fd, p + got, n - got);
    if (r < 0) {
      if (errno == EINTR) continue;
      return detail::Done(DosErrorFromErrno(errno));
    }
    if (r == 0) break;
    got += static_cast<std::uint32_t>(r);
  }
  return kOk;
}

DosError Dos::Write(Handle h, const void* buf, std::uint32_t n, std::uint32_t& put) {
  put = 0;
  int fd = -1;
  if (DosError e = Fd(h, fd)) return e;
  if (!files_.at(h)->writable) return detail::Done(kAccessDenied);
  // Makes a chosen write fail: with the countdown at 3, two writes pass and the third stops here.
  // With failWriteError_ at 0 it returns kOk with put at 0, just as a full disk would. Writes
  // refused above are not counted.
  if (failWriteCountdown_ > 0 && --failWriteCountdown_ == 0) {
    return failWriteError_ != 0 ? detail::Done(failWriteError_) : kOk;
  }
  const auto* p = static_cast<const unsigned char*>(buf);
  while (put < n) {
    const ssize_t w = ::write(fd, p + put, n - put);
    if (w < 0) {
      if (errno == EINTR) continue;
      // A full disk stores what fits; the short count tells the caller.
      if (errno == ENOSPC || errno == EDQUOT || errno == EFBIG) break;
      return detail::Done(DosErrorFromErrno(errno));
    }
    if (w == 0) break;
    put += static_cast<std::uint32_t>(w);
  }
  return kOk;
}

// An offset that would land before the start of the file fails in lseek, leaving pos and the file
// position as they were.
DosError Dos::Seek(Handle h, std::int64_t offset, SeekFrom from, std::int64_t& pos) {
  int fd = -1;
  if (DosError e = Fd(h, fd)) return e;
  const int whence = from == SeekFrom::Start ? SEEK_SET : from == SeekFrom::Current ? SEEK_CUR : SEEK_END;
  const off_t r = ::lseek(fd, static_cast<off_t>(offset), whence);
  if (r < 0) return detail::Done(DosErrorFromErrno(errno));
  pos = r;
  return kOk;
}

DosError Dos::Truncate(Handle h) {
  int fd = -1;
  if (DosError e = Fd(h, fd)) return e;
  if (!files_.at(h)->writable) return detail::Done(kAccessDenied);
  // The file is cut at the current position; when that lies past the end, ftruncate extends the
  // file with zeros instead.
  const off_t at = ::lseek(fd, 0, SEEK_CUR);
  if (at < 0 || ::ftruncate(fd, at) != 0) return detail::Done(DosErrorFromErrno(errno));
  return kOk;
}

DosError Dos::FileSize(Handle h, std::int64_t& size) {
  int fd = -1;
  if (DosError e = Fd(h, fd)) return e;
  struct stat st {};
  if (::fstat(fd, &st) != 0) return detail::Done(DosErrorFromErrno(errno));
  size = st.st_size;
  return kOk;
}

DosError Dos::GetFileTime(Handle h, std::uint16_t& time, std::uint16_t& date) {
  int fd = -1;
  if (DosError e = Fd(h, fd)) return e;
  struct stat st {};
  if (::fstat(fd, &st) != 0) return detail::Done(DosErrorFromErrno(errno));
  PackDosTime(st.st_mtime, time, date);
  return kOk;
}

DosError Dos::SetFileTime(Handle h, std::uint16_t time, std::uint16_t date) {
  int fd = -1;
  if (DosError e = Fd(h, fd)) return e;
  timespec times[2];
  times[0].tv_sec = 0;
  // UTIME_OMIT leaves the access time alone; only the modification time, the one GetFileTime
  // reads, is set.
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = static_cast<time_t>(UnpackDosTime(time, date));
  times[1].tv_nsec = 0;
  if (::futimens(fd, times) != 0) return detail::Done(DosErrorFromErrno(errno));
  return kOk;
}

DosError Dos::GetHandleAttributes(Handle h, std::uint8_t& attr) {
  int fd = -1;
  if (DosError e = Fd(h, fd)) return e;
  struct stat st {};
  if (::fstat(fd, &st) != 0) return detail::Done(DosErrorFromErrno(errno));
  // Mode and type come from the open descriptor, but the hidden bit and the access test use the
  // path kept at open.
  const OpenFile& file = *files_.at(h);
  attr = detail::AttributesOf(st, detail::HostBaseName(file.hostPath), file.hostPath);
  // A busy executable passes the access test but refused the write open.
  if (file.refusedWrite) attr |= kAttrReadOnly;
  return kOk;
}

// Takes the host descriptor, not a Handle, so the flushing thread does not touch files_, which the
// owner may be changing.
DosError Dos::FlushHost(HostFile fd) {
  // On the flushing thread: the handle's owner must not close it meanwhile.
  const detail::DescriptorUse use(fd, "flush");
  // Pipes and devices cannot be synced and have nothing to lose.
  if (::fsync(fd) != 0 && errno != EINVAL && errno != EROFS) return DosErrorFromErrno(errno);
  return kOk;
}

int Dos::OpenHandleCount() const { return static_cast<int>(files_.size()); }

Dos::~Dos() {
  // Handles still open at the end are closed here, each after its flush is settled, as in Close.
  for (auto& [handle, file] : files_) {
    SettleFlush(*file);
    detail::CloseOwned(file->fd, "end of the machine");
  }
}

DosError Dos::OpenProgramFile(Handle& h) {
  h = kNoHandle;
  if (programHostPath_.empty()) return detail::Done(kFileNotFound);
  const int fd = ::open(programHostPath_.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return detail::Done(detail::ErrorForPath(errno, programHostPath_));
  detail::OwnDescriptor(fd);
  if (DosError e = AddHandle(fd, false, h)) return e;
  files_[h]->hostPath = programHostPath_;
  return kOk;
}

}  // namespace velm::platform

// File handles.
#include "platform/dos.h"
#include "platform/dos_internal.h"
#include "platform/host_files.h"

namespace velm::platform {

namespace {

using host::Error;
using host::File;

// The host refused write access: the file is opened for reading instead.
bool RefusesWrite(Error e) { return e == Error::Denied || e == Error::ReadOnlyMount || e == Error::Busy; }

// A regular file with no write permission at all: the host may still let a
// privileged user write it, DOS would not.
bool MarkedReadOnly(const std::string& path) {
  host::FileInfo info;
  // Links are followed, so the target's permissions count. A path that cannot be examined counts
  // as not marked, which leaves it to the open that follows to report the real error.
  return host::Stat(path, true, info, host::kFactsOnly) == Error::None && info.regular && info.markedReadOnly;
}

DosError Failed(Error e) { return detail::Done(host::DosCode(e)); }

}  // namespace

DosError Dos::Open(std::string_view dosPath, Handle& h) {
  h = kNoHandle;
  std::string host;
  if (DosError e = ToHost(dosPath, host)) return e;
  // Set to a refusal beforehand: a file marked read-only skips the write open below and still
  // reaches the read open.
  Error err = Error::Denied;
  bool writable = true;
  File file;
  if (!MarkedReadOnly(host)) err = File::Open(host, File::Mode::ReadWrite, file);
  // Only a refusal of writing is worth a second try; a missing file keeps its first error. After a
  // second try the error reported is that of the read open.
  if (!file.IsOpen() && RefusesWrite(err)) {
    writable = false;
    err = File::Open(host, File::Mode::Read, file);
  }
  if (!file.IsOpen()) return detail::Done(detail::ErrorForPath(err, host));
  h = AddHandle(file, writable, host);
  // Makes GetHandleAttributes report the file as read-only. OpenRead leaves the flag alone, since
  // no write access was asked for there.
  files_[h]->refusedWrite = !writable;
  return kOk;
}

DosError Dos::OpenRead(std::string_view dosPath, Handle& h) {
  h = kNoHandle;
  std::string host;
  if (DosError e = ToHost(dosPath, host)) return e;
  File file;
  if (Error err = File::Open(host, File::Mode::Read, file); err != Error::None) {
    return detail::Done(detail::ErrorForPath(err, host));
  }
  h = AddHandle(file, false, host);
  return kOk;
}

DosError Dos::Create(std::string_view dosPath, Handle& h) { return OpenCreated(dosPath, false, h); }

// Never through an existing file or link of that name.
DosError Dos::CreateNew(std::string_view dosPath, Handle& h) { return OpenCreated(dosPath, true, h); }

DosError Dos::OpenCreated(std::string_view dosPath, bool exclusive, Handle& h) {
  h = kNoHandle;
  std::string host;
  if (DosError e = ToHost(dosPath, host)) return e;
  // A file marked read-only is not truncated; an exclusive create of it
  // fails on the name anyway.
  if (!exclusive && MarkedReadOnly(host)) return detail::Done(kAccessDenied);
  File file;
  // No check for an existing name comes before an exclusive create: the host's open decides that
  // itself, which leaves no gap for another process to make the file in.
  if (Error err = File::Open(host, exclusive ? File::Mode::CreateNew : File::Mode::Create, file); err != Error::None) {
    // The file itself is being made, so a missing name is a missing directory.
    return detail::Done(err == Error::NotFound ? kPathNotFound : detail::ErrorForPath(err, host));
  }
  h = AddHandle(file, true, host);
  return kOk;
}

DosError Dos::Close(Handle h) {
  auto it = files_.find(h);
  if (it == files_.end()) return detail::Done(kInvalidHandle);
  // The flush in flight works on this same host file, so it must end before the close. Its outcome
  // goes away with the entry; a caller that needs it calls FinishCommit first.
  SettleFlush(*it->second);
  File file = it->second->file;
  // The handle is gone even when the host's close then fails, so a second Close gives 6.
  files_.erase(it);
  if (Error e = file.Close(); e != Error::None) return Failed(e);
  return kOk;
}

DosError Dos::Read(Handle h, void* buf, std::uint32_t n, std::uint32_t& got) {
  got = 0;
  File file;
  if (DosError e = HostFileOf(h, file)) return e;
  if (Error e = file.Read(buf, n, got); e != Error::None) return Failed(e);
  return kOk;
}

DosError Dos::Write(Handle h, const void* buf, std::uint32_t n, std::uint32_t& put) {
  // Cleared first, so that an early return reports nothing stored, the test hook's short write
  // included.
  put = 0;
  File file;
  if (DosError e = HostFileOf(h, file)) return e;
  if (!files_.at(h)->writable) return detail::Done(kAccessDenied);
  // With nth 2 the next write takes the count to 1 and goes through, the one after takes it to 0
  // and stores nothing, and later ones pass again. Writes refused above are not counted.
  if (failWriteCountdown_ > 0 && --failWriteCountdown_ == 0) {
    return failWriteError_ != 0 ? detail::Done(failWriteError_) : kOk;
  }
  // A full disk stores what fits; the short count tells the caller.
  if (Error e = file.Write(buf, n, put); e != Error::None) return Failed(e);
  return kOk;
}

DosError Dos::Seek(Handle h, std::int64_t offset, SeekFrom from, std::int64_t& pos) {
  File file;
  if (DosError e = HostFileOf(h, file)) return e;
  if (Error e = file.Seek(offset, from, pos); e != Error::None) return Failed(e);
  return kOk;
}

DosError Dos::Truncate(Handle h) {
  File file;
  if (DosError e = HostFileOf(h, file)) return e;
  if (!files_.at(h)->writable) return detail::Done(kAccessDenied);
  if (Error e = file.Truncate(); e != Error::None) return Failed(e);
  return kOk;
}

DosError Dos::FileSize(Handle h, std::int64_t& size) {
  File file;
  if (DosError e = HostFileOf(h, file)) return e;
  // The full 64-bit size, where FindNext stops at FFFFFFFFh.
  if (Error e = file.Size(size); e != Error::None) return Failed(e);
  return kOk;
}

DosError Dos::GetFileTime(Handle h, std::uint16_t& time, std::uint16_t& date) {
  File file;
  if (DosError e = HostFileOf(h, file)) return e;
  std::int64_t modified = 0;
  if (Error e = file.ModifiedTime(modified); e != Error::None) return Failed(e);
  // Packed DOS time counts seconds in twos, so an odd second of the host's time is lost.
  PackDosTime(modified, time, date);
  return kOk;
}

DosError Dos::SetFileTime(Handle h, std::uint16_t time, std::uint16_t date) {
  File file;
  if (DosError e = HostFileOf(h, file)) return e;
  if (Error e = file.SetModifiedTime(UnpackDosTime(time, date)); e != Error::None) return Failed(e);
  return kOk;
}

DosError Dos::GetHandleAttributes(Handle h, std::uint8_t& attr) {
  File file;
  if (DosError e = HostFileOf(h, file)) return e;
  const OpenFile& open = *files_.at(h);
  host::FileInfo info;
  if (Error e = host::StatOpen(file, open.hostPath, info); e != Error::None) return Failed(e);
  attr = detail::DosAttributes(info, detail::HostBaseName(open.hostPath));
  // A busy executable passes the access test but refused the write open.
  if (open.refusedWrite) attr |= kAttrReadOnly;
  return kOk;
}

// Works on its own copy of the host file and touches no member, so the table of handles may change
// while it runs; Reported passes the outcome on later, from the caller's thread.
DosError Dos::FlushHost(File file) { return host::DosCode(file.Sync()); }

int Dos::OpenHandleCount() const { return static_cast<int>(files_.size()); }

Dos::~Dos() {
  for (auto& [handle, file] : files_) {
    // flusher_ is a member and outlives this body, so its thread is still there to finish a flush
    // before the file under it is closed.
    SettleFlush(*file);
    file->file.Close();
  }
}

DosError Dos::OpenProgramFile(Handle& h) {
  h = kNoHandle;
  // ToHost is passed by, so the program file can be opened even when no drive holds it. Without a
  // program path set the answer is 2.
  if (programHostPath_.empty()) return detail::Done(kFileNotFound);
  File file;
  if (Error err = File::Open(programHostPath_, File::Mode::Read, file); err != Error::None) {
    return detail::Done(detail::ErrorForPath(err, programHostPath_));
  }
  h = AddHandle(file, false, programHostPath_);
  return kOk;
}

}  // namespace velm::platform

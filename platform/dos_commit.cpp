// Flushing handles to the disk, at once or in the background.
#include "platform/dos.h"
#include "platform/dos_internal.h"
#include "platform/file_flusher.h"

#include <utility>

namespace velm::platform {

DosError Dos::Reported(DosError flushed) {
  if (failCommitCountdown_ > 0 && --failCommitCountdown_ == 0) flushed = failCommitError_;
  return detail::Done(flushed);
}

void Dos::SettleFlush(OpenFile& file) {
  if (!file.flush) return;
  const DosError e = flusher_->Wait(file.flush);
  file.flush.reset();
  if (file.earlierFlush == kOk) file.earlierFlush = e;
}

DosError Dos::Commit(Handle h) {
  host::File file;
  if (DosError e = HostFileOf(h, file)) return e;
  return Reported(FlushHost(file));
}

DosError Dos::StartCommit(Handle h) {
  auto it = files_.find(h);
  if (it == files_.end()) return detail::Done(kInvalidHandle);
  OpenFile& file = *it->second;
  SettleFlush(file);
  // The thread is given the host file alone; the table of handles stays
  // with this thread.
  const host::File host = file.file;
  if (!flusher_) flusher_ = std::make_unique<detail::FileFlusher>();
  file.flush = flusher_->Start([host] { return FlushHost(host); });
  return kOk;
}

DosError Dos::FinishCommit(Handle h) {
  auto it = files_.find(h);
  if (it == files_.end()) return detail::Done(kInvalidHandle);
  OpenFile& file = *it->second;
  if (!file.flush) return Reported(FlushHost(file.file));
  SettleFlush(file);
  return Reported(std::exchange(file.earlierFlush, kOk));
}

}  // namespace velm::platform

#include "archive/rewrite.h"

#include <algorithm>

#include "archive/archive_access.h"
#include "platform/memory.h"

namespace velm::archive {
namespace {

using platform::Dos;

// Copies of entries that stay move in large blocks; the bytes are the same
// whatever the block size, only the number of system calls changes.
constexpr std::size_t kBlock = 32768;
// The packer's ring and search trees, its Huffman tree and output block,
// and the copy buffer.
constexpr std::size_t kRewriteMemory = 80 * 1024;

// The name as it is spelled on disk, so that an archive found under a
// lower-case host name is rewritten under that name and not beside it.
std::string OnDiskSpelling(Dos& dos, const std::string& dosName) {
  std::string host;
  if (dos.ToHost(dosName, host) != 0) return dosName;
  std::string spelled = dos.ToDos(host);
  return spelled.empty() ? dosName : spelled;
}

// Copies length bytes from the old file's current position.
std::uint16_t CopyBlocks(Archive& a, std::int64_t left) {
  Dos& dos = a.dos;
  RewriteState& rw = a.rewrite;
  while (left > 0) {
    const std::uint32_t n = static_cast<std::uint32_t>(std::min<std::int64_t>(left, kBlock));
    std::uint32_t got = 0;
    if (platform::DosError e = dos.Read(rw.oldFile, rw.copyBuffer.data(), n, got)) return e;
    if (got < n) return kStatusShortRead;
    if (std::uint16_t e = WriteAll(dos, rw.newFile, rw.copyBuffer.data(), n).code()) return e;
    left -= n;
  }
  return kStatusOk;
}

void ReleaseMemory(RewriteState& rw) {
  rw.packer.reset();
  rw.copyBuffer.clear();
  rw.copyBuffer.shrink_to_fit();
}

}  // namespace

ArchiveStatus WriteAll(Dos& dos, platform::Handle h, const void* data, std::uint32_t n) {
  std::uint32_t put = 0;
  if (platform::DosError e = dos.Write(h, data, n, put)) return ArchiveStatus(e);
  return ArchiveStatus(put < n ? kStatusDiskFull : kStatusOk);
}

ArchiveStatus BeginRewrite(Archive& a) {
  Dos& dos = a.dos;
  RewriteState& rw = a.rewrite;
  CloseArchive(a);
  rw = RewriteState{};
  // A NAME.)1( beside a missing archive may be its only copy; never delete it
  // then.
  std::uint8_t attr = 0;
  if (platform::DosError e = dos.GetAttributes(a.name, attr)) return a.Failure(e);
  rw.archiveName = OnDiskSpelling(dos, a.name);
  // The temporary names take the archive's spelling, so that a restore
  // after a crash gives the archive back under that spelling.
  const RewriteNames names = RewriteNamesOf(rw.archiveName);
  rw.oldName = names.oldName;
  rw.newName = names.newName;
  dos.Delete(rw.oldName);
  if (platform::DosError e = dos.Rename(rw.archiveName, rw.oldName)) return a.Failure(e);
  platform::Handle h = platform::kNoHandle;
  if (platform::DosError e = dos.Open(rw.oldName, h)) {
    dos.Rename(rw.oldName, rw.archiveName);
    return ArchiveStatus(e, rw.oldName);
  }
  rw.oldFile = h;
  rw.active = true;
  // A stale NAME.)2( from an interrupted run would block the exclusive
  // create; it never holds the only copy of anything.
  dos.Delete(rw.newName);
  if (platform::DosError e = dos.CreateNew(rw.newName, h)) return AbortRewrite(a, ArchiveStatus(e, rw.newName));
  rw.newFile = h;
  rw.newCreated = true;
  if (platform::LargestFreeBlock() >= kRewriteMemory) rw.packer = NewLzhufEncoder();
  if (!rw.packer) return AbortRewrite(a, a.Failure(kStatusOutOfMemory));
  rw.copyBuffer.assign(kBlock, '\0');
  return ArchiveStatus();
}

ArchiveStatus CommitRewrite(Archive& a) {
  if (ArchiveStatus started = StartCommitRewrite(a); !started.ok()) return started;
  return FinishCommitRewrite(a);
}

ArchiveStatus StartCommitRewrite(Archive& a) {
  RewriteState& rw = a.rewrite;
  if (!rw.active || rw.committing) return ArchiveStatus();
  Dos& dos = a.dos;
  const std::uint8_t endByte = 0;
  std::uint16_t e = WriteAll(dos, rw.newFile, &endByte, 1).code();
  if (e == 0 && !rw.trailer.empty()) {
    e = WriteAll(dos, rw.newFile, rw.trailer.data(), static_cast<std::uint32_t>(rw.trailer.size())).code();
  }
  // Nothing of a longer earlier attempt may remain after the end byte (and
  // the trailer).
  if (e == 0) e = dos.Truncate(rw.newFile);
  if (e == 0) e = dos.StartCommit(rw.newFile);
  if (e != 0) return AbortRewrite(a, ArchiveStatus(e, rw.newName));
  rw.committing = true;
  ReleaseMemory(rw);
  return ArchiveStatus();
}

ArchiveStatus FinishCommitRewrite(Archive& a) {
  RewriteState& rw = a.rewrite;
  if (!rw.active) return ArchiveStatus();
  if (!rw.committing) {
    if (ArchiveStatus started = StartCommitRewrite(a); !started.ok()) return started;
  }
  Dos& dos = a.dos;
  std::uint16_t e = dos.FinishCommit(rw.newFile);
  if (e == 0) {
    e = dos.Close(rw.newFile);
    rw.newFile = platform::kNoHandle;
  }
  if (e == 0) e = dos.Rename(rw.newName, rw.archiveName);
  if (e != 0) return AbortRewrite(a, ArchiveStatus(e, rw.newName));
  rw.newCreated = false;
  dos.Close(rw.oldFile);
  rw.oldFile = platform::kNoHandle;
  // The old copy goes only once the new name is known to be on disk.
  e = dos.FlushDirectoryOf(rw.archiveName);
  ArchiveStatus status(e, rw.archiveName);
  if (e == 0) {
    e = dos.Delete(rw.oldName);
    status = ArchiveStatus(e, rw.oldName);
  }
  rw.active = false;
  rw.committing = false;
  return status;
}

void SetCommitTrailer(Archive& a, ArchiveTrailer trailer) {
  trailer.marker.Set(kTrailerMarker);
  const TrailerImage img = ToImage(trailer);
  a.rewrite.trailer.assign(reinterpret_cast<const char*>(img.data()), img.size());
}

ArchiveStatus AbortRewrite(Archive& a, ArchiveStatus cause) {
  RewriteState& rw = a.rewrite;
  const bool moved = rw.oldFile != platform::kNoHandle;
  const bool created = rw.newCreated;
  DropRewrite(a);
  if (created) a.dos.Delete(rw.newName);
  if (moved) {
    a.dos.Rename(rw.oldName, rw.archiveName);
    a.dos.FlushDirectoryOf(rw.archiveName);
  }
  return cause;
}

void DropRewrite(Archive& a) {
  RewriteState& rw = a.rewrite;
  Dos& dos = a.dos;
  if (rw.newFile != platform::kNoHandle) dos.Close(rw.newFile);
  if (rw.oldFile != platform::kNoHandle) dos.Close(rw.oldFile);
  rw.newFile = rw.oldFile = platform::kNoHandle;
  rw.newCreated = false;
  ReleaseMemory(rw);
  rw.active = false;
  rw.committing = false;
}

ArchiveStatus CopyRange(Archive& a, std::int64_t from, std::int64_t length) {
  std::int64_t at = 0;
  platform::DosError e = a.dos.Seek(a.rewrite.oldFile, from, platform::SeekFrom::Start, at);
  if (e == 0) e = CopyBlocks(a, length);
  return ArchiveStatus(e, a.rewrite.archiveName);
}

ArchiveStatus CopyEntry(Archive& a) {
  EntryHeader header;
  const HeaderRead r = ReadNextHeader(a.dos, a.rewrite.oldFile, a.walkPos, header);
  if (r.step != WalkStep::kEntry) {
    return ArchiveStatus(r.step == WalkStep::kFailed ? r.status : kStatusOk, a.rewrite.archiveName);
  }
  const std::string disk = ToDiskBytes(header);
  std::uint16_t e = WriteAll(a.dos, a.rewrite.newFile, disk.data(), static_cast<std::uint32_t>(disk.size())).code();
  if (e == 0) e = CopyBlocks(a, header.packedSize);
  return ArchiveStatus(e, a.rewrite.archiveName);
}

}  // namespace velm::archive

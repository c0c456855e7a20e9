#include "archive/rewrite.h"

#include <algorithm>

#include "archive/archive_access.h"
#include "archive/archive_state.h"
#include "platform/memory.h"

namespace velm {
namespace {

using platform::Dos;
using platform::TheDos;

// Copies of entries that stay move in large blocks; the bytes are the same
// whatever the block size, only the number of system calls changes.
constexpr std::size_t kBlock = 32768;
// The packer's ring and search trees, its Huffman tree and output block,
// and the copy buffer.
constexpr std::size_t kRewriteMemory = 80 * 1024;

// The name as it is spelled on disk, so that an archive found under a
// lower-case host name is rewritten under that name and not beside it.
std::string OnDiskSpelling(const std::string& dosName) {
  Dos& dos = TheDos();
  std::string host;
  if (dos.ToHost(dosName, host) != 0) return dosName;
  std::string spelled = dos.ToDos(host);
  return spelled.empty() ? dosName : spelled;
}

// Writes all of n bytes: the I/O error, or 101 for a short write.
std::uint16_t WriteAll(platform::Handle h, const void* data, std::uint32_t n) {
  std::uint32_t put = 0;
  if (platform::DosError e = TheDos().Write(h, data, n, put)) return e;
  return put < n ? kStatusDiskFull : kStatusOk;
}

// Copies length bytes from the old file's current position.
std::uint16_t CopyBlocks(std::int64_t left) {
  Dos& dos = TheDos();
  while (left > 0) {
    const std::uint32_t n = static_cast<std::uint32_t>(std::min<std::int64_t>(left, kBlock));
    std::uint32_t got = 0;
    if (platform::DosError e = dos.Read(Rewrite.oldFile, Rewrite.copyBuffer.data(), n, got)) return e;
    if (got < n) return kStatusShortRead;
    if (std::uint16_t e = WriteAll(Rewrite.newFile, Rewrite.copyBuffer.data(), n)) return e;
    left -= n;
  }
  return kStatusOk;
}

void ReleaseMemory() {
  Rewrite.packer.reset();
  Rewrite.copyBuffer.clear();
  Rewrite.copyBuffer.shrink_to_fit();
}

}  // namespace

void BeginRewrite() {
  Dos& dos = TheDos();
  CloseArchive();
  Rewrite = RewriteState{};
  const RewriteNames names = RewriteNamesOf(CurrentArchive.name);
  Rewrite.oldName = names.oldName;
  Rewrite.newName = names.newName;
  // A NAME.)1( beside a missing archive may be its only copy; never delete it
  // then.
  std::uint8_t attr = 0;
  if (platform::DosError e = dos.GetAttributes(CurrentArchive.name, attr)) {
    ArcStatus = e;
    return;
  }
  Rewrite.archiveName = OnDiskSpelling(CurrentArchive.name);
  dos.Delete(Rewrite.oldName);
  if (platform::DosError e = dos.Rename(Rewrite.archiveName, Rewrite.oldName)) {
    ArcStatus = e;
    return;
  }
  platform::Handle h = platform::kNoHandle;
  if (platform::DosError e = dos.Open(Rewrite.oldName, h)) {
    dos.Rename(Rewrite.oldName, Rewrite.archiveName);
    ArcStatus = e;
    return;
  }
  Rewrite.oldFile = h;
  Rewrite.active = true;
  // A stale NAME.)2( from an interrupted run would block the exclusive
  // create; it never holds the only copy of anything.
  dos.Delete(Rewrite.newName);
  if (platform::DosError e = dos.CreateNew(Rewrite.newName, h)) {
    ArcStatus = e;
    AbortRewrite();
    return;
  }
  Rewrite.newFile = h;
  Rewrite.newCreated = true;
  if (platform::LargestFreeBlock() >= kRewriteMemory) Rewrite.packer = NewLzhufEncoder();
  if (!Rewrite.packer) {
    ArcStatus = kStatusOutOfMemory;
    AbortRewrite();
    return;
  }
  Rewrite.copyBuffer.assign(kBlock, '\0');
}

void CommitRewrite() {
  if (!Rewrite.active) return;
  Dos& dos = TheDos();
  const std::uint8_t endByte = 0;
  std::uint16_t e = WriteAll(Rewrite.newFile, &endByte, 1);
  // Nothing of a longer earlier attempt may remain after the end byte.
  if (e == 0) e = dos.Truncate(Rewrite.newFile);
  if (e == 0) e = dos.Commit(Rewrite.newFile);
  if (e == 0) {
    e = dos.Close(Rewrite.newFile);
    Rewrite.newFile = platform::kNoHandle;
  }
  if (e == 0) e = dos.Rename(Rewrite.newName, Rewrite.archiveName);
  if (e != 0) {
    ArcStatus = e;
    AbortRewrite();
    return;
  }
  Rewrite.newCreated = false;
  dos.Close(Rewrite.oldFile);
  Rewrite.oldFile = platform::kNoHandle;
  // The old copy goes only once the new name is known to be on disk.
  e = dos.FlushDirectoryOf(Rewrite.archiveName);
  if (e == 0) e = dos.Delete(Rewrite.oldName);
  ArcStatus = e;
  ReleaseMemory();
  Rewrite.active = false;
}

void AbortRewrite() {
  Dos& dos = TheDos();
  if (Rewrite.newFile != platform::kNoHandle) dos.Close(Rewrite.newFile);
  Rewrite.newFile = platform::kNoHandle;
  if (Rewrite.newCreated) dos.Delete(Rewrite.newName);
  Rewrite.newCreated = false;
  if (Rewrite.oldFile != platform::kNoHandle) {
    dos.Close(Rewrite.oldFile);
    Rewrite.oldFile = platform::kNoHandle;
    dos.Rename(Rewrite.oldName, Rewrite.archiveName);
    dos.FlushDirectoryOf(Rewrite.archiveName);
  }
  ReleaseMemory();
  Rewrite.active = false;
}

void DropRewrite() {
  Dos& dos = TheDos();
  if (Rewrite.newFile != platform::kNoHandle) dos.Close(Rewrite.newFile);
  if (Rewrite.oldFile != platform::kNoHandle) dos.Close(Rewrite.oldFile);
  Rewrite.newFile = Rewrite.oldFile = platform::kNoHandle;
  Rewrite.newCreated = false;
  ReleaseMemory();
  Rewrite.active = false;
}

void CopyRange(std::int64_t from, std::int64_t length) {
  std::int64_t at = 0;
  platform::DosError e = TheDos().Seek(Rewrite.oldFile, from, platform::SeekFrom::Start, at);
  if (e == 0) e = CopyBlocks(length);
  if (e != 0) ArcStatus = e;
}

void CopyEntry() {
  EntryHeader header;
  const HeaderRead r = ReadNextHeader(Rewrite.oldFile, CurrentArchive.walkPos, header);
  if (r.step != WalkStep::kEntry) {
    if (r.step == WalkStep::kFailed) ArcStatus = r.status;
    return;
  }
  const std::string disk = ToDiskBytes(header);
  if (std::uint16_t e = WriteAll(Rewrite.newFile, disk.data(), static_cast<std::uint32_t>(disk.size()))) {
    ArcStatus = e;
    return;
  }
  if (std::uint16_t e = CopyBlocks(header.packedSize)) ArcStatus = e;
}

}  // namespace velm

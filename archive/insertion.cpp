#include "archive/insertion.h"

#include <algorithm>
#include <new>
#include <utility>

#include "archive/archive_access.h"
#include "archive/checksums.h"
#include "archive/directory.h"
#include "archive/rewrite.h"
#include "platform/memory.h"
#include "support/paths.h"
#include "support/strings.h"

namespace velm {
namespace {

using platform::Dos;
using platform::TheDos;

constexpr std::size_t kBlock = 4096;

std::uint16_t WriteAll(platform::Handle h, const void* data, std::uint32_t n) {
  std::uint32_t put = 0;
  if (platform::DosError e = TheDos().Write(h, data, n, put)) return e;
  return put < n ? kStatusDiskFull : kStatusOk;
}

std::uint16_t SeekBy(platform::Handle h, std::int64_t delta) {
  std::int64_t at = 0;
  return TheDos().Seek(h, delta, platform::SeekFrom::Current, at);
}

// The input file in blocks, at most its size at the start, keeping the CRC.
class InputSource : public LzhufSource {
 public:
  explicit InputSource(platform::Handle h) : h_(h), left_(Rewrite.unpackedSize) {}
  std::ptrdiff_t Read(const std::uint8_t*& data) override {
    if (left_ <= 0) return 0;
    const std::uint32_t want = static_cast<std::uint32_t>(std::min<std::int64_t>(left_, kBlock));
    std::uint32_t got = 0;
    if (platform::DosError e = TheDos().Read(h_, Rewrite.copyBuffer.data(), want, got)) {
      ArcStatus = e;
      return kLzhufSourceFailed;
    }
    left_ = got < want ? 0 : left_ - got;
    Rewrite.crc = UpdateCrc16(Rewrite.crc, Rewrite.copyBuffer.data(), got);
    data = reinterpret_cast<const std::uint8_t*>(Rewrite.copyBuffer.data());
    return got;
  }

 private:
  platform::Handle h_;
  std::int64_t left_;
};

class NewFileSink : public LzhufSink {
 public:
  bool Write(const std::uint8_t* data, std::size_t length) override {
    if (std::uint16_t e = WriteAll(Rewrite.newFile, data, static_cast<std::uint32_t>(length))) {
      ArcStatus = e;
      return false;
    }
    return true;
  }
};

// Copies the input from its start over the packed data just written.
std::uint16_t StoreUnpacked(platform::Handle input) {
  Dos& dos = TheDos();
  std::int64_t at = 0;
  if (platform::DosError e = dos.Seek(input, 0, platform::SeekFrom::Start, at)) return e;
  std::int64_t left = Rewrite.unpackedSize;
  while (left > 0) {
    const std::uint32_t want = static_cast<std::uint32_t>(std::min<std::int64_t>(left, kBlock));
    std::uint32_t got = 0;
    if (platform::DosError e = dos.Read(input, Rewrite.copyBuffer.data(), want, got)) return e;
    if (got == 0) break;
    if (std::uint16_t e = WriteAll(Rewrite.newFile, Rewrite.copyBuffer.data(), got)) return e;
    left -= got;
  }
  return kStatusOk;
}

std::string PathOf(const NameNode& f) {
  std::string path = f.dir + f.name;
  if (!f.ext.empty()) path += "." + f.ext;
  return Cut(path, kMaxPath);
}

}  // namespace

void SetHeaderFillHook(HeaderFillHook hook) { Hooks.fillHook = std::move(hook); }

bool MergeBefore(const NameNode* f, const EntryHeader* e) {
  if (f == nullptr) return false;
  if (e == nullptr) return true;
  FileNameParts m = SplitFileName(e->memberName.str());
  if (!m.ext.empty()) m.ext.erase(0, 1);
  if (f->dir != m.dir) return f->dir < m.dir;
  if (f->name != m.name) return f->name < m.name;
  return f->ext <= m.ext;
}

void WriteEntryHeader(platform::Handle input, std::string_view memberName, EntryHeader& header) {
  Dos& dos = TheDos();
  const std::string name = Cut(memberName, kMemberNameRoom);
  header = EntryHeader{};
  header.headerSize = static_cast<std::uint8_t>(kHdrFixedSize + name.size());
  std::copy_n(kPackedMethod, 5, header.method.begin());
  header.packedSize = static_cast<std::int32_t>(Rewrite.packedCount);
  header.unpackedSize = Rewrite.unpackedSize;
  dos.GetFileTime(input, header.fileTime, header.fileDate);
  header.memberName.Set(name);
  if (Hooks.fillHook) {
    Hooks.fillHook(header);
  } else {
    std::uint8_t attr = 0;
    dos.GetHandleAttributes(input, attr);
    header.attributes = attr;
  }
  header.dataCrc = Rewrite.crc;
  char& kind = header.method[kHdrMethodKind - kHdrMethod];
  if (Rewrite.packedCount > Rewrite.unpackedSize) {
    if (std::uint16_t e = SeekBy(Rewrite.newFile, -Rewrite.packedCount)) {
      ArcStatus = e;
      return;
    }
    if (std::uint16_t e = StoreUnpacked(input)) {
      ArcStatus = e;
      return;
    }
    Rewrite.packedCount = Rewrite.unpackedSize;
    header.packedSize = Rewrite.unpackedSize;
    kind = '0';
  }
  if (Rewrite.unpackedSize == 0) kind = '0';
  header.headerSum = HeaderChecksum(header);
  const std::string disk = ToDiskBytes(header);
  std::uint16_t e = SeekBy(Rewrite.newFile, -(Rewrite.packedCount + static_cast<std::int64_t>(disk.size())));
  if (e == 0) e = WriteAll(Rewrite.newFile, disk.data(), static_cast<std::uint32_t>(disk.size()));
  if (e == 0) e = SeekBy(Rewrite.newFile, Rewrite.packedCount);
  if (e != 0) ArcStatus = e;
}

void PackFileEntry(std::string_view path, EntryHeader& header) {
  Dos& dos = TheDos();
  const std::string p = Cut(path, kMaxPath);
  const std::string member = bareMemberNames ? NameExtComponent(p) : p;
  // A longer name would make headerSize wrap and the header unreadable,
  // and with it every entry after it.
  if (member.size() > kMaxStoredMemberName) {
    ArcStatus = kStatusNameTooLong;
    return;
  }
  platform::Handle input = platform::kNoHandle;
  if (platform::DosError e = dos.OpenRead(p, input)) {
    ArcStatus = e;
    return;
  }
  std::int64_t size = 0;
  std::uint16_t e = dos.FileSize(input, size);
  Rewrite.unpackedSize = static_cast<std::int32_t>(std::min<std::int64_t>(size, INT32_MAX));
  Rewrite.packedCount = 0;
  Rewrite.crc = 0;
  if (e == 0) e = SeekBy(Rewrite.newFile, static_cast<std::int64_t>(kHdrOverhead + member.size()));
  if (e != 0) {
    ArcStatus = e;
  } else if (Rewrite.unpackedSize == 0) {
    WriteEntryHeader(input, member, header);
  } else {
    InputSource source(input);
    NewFileSink sink;
    const LzhufResult r = EncodeLzhuf(*Rewrite.packer, source, sink);
    Rewrite.packedCount = r.bytes;
    if (ArcStatus == 0) WriteEntryHeader(input, member, header);
  }
  dos.Close(input);
}

void InsertFiles(const NameList& masks) {
  ArcStatus = kStatusOk;
  BeginRewrite();
  if (ArcStatus != 0) return;
  NameList files;
  ExpandMasks(masks, files);
  if (ArcStatus != 0) {
    AbortRewrite();
    return;
  }
  SortNameList(files);

  ArchiveDirectory entries(kArchiveOrder);
  if (CurrentArchive.newlyCreated) {
    CurrentArchive.newlyCreated = false;
  } else {
    std::int32_t walk = CurrentArchive.firstHeaderPos;
    HeaderReadAhead reader(Rewrite.oldFile);
    for (;;) {
      EntryHeader header;
      const HeaderRead r = ReadNextHeader(reader, walk, header);
      if (r.step == WalkStep::kEnd) break;
      if (r.step == WalkStep::kFailed) {
        ArcStatus = kStatusBadHeader;
        break;
      }
      DirectoryItem* item = NewDirectoryItem(header, r.dataPosition);
      if (item == nullptr) {
        ArcStatus = kStatusOutOfMemory;
        break;
      }
      item->previous = entries.last;
      if (entries.last) entries.last->next = item; else entries.first = item;
      entries.last = item;
      ++entries.count;
    }
    if (ArcStatus != 0) {
      AbortRewrite();
      return;
    }
  }

  // The rewrite's own files are never packed into it, wherever the mask
  // found them.
  const std::string tempOld = UpperCase(Cut(NameExtComponent(Rewrite.oldName), 12));
  const std::string tempNew = UpperCase(Cut(NameExtComponent(Rewrite.newName), 12));
  const NameNode* f = files.first;
  const DirectoryItem* e = entries.first;
  // Entries kept unchanged are copied as runs of whole entries: they were
  // all walked and checked above.
  bool pending = false;
  std::int64_t runStart = 0;
  std::int64_t runEnd = 0;
  auto flush = [&] {
    if (pending) CopyRange(runStart, runEnd - runStart);
    pending = false;
  };
  while (f != nullptr || e != nullptr) {
    if (MergeBefore(f, e ? &e->header : nullptr)) {
      flush();
      if (ArcStatus != 0) break;
      const std::string path = PathOf(*f);
      const std::string nameExt = NameExtComponent(path);
      if (nameExt != tempOld && nameExt != tempNew) {
        EntryHeader written;
        PackFileEntry(path, written);
        // Only a file actually packed replaces the entry of its name.
        if (e != nullptr && path == e->header.memberName.str()) e = e->next;
      }
      f = f->next;
    } else {
      const std::int64_t begin = std::int64_t{e->dataPosition} - e->header.headerSize - 2;
      if (!pending || runEnd != begin) {
        flush();
        runStart = begin;
        pending = true;
      }
      runEnd = std::int64_t{e->dataPosition} + e->header.packedSize;
      e = e->next;
    }
    if (ArcStatus != 0) break;
  }
  if (ArcStatus == 0) flush();
  if (ArcStatus != 0) {
    AbortRewrite();
    return;
  }
  CommitRewrite();
}

void InsertFile(std::string_view name) {
  NameList masks;
  if (!AddMask(Cut(name, kMaxPath), masks)) {
    ArcStatus = kStatusOutOfMemory;
    return;
  }
  InsertFiles(masks);
}

}  // namespace velm

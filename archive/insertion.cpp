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

namespace velm::archive {
namespace {

using platform::Dos;

constexpr std::size_t kBlock = 4096;

std::uint16_t SeekBy(Dos& dos, platform::Handle h, std::int64_t delta) {
  std::int64_t at = 0;
  return dos.Seek(h, delta, platform::SeekFrom::Current, at);
}

// The input file in blocks, at most its size at the start, keeping the CRC.
// A read that fails is left in `failure` and stops the packing.
class InputSource : public LzhufSource {
 public:
  InputSource(Archive& archive, platform::Handle h, std::string_view path, ArchiveStatus& failure)
      : archive_(archive), h_(h), left_(archive.rewrite.unpackedSize), path_(path), failure_(failure) {}
  std::ptrdiff_t Read(const std::uint8_t*& data) override {
    if (left_ <= 0) return 0;
    RewriteState& rw = archive_.rewrite;
    const std::uint32_t want = static_cast<std::uint32_t>(std::min<std::int64_t>(left_, kBlock));
    std::uint32_t got = 0;
    if (platform::DosError e = archive_.dos.Read(h_, rw.copyBuffer.data(), want, got)) {
      failure_ = ArchiveStatus(e, std::string(path_));
      return kLzhufSourceFailed;
    }
    left_ = got < want ? 0 : left_ - got;
    rw.crc = UpdateCrc16(rw.crc, rw.copyBuffer.data(), got);
    data = reinterpret_cast<const std::uint8_t*>(rw.copyBuffer.data());
    return got;
  }

 private:
  Archive& archive_;
  platform::Handle h_;
  std::int64_t left_;
  std::string_view path_;
  ArchiveStatus& failure_;
};

// The packed bytes into the new file (the spool when packing ahead); a
// write that fails is left in `failure` and stops the packing.
class NewFileSink : public LzhufSink {
 public:
  NewFileSink(Archive& archive, std::string_view path, ArchiveStatus& failure)
      : archive_(archive), path_(path), failure_(failure) {}
  bool Write(const std::uint8_t* data, std::size_t length) override {
    const ArchiveStatus s =
        WriteAll(archive_.dos, archive_.rewrite.newFile, data, static_cast<std::uint32_t>(length));
    if (!s.ok()) {
      failure_ = ArchiveStatus(s.code(), std::string(path_));
      return false;
    }
    return true;
  }

 private:
  Archive& archive_;
  std::string_view path_;
  ArchiveStatus& failure_;
};


// Copies the input from its start over the packed data just written.
std::uint16_t StoreUnpacked(Archive& a, platform::Handle input) {
  Dos& dos = a.dos;
  RewriteState& rw = a.rewrite;
  std::int64_t at = 0;
  if (platform::DosError e = dos.Seek(input, 0, platform::SeekFrom::Start, at)) return e;
  std::int64_t left = rw.unpackedSize;
  while (left > 0) {
    const std::uint32_t want = static_cast<std::uint32_t>(std::min<std::int64_t>(left, kBlock));
    std::uint32_t got = 0;
    if (platform::DosError e = dos.Read(input, rw.copyBuffer.data(), want, got)) return e;
    if (got == 0) break;
    if (std::uint16_t e = WriteAll(dos, rw.newFile, rw.copyBuffer.data(), got).code()) return e;
    left -= got;
  }
  return kStatusOk;
}

std::string PathOf(const NameNode& f) {
  std::string path = f.dir + f.name;
  if (!f.ext.empty()) path += "." + f.ext;
  return support::Cut(path, support::kMaxPath);
}

// The merge key of a member name, as a mask list keeps a name.
NameNode KeyOf(std::string_view memberName) {
  support::FileNameParts parts = support::SplitFileName(memberName);
  if (!parts.ext.empty()) parts.ext.erase(0, 1);
  NameNode key;
  key.dir = std::move(parts.dir);
  key.name = std::move(parts.name);
  key.ext = std::move(parts.ext);
  return key;
}

bool KeyLess(const NameNode& a, const NameNode& b) {
  if (a.dir != b.dir) return a.dir < b.dir;
  if (a.name != b.name) return a.name < b.name;
  return a.ext < b.ext;
}

// The header of a new entry with its data as given.
EntryHeader HeaderFor(const NewMember& member, const PackedData& data) {
  const std::string name = support::Cut(member.memberName, kMemberNameRoom);
  EntryHeader header;
  header.headerSize = static_cast<std::uint8_t>(kHdrFixedSize + name.size());
  std::copy_n(kPackedMethod, 5, header.method.begin());
  header.packedSize = data.packedSize;
  header.unpackedSize = data.unpackedSize;
  header.memberName.Set(name);
  if (member.fields) {
    const EntryHeader& f = *member.fields;
    header.fileTime = f.fileTime;
    header.fileDate = f.fileDate;
    header.attributes = f.attributes;
    header.snippetKey = f.snippetKey;
    header.category = f.category;
    header.subject = f.subject;
    header.author = f.author;
    header.keywords = f.keywords;
  } else {
    header.fileTime = data.fileTime;
    header.fileDate = data.fileDate;
    header.attributes = data.attributes;
  }
  header.dataCrc = data.dataCrc;
  // An empty file is stored as well.
  if (data.stored || data.unpackedSize == 0) header.method[kHdrMethodKind - kHdrMethod] = '0';
  header.headerSum = HeaderChecksum(header);
  return header;
}

// The input's time stamp and attributes.
void StampOf(Dos& dos, platform::Handle input, PackedData& data) {
  dos.GetFileTime(input, data.fileTime, data.fileDate);
  dos.GetHandleAttributes(input, data.attributes);
}

// With the input packed after the entry's reserved place: stores the input
// unpacked instead when packing made it larger, and gives the data. A
// failure is met on the new file, named `out`.
ArchiveStatus FinishData(Archive& a, platform::Handle input, std::string_view out, PackedData& data) {
  Dos& dos = a.dos;
  RewriteState& rw = a.rewrite;
  data = PackedData{};
  StampOf(dos, input, data);
  data.unpackedSize = rw.unpackedSize;
  data.dataCrc = rw.crc;
  if (rw.packedCount > rw.unpackedSize) {
    std::uint16_t e = SeekBy(dos, rw.newFile, -rw.packedCount);
    if (e == 0) e = StoreUnpacked(a, input);
    if (e != 0) return ArchiveStatus(e, std::string(out));
    rw.packedCount = rw.unpackedSize;
    data.stored = true;
  }
  data.packedSize = static_cast<std::int32_t>(rw.packedCount);
  return ArchiveStatus();
}

// Fills and writes the header of the entry whose data were just written
// after its reserved place, storing the input unpacked instead when packing
// made it larger.
ArchiveStatus WriteEntryHeader(Archive& a, platform::Handle input, const NewMember& member) {
  Dos& dos = a.dos;
  RewriteState& rw = a.rewrite;
  PackedData data;
  if (ArchiveStatus finished = FinishData(a, input, rw.newName, data); !finished.ok()) return finished;
  const std::string disk = ToDiskBytes(HeaderFor(member, data));
  std::uint16_t e = SeekBy(dos, rw.newFile, -(rw.packedCount + static_cast<std::int64_t>(disk.size())));
  if (e == 0) e = WriteAll(dos, rw.newFile, disk.data(), static_cast<std::uint32_t>(disk.size())).code();
  if (e == 0) e = SeekBy(dos, rw.newFile, rw.packedCount);
  return ArchiveStatus(e, rw.newName);
}

// Packs the open input after the new file's position (named `out`): the
// packed count and CRC are left in the rewrite state.
ArchiveStatus PackInput(Archive& a, platform::Handle input, std::string_view sourcePath, std::string_view out) {
  RewriteState& rw = a.rewrite;
  ArchiveStatus failure;
  InputSource source(a, input, sourcePath, failure);
  NewFileSink sink(a, out, failure);
  const LzhufResult r = EncodeLzhuf(*rw.packer, source, sink);
  rw.packedCount = r.bytes;
  return failure;
}

// Opens the input and sets the rewrite state up for it.
std::uint16_t OpenInput(Archive& a, std::string_view sourcePath, platform::Handle& input) {
  RewriteState& rw = a.rewrite;
  if (platform::DosError e = a.dos.OpenRead(support::Cut(sourcePath, support::kMaxPath), input)) return e;
  std::int64_t size = 0;
  const std::uint16_t e = a.dos.FileSize(input, size);
  rw.unpackedSize = static_cast<std::int32_t>(std::min<std::int64_t>(size, INT32_MAX));
  rw.packedCount = 0;
  rw.crc = 0;
  return e;
}

// Adds a member packed ahead: its header, then its data from the spool.
ArchiveStatus AddPacked(Archive& a, const NewMember& member) {
  Dos& dos = a.dos;
  RewriteState& rw = a.rewrite;
  const PackedData& data = *member.packed;
  const std::string disk = ToDiskBytes(HeaderFor(member, data));
  if (std::uint16_t e = WriteAll(dos, rw.newFile, disk.data(), static_cast<std::uint32_t>(disk.size())).code()) {
    return ArchiveStatus(e, rw.newName);
  }
  // The spool is the packer's own scratch file: its failures are told by
  // the member whose data it holds.
  std::int64_t at = 0;
  if (platform::DosError e = dos.Seek(data.spool, data.dataPosition, platform::SeekFrom::Start, at)) {
    return ArchiveStatus(e, member.sourcePath);
  }
  for (std::int64_t left = data.packedSize; left > 0;) {
    const std::uint32_t n = static_cast<std::uint32_t>(std::min<std::int64_t>(left, rw.copyBuffer.size()));
    std::uint32_t got = 0;
    if (platform::DosError e = dos.Read(data.spool, rw.copyBuffer.data(), n, got)) {
      return ArchiveStatus(e, member.sourcePath);
    }
    if (got < n) return ArchiveStatus(kStatusShortRead, member.sourcePath);
    if (std::uint16_t e = WriteAll(dos, rw.newFile, rw.copyBuffer.data(), n).code()) {
      return ArchiveStatus(e, rw.newName);
    }
    left -= n;
  }
  return ArchiveStatus();
}

// Packs one member into the new file of the rewrite as an entry.
ArchiveStatus PackMember(Archive& a, const NewMember& member) {
  Dos& dos = a.dos;
  RewriteState& rw = a.rewrite;
  // A longer name would make headerSize wrap and the header unreadable,
  // and with it every entry after it.
  if (member.memberName.size() > kMaxStoredMemberName) {
    return ArchiveStatus(kStatusNameTooLong, member.sourcePath);
  }
  if (member.packed) return AddPacked(a, member);
  platform::Handle input = platform::kNoHandle;
  std::uint16_t e = OpenInput(a, member.sourcePath, input);
  if (input == platform::kNoHandle) return ArchiveStatus(e, member.sourcePath);
  ArchiveStatus status(e, member.sourcePath);
  if (status.ok()) {
    status = ArchiveStatus(
        SeekBy(dos, rw.newFile, static_cast<std::int64_t>(kHdrOverhead + member.memberName.size())), rw.newName);
  }
  if (status.ok() && rw.unpackedSize != 0) status = PackInput(a, input, member.sourcePath, rw.newName);
  if (status.ok()) status = WriteEntryHeader(a, input, member);
  dos.Close(input);
  return status;
}

// The entries of the old file, walked and checked.
ArchiveStatus ListEntries(Archive& a, ArchiveDirectory& entries) {
  std::int32_t walk = a.firstHeaderPos;
  HeaderReadAhead reader(a.dos, a.rewrite.oldFile);
  for (;;) {
    EntryHeader header;
    const HeaderRead r = ReadNextHeader(reader, walk, header);
    if (r.step == WalkStep::kEnd) return ArchiveStatus();
    if (r.step == WalkStep::kFailed) return ArchiveStatus(kStatusBadHeader, a.rewrite.archiveName);
    DirectoryItem* item = NewDirectoryItem(header, r.dataPosition);
    if (item == nullptr) return ArchiveStatus(kStatusOutOfMemory, a.rewrite.archiveName);
    item->previous = entries.last;
    if (entries.last) entries.last->next = item; else entries.first = item;
    entries.last = item;
    ++entries.count;
  }
}

// The members in merge order, keyed.
struct Keyed {
  NameNode key;
  const NewMember* member;
};

}  // namespace

bool MergeBefore(const NameNode* f, const EntryHeader* e) {
  if (f == nullptr) return false;
  if (e == nullptr) return true;
  const NameNode m = KeyOf(e->memberName.str());
  if (f->dir != m.dir) return f->dir < m.dir;
  if (f->name != m.name) return f->name < m.name;
  return f->ext <= m.ext;
}

namespace {

// The files matching the masks, each as a member under its path. They are
// looked for once the rewrite has moved the archive aside.
ArchiveStatus MembersOf(Dos& dos, const NameList& masks, std::vector<NewMember>& members) {
  NameList files;
  if (const ArchiveStatus s = ExpandMasks(dos, masks, files); !s.ok()) return s;
  for (const NameNode* f = files.first; f != nullptr; f = f->next) {
    const std::string path = PathOf(*f);
    members.push_back({path, path, std::nullopt});
  }
  return ArchiveStatus();
}

// The rewrite adding the members given, or those the masks find, up to its
// commit: on success the new file is complete and the rewrite active.
ArchiveStatus Build(Archive& a, const std::vector<NewMember>& given, const NameList* masks) {
  if (ArchiveStatus begun = BeginRewrite(a); !begun.ok()) return begun;
  RewriteState& rw = a.rewrite;
  std::vector<NewMember> found;
  if (masks != nullptr) {
    if (ArchiveStatus s = MembersOf(a.dos, *masks, found); !s.ok()) return AbortRewrite(a, std::move(s));
  }
  const std::vector<NewMember>& members = masks != nullptr ? found : given;
  std::vector<Keyed> order;
  order.reserve(members.size());
  for (const NewMember& m : members) order.push_back({KeyOf(m.memberName), &m});
  std::stable_sort(order.begin(), order.end(), [](const Keyed& x, const Keyed& y) { return KeyLess(x.key, y.key); });

  ArchiveDirectory entries(kArchiveOrder);
  if (a.newlyCreated) {
    a.newlyCreated = false;
  } else if (ArchiveStatus listed = ListEntries(a, entries); !listed.ok()) {
    return AbortRewrite(a, std::move(listed));
  }

  // The rewrite's own files are never packed into it, wherever they were
  // found.
  const std::string tempOld = support::UpperCase(support::Cut(support::NameExtComponent(rw.oldName), 12));
  const std::string tempNew = support::UpperCase(support::Cut(support::NameExtComponent(rw.newName), 12));
  auto f = order.cbegin();
  const DirectoryItem* e = entries.first;
  // Entries kept unchanged are copied as runs of whole entries: they were
  // all walked and checked above.
  bool pending = false;
  std::int64_t runStart = 0;
  std::int64_t runEnd = 0;
  auto flush = [&] {
    const bool copy = pending;
    pending = false;
    return copy ? CopyRange(a, runStart, runEnd - runStart) : ArchiveStatus();
  };
  ArchiveStatus status;
  while (status.ok() && (f != order.cend() || e != nullptr)) {
    if (MergeBefore(f != order.cend() ? &f->key : nullptr, e ? &e->header : nullptr)) {
      status = flush();
      if (!status.ok()) break;
      const NewMember& m = *f->member;
      const std::string nameExt = support::UpperCase(support::NameExtComponent(m.sourcePath));
      if (nameExt != tempOld && nameExt != tempNew) {
        status = PackMember(a, m);
        // Only a file actually packed replaces the entry of its name.
        if (e != nullptr && m.memberName == e->header.memberName.str()) e = e->next;
      }
      ++f;
    } else {
      const std::int64_t begin = std::int64_t{e->dataPosition} - e->header.headerSize - 2;
      if (!pending || runEnd != begin) {
        status = flush();
        runStart = begin;
        pending = true;
      }
      runEnd = std::int64_t{e->dataPosition} + e->header.packedSize;
      e = e->next;
    }
  }
  if (status.ok()) status = flush();
  if (!status.ok()) return AbortRewrite(a, std::move(status));
  return status;
}

ArchiveStatus Insert(Archive& a, const std::vector<NewMember>& given, const NameList* masks) {
  if (ArchiveStatus built = Build(a, given, masks); !built.ok()) return built;
  return CommitRewrite(a);
}

}  // namespace

ArchiveStatus InsertMembers(Archive& a, const std::vector<NewMember>& members) { return Insert(a, members, nullptr); }

ArchiveStatus PackAhead(Archive& a, std::string_view sourcePath, platform::Handle spool, std::int64_t at,
                        PackedData& packed) {
  Dos& dos = a.dos;
  RewriteState& rw = a.rewrite;
  const std::string source = support::Cut(sourcePath, support::kMaxPath);
  if (!rw.packer) rw.packer = NewLzhufEncoder();
  if (!rw.packer) return ArchiveStatus(kStatusOutOfMemory, source);
  if (rw.copyBuffer.empty()) rw.copyBuffer.assign(kBlock, '\0');
  rw.newFile = spool;
  platform::Handle input = platform::kNoHandle;
  std::uint16_t e = OpenInput(a, sourcePath, input);
  if (input == platform::kNoHandle) return ArchiveStatus(e, source);
  std::int64_t ignored = 0;
  if (e == 0) e = dos.Seek(spool, at, platform::SeekFrom::Start, ignored);
  // The spool has no name of its own a user would know: its failures are
  // told by the file being packed into it.
  ArchiveStatus status(e, source);
  if (status.ok()) {
    if (rw.unpackedSize != 0) status = PackInput(a, input, source, source);
    if (status.ok()) status = FinishData(a, input, source, packed);
    packed.spool = spool;
    packed.dataPosition = at;
  }
  dos.Close(input);
  rw.newFile = platform::kNoHandle;
  return status;
}

PackedData PackBytes(LzhufEncoder& encoder, std::string_view bytes, std::string& data) {
  PackedData packed;
  packed.unpackedSize = static_cast<std::int32_t>(std::min<std::size_t>(bytes.size(), INT32_MAX));
  bytes = bytes.substr(0, static_cast<std::size_t>(packed.unpackedSize));
  packed.dataCrc = UpdateCrc16(0, bytes.data(), bytes.size());
  data.clear();
  if (!bytes.empty()) {
    // In the blocks a file is read in.
    BytesSource source(bytes, kBlock);
    StringSink sink(data);
    EncodeLzhuf(encoder, source, sink);
  }
  // As in a rewrite: stored when packing made it larger.
  if (data.size() > bytes.size()) {
    data.assign(bytes);
    packed.stored = true;
  }
  packed.packedSize = static_cast<std::int32_t>(data.size());
  return packed;
}

ArchiveStatus InsertFiles(Archive& a, const NameList& masks) { return Insert(a, {}, &masks); }

namespace {

// An archive file of size 0: what a created archive is until its first
// insertion succeeds.
bool IsEmptyFile(Dos& dos, const std::string& name) {
  platform::Handle h = platform::kNoHandle;
  std::int64_t size = -1;
  if (dos.OpenRead(name, h) == 0) {
    dos.FileSize(h, size);
    dos.Close(h);
  }
  return size == 0;
}

// Closes the archive; when the addition failed, an archive it created goes
// again as long as it holds nothing.
ArchiveStatus EndAddition(Archive& a, const AdditionInFlight& addition, ArchiveStatus status) {
  CloseArchive(a);
  if (!status.ok() && addition.created && IsEmptyFile(a.dos, addition.archiveName)) {
    a.dos.Delete(addition.archiveName);
  }
  return status;
}

}  // namespace

ArchiveStatus StartAddMembers(Archive& a, std::string_view name, const MemberPlan& plan,
                              AdditionInFlight& addition, const std::function<void()>& beforeCommit) {
  addition = AdditionInFlight{};
  addition.trailer = DefaultTrailer();
  ArchiveTrailer& trailer = addition.trailer;
  ArchiveDirectory existing(kArchiveOrder);
  ArchiveStatus walk(kStatusNoEntries);
  const ArchiveStatus opened = OpenArchive(a, name);
  if (opened == kStatusFileNotFound) {
    if (const ArchiveStatus s = CreateArchive(a, name); !s.ok()) return s;
    addition.created = true;
  } else if (!opened.ok()) {
    CloseArchive(a);
    return opened;
  } else {
    // A missing or damaged trailer is replaced by the default one and
    // written anew afterwards.
    if (!ReadTrailer(a, trailer).ok()) trailer = DefaultTrailer();
    walk = CollectEntries(a, existing, nullptr);
    for (DirectoryItem* item = existing.first; item; item = item->next) item->tagged = false;
  }
  addition.archiveName = a.name;
  std::vector<NewMember> members;
  ArchiveStatus status = plan(a, existing, walk, trailer, members);
  if (status.ok()) status = Build(a, members, nullptr);
  if (status.ok() && beforeCommit) beforeCommit();
  // The trailer goes to the disk with the entries, not after the archive
  // is in place: a power loss there would leave it untitled.
  if (status.ok() && trailer.entryCount != 0) {
    SetCommitTrailer(a, trailer);
    addition.trailerCommitted = true;
  }
  if (status.ok()) status = StartCommitRewrite(a);
  if (!status.ok()) return EndAddition(a, addition, status);
  return status;
}

ArchiveStatus FinishAddMembers(Archive& a, AdditionInFlight& addition) {
  ArchiveStatus status = FinishCommitRewrite(a);
  if (status.ok()) status = OpenArchive(a, addition.archiveName);
  if (status.ok() && !addition.trailerCommitted) {
    status = WriteTrailer(a, addition.trailer, addition.trailer.entryCount);
  }
  return EndAddition(a, addition, status);
}

ArchiveStatus AddMembers(Archive& a, std::string_view name, const MemberPlan& plan, ArchiveTrailer& trailer,
                         bool& created) {
  AdditionInFlight addition;
  ArchiveStatus status = StartAddMembers(a, name, plan, addition);
  if (status.ok()) status = FinishAddMembers(a, addition);
  trailer = addition.trailer;
  created = addition.created;
  return status;
}

ArchiveStatus InsertFile(Archive& a, std::string_view name) {
  NameList masks;
  if (!AddMask(support::Cut(name, support::kMaxPath), masks)) return a.Failure(kStatusOutOfMemory);
  return InsertFiles(a, masks);
}

}  // namespace velm::archive

#include "archive/extraction.h"

#include <algorithm>
#include <string>
#include <utility>

#include "archive/entry_codec.h"
#include "platform/memory.h"
#include "support/strings.h"

namespace velm::archive {
namespace {

using platform::Dos;

constexpr std::size_t kBlock = 4096;
// Packed data are read in blocks this large: a read per 4 KiB of them cost
// some 330 calls for a 5 MB text, about a millisecond of the unpacking.
constexpr std::size_t kPackedBlock = 32 * 1024;
// Input block, output block and the unpacker's ring and tree.
constexpr std::size_t kExtractionMemory = kPackedBlock + kLzhufOutputCapacity + kLzhufRingSize + 8 * 1024;

// The caller's sink as the codec's.
class Delivery final : public LzhufSink {
 public:
  explicit Delivery(DataSink sink) : sink_(std::move(sink)) {}
  bool Write(const std::uint8_t* data, std::size_t length) override {
    // Blocks are at most 4096 + F bytes, stored ones at most kBlock.
    sink_(data, static_cast<std::uint16_t>(length));
    return true;
  }

 private:
  DataSink sink_;
};

// The entry's data from the archive file, read in blocks: the unpacked size
// of stored data, whose every block must be there whole, or the packed size
// of packed data, which end where the file does. A failure is left in
// status and stops the unpacking.
class EntryReader : public LzhufSource {
 public:
  EntryReader(Archive& archive, const EntryHeader& h, std::uint16_t& status)
      : dos_(archive.dos),
        file_(archive.file),
        stored_(h.MethodKind() == '0'),
        left_(stored_ ? h.unpackedSize : h.packedSize),
        status_(status),
        buffer_(static_cast<std::size_t>(std::clamp<std::int64_t>(left_, 0, stored_ ? kBlock : kPackedBlock)), '\0') {}
  std::ptrdiff_t Read(const std::uint8_t*& data) override {
    if (left_ <= 0) return 0;
    const std::uint32_t want = static_cast<std::uint32_t>(std::min<std::int64_t>(left_, buffer_.size()));
    std::uint32_t got = 0;
    if (platform::DosError e = dos_.Read(file_, buffer_.data(), want, got)) {
      status_ = e;
      return kLzhufSourceFailed;
    }
    if (stored_ && got < want) {
      status_ = kStatusShortRead;
      return kLzhufSourceFailed;
    }
    if (got == 0) {
      left_ = 0;
      return 0;
    }
    left_ -= got;
    data = reinterpret_cast<const std::uint8_t*>(buffer_.data());
    return got;
  }

 private:
  Dos& dos_;
  platform::Handle file_;
  bool stored_;
  std::int64_t left_;
  std::uint16_t& status_;
  std::string buffer_;
};

// Data read ahead (ReadEntryData), handed on in the blocks the file was
// read in; their reading's failure comes after the last of them, where
// reading the file met it.
class HeldData : public LzhufSource {
 public:
  HeldData(const EntryData& data, std::uint16_t& status) : data_(data), status_(status) {}
  std::ptrdiff_t Read(const std::uint8_t*& data) override {
    const std::size_t n = std::min(data_.bytes.size() - at_, kPackedBlock);
    if (n == 0) {
      if (data_.failure == 0) return 0;
      status_ = data_.failure;
      return kLzhufSourceFailed;
    }
    data = reinterpret_cast<const std::uint8_t*>(data_.bytes.data() + at_);
    at_ += n;
    return static_cast<std::ptrdiff_t>(n);
  }

 private:
  const EntryData& data_;
  std::uint16_t& status_;
  std::size_t at_ = 0;
};

void Extract(Archive& a, const DirectoryItem& item, LzhufSink& out, std::uint16_t& status) {
  EntryReader reader(a, item.header, status);
  LzhufDecoderPtr decoder;
  (void)UnpackEntryData(CodingOf(item.header), reader, out, decoder, status);
}

// Sees that there is memory to unpack in and seeks to the item's data; 0 or
// the failure.
std::uint16_t GoToData(Archive& a, const DirectoryItem& item) {
  if (platform::LargestFreeBlock() < kExtractionMemory) return kStatusOutOfMemory;
  std::int64_t at = 0;
  return a.dos.Seek(a.file, item.dataPosition, platform::SeekFrom::Start, at);
}

// The sink used when none is given: the bytes go to a file. The codec
// hands on nothing more once a write has failed.
class FileOutput final : public LzhufSink {
 public:
  FileOutput(Dos& dos, platform::Handle h, std::uint16_t& status) : dos_(dos), h_(h), status_(status) {}
  bool Write(const std::uint8_t* data, std::size_t length) override {
    std::uint32_t put = 0;
    platform::DosError e = dos_.Write(h_, data, static_cast<std::uint32_t>(length), put);
    if (e == 0 && put < length) e = kStatusDiskFull;
    if (e != 0) {
      status_ = e;
      failed_ = true;
    }
    return e == 0;
  }
  bool failed() const { return failed_; }

 private:
  Dos& dos_;
  platform::Handle h_;
  std::uint16_t& status_;
  bool failed_ = false;
};

}  // namespace

ArchiveStatus ExtractEntry(Archive& a, const DirectoryItem& item, std::string_view outputName, DataSink sink) {
  std::uint16_t status = GoToData(a, item);
  if (status != 0) return a.Failure(status);
  if (sink) {
    Delivery delivery(std::move(sink));
    Extract(a, item, delivery, status);
    return a.Failure(status);
  }
  Dos& dos = a.dos;
  const std::string output = support::Cut(outputName, support::kMaxPath);
  platform::Handle out = platform::kNoHandle;
  if (platform::DosError e = dos.Create(output, out)) return ArchiveStatus(e, output);
  FileOutput file(dos, out, status);
  Extract(a, item, file, status);
  dos.SetFileTime(out, item.header.fileTime, item.header.fileDate);
  dos.Close(out);
  // A write that failed concerns the output file, not the archive.
  return file.failed() ? ArchiveStatus(status, output) : a.Failure(status);
}

void ReadEntryData(Archive& a, const DirectoryItem& item, EntryData& data) {
  const EntryHeader& h = item.header;
  data.coding = CodingOf(h);
  data.bytes.clear();
  data.failure = GoToData(a, item);
  data.positioned = data.failure == 0;
  // Data of an unknown method are not read.
  if (!data.positioned || !KnownMethod(data.coding.method)) return;
  EntryReader reader(a, h, data.failure);
  const std::uint8_t* block = nullptr;
  for (std::ptrdiff_t n = reader.Read(block); n > 0; n = reader.Read(block)) {
    data.bytes.append(reinterpret_cast<const char*>(block), static_cast<std::size_t>(n));
  }
}

ArchiveStatus UnpackBytes(LzhufDecoderPtr& decoder, const EntryData& data, std::string& bytes) {
  bytes.clear();
  if (!data.positioned) return ArchiveStatus(data.failure);
  ReserveUnpacked(data.coding, data.bytes.size(), bytes);
  std::uint16_t status = kStatusOk;
  HeldData source(data, status);
  StringSink sink(bytes);
  return UnpackEntryData(data.coding, source, sink, decoder, status);
}

}  // namespace velm::archive

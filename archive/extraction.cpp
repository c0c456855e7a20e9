#include "archive/extraction.h"

#include <algorithm>
#include <string>
#include <utility>

#include "archive/checksums.h"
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

// Hands the unpacked bytes on, keeping the CRC.
class Delivery : public LzhufSink {
 public:
  Delivery(DataSink sink, const std::uint16_t& status) : sink_(std::move(sink)), status_(status) {}
  bool Write(const std::uint8_t* data, std::size_t length) override {
    if (status_ != 0) return false;
    crc_ = UpdateCrc16(crc_, data, length);
    sink_(data, static_cast<std::uint16_t>(length));
    return true;
  }
  std::uint16_t crc() const { return crc_; }

 private:
  DataSink sink_;
  const std::uint16_t& status_;
  std::uint16_t crc_ = 0;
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

// Unpacks what the source gives by the method and checks the CRC; status
// holds what failed.
void Unpack(char method, std::int32_t unpackedSize, std::uint16_t dataCrc, LzhufSource& source,
            DataSink sink, std::uint16_t& status, LzhufDecoderPtr& decoder) {
  Delivery out(std::move(sink), status);
  switch (method) {
    case '0': {
      const std::uint8_t* data = nullptr;
      for (std::ptrdiff_t n = source.Read(data); n > 0; n = source.Read(data)) {
        out.Write(data, static_cast<std::size_t>(n));
      }
      break;
    }
    case '1': {
      if (!decoder) decoder = NewLzhufDecoder();
      if (!decoder) {
        status = kStatusOutOfMemory;
        return;
      }
      const LzhufResult r = DecodeLzhuf(*decoder, source, unpackedSize, out);
      // Packed data that run out before the unpacked size is reached are
      // damaged, whatever their CRC.
      if (status == 0 && r.end == LzhufEnd::kRanDry) status = kStatusBadCrc;
      break;
    }
    default:
      status = kStatusUnknownMethod;
      return;
  }
  if (status == 0 && out.crc() != dataCrc) status = kStatusBadCrc;
}

void Extract(Archive& a, const DirectoryItem& item, DataSink sink, std::uint16_t& status) {
  const EntryHeader& h = item.header;
  EntryReader reader(a, h, status);
  LzhufDecoderPtr decoder;
  Unpack(h.MethodKind(), h.unpackedSize, h.dataCrc, reader, std::move(sink), status, decoder);
}

// Sees that there is memory to unpack in and seeks to the item's data; 0 or
// the failure.
std::uint16_t GoToData(Archive& a, const DirectoryItem& item) {
  if (platform::LargestFreeBlock() < kExtractionMemory) return kStatusOutOfMemory;
  std::int64_t at = 0;
  return a.dos.Seek(a.file, item.dataPosition, platform::SeekFrom::Start, at);
}

// The sink used when none is given: the bytes go to a file.
class FileOutput {
 public:
  FileOutput(Archive& archive, platform::Handle h, std::uint16_t& status) : archive_(archive), h_(h), status_(status) {}
  void operator()(const std::uint8_t* data, std::uint16_t length) {
    if (failed_) return;
    std::uint32_t put = 0;
    platform::DosError e = archive_.dos.Write(h_, data, length, put);
    if (e == 0 && put < length) e = kStatusDiskFull;
    if (e != 0) {
      failed_ = true;
      if (status_ == 0) status_ = e;
    }
  }

 private:
  Archive& archive_;
  platform::Handle h_;
  std::uint16_t& status_;
  bool failed_ = false;
};

}  // namespace

ArchiveStatus ExtractEntry(Archive& a, const DirectoryItem& item, std::string_view outputName, DataSink sink) {
  std::uint16_t status = GoToData(a, item);
  if (status != 0) return a.Failure(status);
  if (sink) {
    Extract(a, item, std::move(sink), status);
    return a.Failure(status);
  }
  Dos& dos = a.dos;
  const std::string output = support::Cut(outputName, support::kMaxPath);
  platform::Handle out = platform::kNoHandle;
  if (platform::DosError e = dos.Create(output, out)) return ArchiveStatus(e, output);
  Extract(a, item, FileOutput(a, out, status), status);
  dos.SetFileTime(out, item.header.fileTime, item.header.fileDate);
  dos.Close(out);
  return a.Failure(status);
}

void ReadEntryData(Archive& a, const DirectoryItem& item, EntryData& data) {
  const EntryHeader& h = item.header;
  data.method = h.MethodKind();
  data.unpackedSize = h.unpackedSize;
  data.dataCrc = h.dataCrc;
  data.bytes.clear();
  data.failure = GoToData(a, item);
  data.positioned = data.failure == 0;
  // Data of an unknown method are not read.
  if (!data.positioned || (data.method != '0' && data.method != '1')) return;
  EntryReader reader(a, h, data.failure);
  const std::uint8_t* block = nullptr;
  for (std::ptrdiff_t n = reader.Read(block); n > 0; n = reader.Read(block)) {
    data.bytes.append(reinterpret_cast<const char*>(block), static_cast<std::size_t>(n));
  }
}

ArchiveStatus UnpackBytes(LzhufDecoderPtr& decoder, const EntryData& data, std::string& bytes) {
  bytes.clear();
  if (!data.positioned) return ArchiveStatus(data.failure);
  // Room for what is declared, as far as the data can plausibly give it: a
  // damaged header may declare far more.
  const std::size_t declared = static_cast<std::size_t>(std::max(data.unpackedSize, 0));
  bytes.reserve(std::min(declared, 16 * data.bytes.size() + kLzhufOutputCapacity));
  std::uint16_t status = kStatusOk;
  HeldData source(data, status);
  Unpack(data.method, data.unpackedSize, data.dataCrc, source,
         [&bytes](const std::uint8_t* p, std::uint16_t n) { bytes.append(reinterpret_cast<const char*>(p), n); },
         status, decoder);
  return ArchiveStatus(status);
}

}  // namespace velm::archive

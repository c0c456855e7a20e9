#include "archive/extraction.h"

#include <algorithm>
#include <string>
#include <utility>

#include "archive/checksums.h"
#include "archive/lzhuf_codec.h"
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

// Exactly the entry's packed bytes, read in blocks; a read error is left in
// the archive's status and stops the decoder.
class PackedSource : public LzhufSource {
 public:
  PackedSource(Archive& archive, std::int32_t packedSize, std::string& buffer)
      : archive_(archive), left_(packedSize), buffer_(buffer) {}
  std::ptrdiff_t Read(const std::uint8_t*& data) override {
    if (left_ <= 0) return 0;
    const std::uint32_t want = static_cast<std::uint32_t>(std::min<std::int64_t>(left_, kPackedBlock));
    std::uint32_t got = 0;
    if (platform::DosError e = archive_.dos.Read(archive_.file, buffer_.data(), want, got)) {
      archive_.status = e;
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
  Archive& archive_;
  std::int64_t left_;
  std::string& buffer_;
};

// The sink used when none is given: the bytes go to a file.
class FileOutput {
 public:
  FileOutput(Archive& archive, platform::Handle h) : archive_(archive), h_(h) {}
  void operator()(const std::uint8_t* data, std::uint16_t length) {
    if (failed_) return;
    std::uint32_t put = 0;
    platform::DosError e = archive_.dos.Write(h_, data, length, put);
    if (e == 0 && put < length) e = kStatusDiskFull;
    if (e != 0) {
      failed_ = true;
      if (archive_.status == 0) archive_.status = e;
    }
  }

 private:
  Archive& archive_;
  platform::Handle h_;
  bool failed_ = false;
};

void Extract(Archive& a, const DirectoryItem& item, DataSink sink, std::string& inputBuffer) {
  std::uint16_t& status = a.status;
  Delivery out(std::move(sink), status);
  const EntryHeader& h = item.header;
  switch (h.MethodKind()) {
    case '0': {
      std::string block(kBlock, '\0');
      std::int64_t left = h.unpackedSize;
      while (left > 0 && status == 0) {
        const std::uint32_t n = static_cast<std::uint32_t>(std::min<std::int64_t>(left, kBlock));
        left -= n;
        std::uint32_t got = 0;
        if (platform::DosError e = a.dos.Read(a.file, block.data(), n, got)) {
          status = e;
        } else if (got < n) {
          status = kStatusShortRead;
        } else {
          out.Write(reinterpret_cast<const std::uint8_t*>(block.data()), n);
        }
      }
      break;
    }
    case '1': {
      LzhufDecoderPtr decoder = NewLzhufDecoder();
      if (!decoder) {
        status = kStatusOutOfMemory;
        return;
      }
      PackedSource source(a, h.packedSize, inputBuffer);
      const LzhufResult r = DecodeLzhuf(*decoder, source, h.unpackedSize, out);
      // Packed data that run out before the unpacked size is reached are
      // damaged, whatever their CRC.
      if (status == 0 && r.end == LzhufEnd::kRanDry) status = kStatusBadCrc;
      break;
    }
    default:
      status = kStatusUnknownMethod;
      return;
  }
  if (status == 0 && out.crc() != h.dataCrc) status = kStatusBadCrc;
}

}  // namespace

ArchiveStatus ExtractEntry(Archive& a, const DirectoryItem& item, std::string_view outputName, DataSink sink) {
  a.status = kStatusOk;
  if (platform::LargestFreeBlock() < kExtractionMemory) {
    a.status = kStatusOutOfMemory;
    return a.Status();
  }
  std::string inputBuffer(kPackedBlock, '\0');
  Dos& dos = a.dos;
  std::int64_t at = 0;
  if (platform::DosError e = dos.Seek(a.file, item.dataPosition, platform::SeekFrom::Start, at)) {
    a.status = e;
    return a.Status();
  }
  if (sink) {
    Extract(a, item, std::move(sink), inputBuffer);
    return a.Status();
  }
  platform::Handle out = platform::kNoHandle;
  if (platform::DosError e = dos.Create(support::Cut(outputName, support::kMaxPath), out)) {
    a.status = e;
    return a.Status();
  }
  Extract(a, item, FileOutput(a, out), inputBuffer);
  dos.SetFileTime(out, item.header.fileTime, item.header.fileDate);
  dos.Close(out);
  return a.Status();
}

}  // namespace velm::archive

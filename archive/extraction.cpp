#include "archive/extraction.h"

#include <algorithm>
#include <string>
#include <utility>

#include "archive/checksums.h"
#include "archive/lzhuf_codec.h"
#include "platform/memory.h"
#include "support/strings.h"

namespace velm {
namespace {

using platform::Dos;
using platform::TheDos;

constexpr std::size_t kBlock = 4096;
// Input block, output block and the unpacker's ring and tree.
constexpr std::size_t kExtractionMemory = kBlock + kLzhufOutputCapacity + kLzhufRingSize + 8 * 1024;

// Hands the unpacked bytes on, keeping the CRC.
class Delivery : public LzhufSink {
 public:
  explicit Delivery(DataSink sink) : sink_(std::move(sink)) {}
  bool Write(const std::uint8_t* data, std::size_t length) override {
    if (ArcStatus != 0) return false;
    crc_ = UpdateCrc16(crc_, data, length);
    sink_(data, static_cast<std::uint16_t>(length));
    return true;
  }
  std::uint16_t crc() const { return crc_; }

 private:
  DataSink sink_;
  std::uint16_t crc_ = 0;
};

// Exactly the entry's packed bytes, read in blocks; a read error is left in
// ArcStatus and stops the decoder.
class PackedSource : public LzhufSource {
 public:
  PackedSource(platform::Handle file, std::int32_t packedSize, std::string& buffer)
      : file_(file), left_(packedSize), buffer_(buffer) {}
  std::ptrdiff_t Read(const std::uint8_t*& data) override {
    if (left_ <= 0) return 0;
    const std::uint32_t want = static_cast<std::uint32_t>(std::min<std::int64_t>(left_, kBlock));
    std::uint32_t got = 0;
    if (platform::DosError e = TheDos().Read(file_, buffer_.data(), want, got)) {
      ArcStatus = e;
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
  platform::Handle file_;
  std::int64_t left_;
  std::string& buffer_;
};

// The sink used when none is installed: the bytes go to a file.
class FileOutput {
 public:
  explicit FileOutput(platform::Handle h) : h_(h) {}
  void operator()(const std::uint8_t* data, std::uint16_t length) {
    if (failed_) return;
    std::uint32_t put = 0;
    platform::DosError e = TheDos().Write(h_, data, length, put);
    if (e == 0 && put < length) e = kStatusDiskFull;
    if (e != 0) {
      failed_ = true;
      if (ArcStatus == 0) ArcStatus = e;
    }
  }

 private:
  platform::Handle h_;
  bool failed_ = false;
};

void Extract(const DirectoryItem& item, DataSink sink, std::string& inputBuffer) {
  Delivery out(std::move(sink));
  const EntryHeader& h = item.header;
  switch (h.MethodKind()) {
    case '0': {
      std::string block(kBlock, '\0');
      std::int64_t left = h.unpackedSize;
      while (left > 0 && ArcStatus == 0) {
        const std::uint32_t n = static_cast<std::uint32_t>(std::min<std::int64_t>(left, kBlock));
        left -= n;
        std::uint32_t got = 0;
        if (platform::DosError e = TheDos().Read(CurrentArchive.file, block.data(), n, got)) {
          ArcStatus = e;
        } else if (got < n) {
          ArcStatus = kStatusShortRead;
        } else {
          out.Write(reinterpret_cast<const std::uint8_t*>(block.data()), n);
        }
      }
      break;
    }
    case '1': {
      LzhufDecoderPtr decoder = NewLzhufDecoder();
      if (!decoder) {
        ArcStatus = kStatusOutOfMemory;
        return;
      }
      PackedSource source(CurrentArchive.file, h.packedSize, inputBuffer);
      const LzhufResult r = DecodeLzhuf(*decoder, source, h.unpackedSize, out);
      // Packed data that run out before the unpacked size is reached are
      // damaged, whatever their CRC.
      if (ArcStatus == 0 && r.end == LzhufEnd::kRanDry) ArcStatus = kStatusBadCrc;
      break;
    }
    default:
      ArcStatus = kStatusUnknownMethod;
      return;
  }
  if (ArcStatus == 0 && out.crc() != h.dataCrc) ArcStatus = kStatusBadCrc;
}

}  // namespace

void SetDataSink(DataSink sink) { Hooks.sink = std::move(sink); }

void ExtractEntry(const DirectoryItem& item, std::string_view outputName) {
  ArcStatus = kStatusOk;
  if (platform::LargestFreeBlock() < kExtractionMemory) {
    ArcStatus = kStatusOutOfMemory;
    return;
  }
  std::string inputBuffer(kBlock, '\0');
  Dos& dos = TheDos();
  std::int64_t at = 0;
  if (platform::DosError e = dos.Seek(CurrentArchive.file, item.dataPosition, platform::SeekFrom::Start, at)) {
    ArcStatus = e;
    return;
  }
  DataSink sink = std::exchange(Hooks.sink, nullptr);
  if (sink) {
    Extract(item, std::move(sink), inputBuffer);
    return;
  }
  platform::Handle out = platform::kNoHandle;
  if (platform::DosError e = dos.Create(Cut(outputName, kMaxPath), out)) {
    ArcStatus = e;
    return;
  }
  Extract(item, FileOutput(out), inputBuffer);
  dos.SetFileTime(out, item.header.fileTime, item.header.fileDate);
  dos.Close(out);
}

}  // namespace velm

#include "archive/entry_codec.h"

#include <algorithm>

#include "archive/checksums.h"

namespace velm::archive {
namespace {

// Hands the unpacked bytes on to the caller's sink, keeping their CRC and
// their count, and refuses them once a failure is recorded.
class CheckedSink final : public LzhufSink {
 public:
  CheckedSink(LzhufSink& sink, const std::uint16_t& status) : sink_(sink), status_(status) {}
  bool Write(const std::uint8_t* data, std::size_t length) override {
    if (status_ != 0) return false;
    crc_ = UpdateCrc16(crc_, data, length);
    count_ += length;
    return sink_.Write(data, length);
  }
  std::uint16_t crc() const { return crc_; }
  std::uint64_t count() const { return count_; }

 private:
  LzhufSink& sink_;
  const std::uint16_t& status_;
  std::uint16_t crc_ = 0;
  std::uint64_t count_ = 0;
};

void PassStored(LzhufSource& source, LzhufSink& sink) {
  const std::uint8_t* data = nullptr;
  for (std::ptrdiff_t n = source.Read(data); n > 0; n = source.Read(data)) {
    if (!sink.Write(data, static_cast<std::size_t>(n))) return;
  }
}

// The checks once the data have been handed on. A packed stream that runs
// dry before the unpacked size is reached comes out short, and so fails the
// size check whatever its CRC.
void Check(const EntryCoding& coding, const CheckedSink& out, std::uint16_t& status) {
  if (status != 0) return;
  const std::uint64_t declared = static_cast<std::uint64_t>(std::max(coding.unpackedSize, 0));
  if (out.count() != declared || out.crc() != coding.dataCrc) status = kStatusBadCrc;
}

// decoder is used only for packed data, and is there for them.
ArchiveStatus Unpack(const EntryCoding& coding, LzhufSource& source, LzhufSink& sink, LzhufDecoder* decoder,
                     std::uint16_t& status) {
  if (status != 0) return ArchiveStatus(status);
  if (!KnownMethod(coding.method)) {
    status = kStatusUnknownMethod;
    return ArchiveStatus(status);
  }
  CheckedSink out(sink, status);
  if (coding.method == '0') {
    PassStored(source, out);
  } else {
    (void)DecodeLzhuf(*decoder, source, coding.unpackedSize, out);
  }
  Check(coding, out, status);
  return ArchiveStatus(status);
}

}  // namespace

EntryCoding CodingOf(const EntryHeader& header) {
  return {header.MethodKind(), header.unpackedSize, header.dataCrc};
}

ArchiveStatus UnpackEntryData(const EntryCoding& coding, LzhufSource& source, LzhufSink& sink,
                              LzhufDecoder& decoder, std::uint16_t& status) {
  return Unpack(coding, source, sink, &decoder, status);
}

ArchiveStatus UnpackEntryData(const EntryCoding& coding, LzhufSource& source, LzhufSink& sink,
                              LzhufDecoderPtr& decoder, std::uint16_t& status) {
  if (status == 0 && coding.method == '1' && !decoder) {
    decoder = NewLzhufDecoder();
    if (!decoder) status = kStatusOutOfMemory;
  }
  return Unpack(coding, source, sink, decoder.get(), status);
}

void ReserveUnpacked(const EntryCoding& coding, std::size_t stored, std::string& out) {
  const std::size_t declared = static_cast<std::size_t>(std::max(coding.unpackedSize, 0));
  out.reserve(std::min(declared, 16 * stored + kLzhufOutputCapacity));
}

}  // namespace velm::archive

// Extraction over any bytes: entries of an archive unpacked into a sink,
// or the unpacker and the checksums fed directly. The first input byte
// picks the road.
//
// Oracles: an entry that unpacks without error delivered exactly its size
// (up to F - 1 bytes more for a packed one) and the CRC it claims; no
// block is empty; the unpacker never delivers more than F - 1 bytes past
// the size asked; what the packer packs unpacks to itself; the checksums
// can be taken in pieces.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "archive/archive_access.h"
#include "archive/archive.h"
#include "archive/checksums.h"
#include "archive/directory.h"
#include "archive/extraction.h"
#include "archive/lzhuf_codec.h"
#include "fuzz/fuzz_drive.h"

namespace {

using namespace velm;

// Hands out a buffer in blocks of the sizes a seed picks (1 to 4096).
class MemorySource : public archive::LzhufSource {
 public:
  MemorySource(const std::uint8_t* data, std::size_t size, std::uint32_t seed)
      : data_(data), size_(size), state_(seed | 1) {}
  std::ptrdiff_t Read(const std::uint8_t*& data) override {
    if (at_ >= size_) return 0;
    state_ = state_ * 1103515245u + 12345u;
    const std::size_t n = std::min<std::size_t>(size_ - at_, 1 + (state_ >> 8) % 4096);
    data = data_ + at_;
    at_ += n;
    return static_cast<std::ptrdiff_t>(n);
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
  std::uint32_t state_;
};

class MemorySink : public archive::LzhufSink {
 public:
  bool Write(const std::uint8_t* data, std::size_t length) override {
    FUZZ_CHECK(length >= 1);
    bytes.insert(bytes.end(), data, data + length);
    return true;
  }
  std::vector<std::uint8_t> bytes;
};

void FromArchive(const std::uint8_t* data, std::size_t size) {
  fuzz::FuzzDrive& drive = fuzz::FuzzDrive::Get();
  drive.Put("ENTRIES.VLM", data, size);
  const platform::Handle h = drive.Handle("ENTRIES.VLM");
  std::int32_t first = 0;
  if (archive::FindFirstHeader(platform::TheDos(), h, first) != 0) return;
  fuzz::AdoptedArchive adopted(h, "C:\\ENTRIES.VLM", first);
  archive::Archive& archive = adopted.archive;
  archive::ArchiveDirectory dir;
  (void)archive::CollectEntries(archive, dir, nullptr);
  int extracted = 0;
  for (const archive::DirectoryItem* item = dir.first; item != nullptr && extracted < 8;
       item = item->next, ++extracted) {
    std::int64_t delivered = 0;
    std::uint16_t crc = 0;
    const archive::ArchiveStatus s =
        archive::ExtractEntry(archive, *item, "", [&](const std::uint8_t* block, std::uint16_t length) {
          FUZZ_CHECK(length >= 1);
          delivered += length;
          crc = archive::UpdateCrc16(crc, block, length);
        });
    const archive::EntryHeader& e = item->header;
    if (s.ok()) {
      FUZZ_CHECK(crc == e.dataCrc);
      if (e.MethodKind() == '0') {
        FUZZ_CHECK(delivered == e.unpackedSize);
      } else {
        FUZZ_CHECK(delivered == e.unpackedSize);
      }
    } else if (e.MethodKind() == '1') {
      FUZZ_CHECK(delivered <= std::max<std::int64_t>(e.unpackedSize, 0));
    }
  }
  archive::ReleaseDirectoryItems(dir);
}

void Codec(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return;
  const std::int32_t unpacked = data[1] | (data[2] << 8) | ((data[3] & 0x01) << 16);
  const std::uint32_t seed = data[1] * 131u + data[3];
  data += 4;
  size -= 4;

  // Any stream: never more than the size.
  // The working memory is taken once; each call starts from the initial
  // state.
  static const archive::LzhufDecoderPtr decoder = archive::NewLzhufDecoder();
  static const archive::LzhufEncoderPtr encoder = archive::NewLzhufEncoder();
  FUZZ_CHECK(decoder && encoder);
  {
    MemorySource source(data, size, seed);
    MemorySink sink;
    const archive::LzhufResult r = archive::DecodeLzhuf(*decoder, source, unpacked, sink);
    // A stream that runs dry keeps back what it made since its last block.
    const auto delivered = static_cast<std::int64_t>(sink.bytes.size());
    FUZZ_CHECK(r.end == archive::LzhufEnd::kDone ? delivered == r.bytes : delivered <= r.bytes);
    FUZZ_CHECK(r.bytes <= unpacked);
    if (r.end == archive::LzhufEnd::kDone) FUZZ_CHECK(r.bytes == unpacked);
  }

  // The input as plain data: packed and unpacked again, it is itself. The
  // packer's search is the costly part; 256 bytes of input show its
  // matches and literals well enough.
  size = std::min<std::size_t>(size, 256);
  MemorySource plain(data, size, seed + 1);
  MemorySink packed;
  const archive::LzhufResult p = archive::EncodeLzhuf(*encoder, plain, packed);
  FUZZ_CHECK(p.end == archive::LzhufEnd::kDone);
  FUZZ_CHECK(p.bytes == static_cast<std::int64_t>(packed.bytes.size()));
  MemorySource stream(packed.bytes.data(), packed.bytes.size(), seed + 2);
  MemorySink back;
  const archive::LzhufResult u =
      archive::DecodeLzhuf(*decoder, stream, static_cast<std::int32_t>(size), back);
  if (size > 0) {
    FUZZ_CHECK(u.end == archive::LzhufEnd::kDone);
    FUZZ_CHECK(back.bytes.size() == size);
    FUZZ_CHECK(std::equal(back.bytes.begin(), back.bytes.end(), data));
  }

  // The checksums in two pieces.
  const std::size_t cut = size == 0 ? 0 : seed % (size + 1);
  FUZZ_CHECK(archive::UpdateCrc16(archive::UpdateCrc16(0, data, cut), data + cut, size - cut) ==
             archive::UpdateCrc16(0, data, size));
  FUZZ_CHECK(archive::UpdateCrc32(archive::UpdateCrc32(0xFFFFFFFFu, data, cut), data + cut, size - cut) ==
             archive::UpdateCrc32(0xFFFFFFFFu, data, size));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  if ((data[0] & 1) == 0) {
    FromArchive(data + 1, size - 1);
  } else {
    Codec(data, size);
  }
  return 0;
}

// LZHUF packing and unpacking of entry data (method "-vl1-"): LZSS over a
// 4096-byte ring whose literals and match lengths go through an adaptive
// Huffman code and whose match positions go through a fixed prefix code.
// The stream carries no size; the unpacked size travels in the entry header.
//
// The codec moves data in blocks through two small interfaces so that the
// hot loops never make a call per byte. The caller owns files, buffers for
// its own reads, the CRC and the archive status.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace velm::archive {

inline constexpr int kLzhufRingSize = 4096;    // N
inline constexpr int kLzhufMaxMatch = 60;      // F
inline constexpr int kLzhufThreshold = 2;      // matches this short go as literals
inline constexpr int kLzhufSymbols = 314;      // N_CHAR: 256 literals, 58 lengths
inline constexpr int kLzhufTreeSize = 2 * kLzhufSymbols - 1;  // T = 627
inline constexpr int kLzhufRoot = kLzhufTreeSize - 1;         // R = 626
inline constexpr unsigned kLzhufMaxFreq = 0x8000;

// The encoder hands on packed bytes in blocks of exactly this size, the
// last block shorter; the decoder hands on a block as soon as at least this
// many bytes have collected after a symbol (so at most 4155), the last one
// shorter.
inline constexpr std::size_t kLzhufBlockSize = 4096;
// Room a caller needs to copy one decoder block: 4096 + F.
inline constexpr std::size_t kLzhufOutputCapacity = kLzhufBlockSize + kLzhufMaxMatch;

// Once the packed data are exhausted the decoder reads zero bits. When more
// than this many bytes' worth of them have been consumed it gives up on the
// stream (it looks each time it refills its 64-bit buffer, so at most about
// 8 bytes more go by); a well-formed stream never consumes any.
inline constexpr std::size_t kLzhufMaxOverrun = 4;

// Supplies input in blocks (source bytes for the encoder, packed bytes for
// the decoder).
class LzhufSource {
 public:
  virtual ~LzhufSource() = default;
  // Points `data` at the next block and returns its length. The block must
  // stay valid until the next call. Returns 0 at the end of the input and
  // kLzhufSourceFailed to stop the codec (for example after a read error
  // that the caller has recorded); the codec then hands on nothing more.
  virtual std::ptrdiff_t Read(const std::uint8_t*& data) = 0;
};
inline constexpr std::ptrdiff_t kLzhufSourceFailed = -1;

// Takes output in blocks (packed bytes from the encoder, unpacked bytes from
// the decoder).
class LzhufSink {
 public:
  virtual ~LzhufSink() = default;
  // Takes `length` (>= 1) bytes; the memory is reused after the call.
  // Returning false (a pending write error) stops the codec at its next
  // step; it hands on nothing more.
  virtual bool Write(const std::uint8_t* data, std::size_t length) = 0;
};

// Bytes in memory as a source, handed on in blocks of at most `block`
// bytes (all at once by default).
class BytesSource final : public LzhufSource {
 public:
  explicit BytesSource(std::string_view bytes, std::size_t block = SIZE_MAX) : bytes_(bytes), block_(block) {}
  std::ptrdiff_t Read(const std::uint8_t*& data) override {
    const std::size_t n = std::min(bytes_.size() - at_, block_);
    data = reinterpret_cast<const std::uint8_t*>(bytes_.data() + at_);
    at_ += n;
    return static_cast<std::ptrdiff_t>(n);
  }

 private:
  std::string_view bytes_;
  std::size_t block_;
  std::size_t at_ = 0;
};

// A sink that appends what it takes to a string.
class StringSink final : public LzhufSink {
 public:
  explicit StringSink(std::string& out) : out_(out) {}
  bool Write(const std::uint8_t* data, std::size_t length) override {
    out_.append(reinterpret_cast<const char*>(data), length);
    return true;
  }

 private:
  std::string& out_;
};

enum class LzhufEnd {
  kDone,     // the input was used up (encoder) or the unpacked size reached (decoder)
  kStopped,  // the source failed or the sink refused a block
  kRanDry,   // decoder only: the packed data ran out before the unpacked size was reached
};

struct LzhufResult {
  LzhufEnd end = LzhufEnd::kDone;
  // Encoder: packed bytes produced, including any the sink refused.
  // Decoder: unpacked bytes produced, never more than the unpacked size: a
  // match of a damaged stream that runs past it is cut there.
  std::int64_t bytes = 0;
};

// Working memory of the packer (ring, search trees, Huffman tree, output
// block), about 41 KB. Create it once per rewrite (a failure to get it
// becomes status 8) and reuse it for every file; each EncodeLzhuf call
// starts from the initial state.
class LzhufEncoder;
// Working memory of the unpacker (window, Huffman tree, output block),
// about 15 KB; each DecodeLzhuf call starts from the initial state.
class LzhufDecoder;

struct LzhufEncoderDeleter { void operator()(LzhufEncoder* p) const noexcept; };
struct LzhufDecoderDeleter { void operator()(LzhufDecoder* p) const noexcept; };
using LzhufEncoderPtr = std::unique_ptr<LzhufEncoder, LzhufEncoderDeleter>;
using LzhufDecoderPtr = std::unique_ptr<LzhufDecoder, LzhufDecoderDeleter>;
// Both give an empty pointer when the memory is not available.
LzhufEncoderPtr NewLzhufEncoder() noexcept;
LzhufDecoderPtr NewLzhufDecoder() noexcept;

// Packs everything the source delivers. An empty source gives an empty
// stream (callers store empty files instead).
LzhufResult EncodeLzhuf(LzhufEncoder& memory, LzhufSource& source, LzhufSink& sink);

// Unpacks until `unpackedSize` bytes are produced, and not one more
// (nothing for a size of 0 or less). The source should deliver exactly the entry's packed bytes and
// then report its end, so that kRanDry can catch a damaged stream.
LzhufResult DecodeLzhuf(LzhufDecoder& memory, LzhufSource& source, std::int32_t unpackedSize,
                        LzhufSink& sink);

}  // namespace velm::archive

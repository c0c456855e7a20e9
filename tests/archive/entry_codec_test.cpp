/*
 * Drives UnpackEntryData from in-memory blocks into a recording sink, for stored ('0') and packed
 * ('1') entries and for methods it does not know. Source, sink and unpacker share one status word:
 * the side that fails writes its code there and returns failure, and that code must come back as
 * the result. The tests also pin where reading stops, how long a decoder is kept, and how much
 * room ReserveUnpacked takes for a declared size.
 */
#include "archive/entry_codec.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/archive/archive_fixture.h"

namespace velm::archive {
namespace {

using testing::ReadHostFile;

// Hands the bytes on in blocks of a given size and, when asked, fails with
// a code of its own once it has given `failAfter` blocks.
class BlockSource final : public LzhufSource {
 public:
  // The status word is held by reference, so it must outlive the source. With failAfter at -1 no
  // read fails, because given_ starts at 0 and only grows.
  BlockSource(std::string bytes, std::size_t block, std::uint16_t& status, int failAfter = -1,
              std::uint16_t failure = 0)
      : bytes_(std::move(bytes)), block_(block), status_(status), failAfter_(failAfter), failure_(failure) {}
  std::ptrdiff_t Read(const std::uint8_t*& data) override {
    ++reads;
    // Tested before any bytes go out: with failAfter 1 and blocks of 4, "123456789" yields "1234"
    // and the next call fails.
    if (given_ == failAfter_) {
      status_ = failure_;
      return kLzhufSourceFailed;
    }
    // at_ never passes the size, so the subtraction cannot wrap; at the end n is 0, which reports
    // the end of the data.
    const std::size_t n = std::min(block_, bytes_.size() - at_);
    data = reinterpret_cast<const std::uint8_t*>(bytes_.data() + at_);
    at_ += n;
    if (n > 0) ++given_;
    return static_cast<std::ptrdiff_t>(n);
  }
  int reads = 0;

 private:
  std::string bytes_;
  std::size_t block_;
  std::uint16_t& status_;
  int failAfter_;
  std::uint16_t failure_;
  std::size_t at_ = 0;
  int given_ = 0;
};

// Keeps what it is handed, block by block; refuses the block numbered
// `refuse` (from 0) with a code of its own.
class BlockSink final : public LzhufSink {
 public:
  BlockSink(std::uint16_t& status, int refuse = -1, std::uint16_t failure = 0)
      : status_(status), refuse_(refuse), failure_(failure) {}
  bool Write(const std::uint8_t* data, std::size_t length) override {
    // A refused block is not recorded, so the count stays at refuse_ and a repeated call would be
    // refused again. The default of -1 matches no count.
    if (static_cast<int>(blocks.size()) == refuse_) {
      status_ = failure_;
      return false;
    }
    blocks.push_back(length);
    bytes.append(reinterpret_cast<const char*>(data), length);
    return true;
  }
  std::vector<std::size_t> blocks;
  std::string bytes;

 private:
  std::uint16_t& status_;
  int refuse_;
  std::uint16_t failure_;
};

// The check value of CRC-16/ARC (reflected A001h, from 0, not inverted).
constexpr std::uint16_t kCheckCrc = 0xBB3D;
const std::string kCheckText = "123456789";

// One row of the table. The status is expected both as the return value and in the shared word; a
// wrong size has no code of its own and shows as kStatusBadCrc.
struct CodecCase {
  const char* what;
  EntryCoding coding;
  std::string data;  // what the source gives
  std::uint16_t status;
  // What the sink must have got: these bytes exactly, or, for a damaged
  // stream (exact false), no more than the declared size.
  std::string handedOn;
  bool exact = true;
  int failAfter = -1;  // the source fails after this many blocks (code 30)
  int refuse = -1;     // the sink refuses this block (code 101)
};

TEST(EntryCodec, ChoosesTheMethodAndChecksSizeAndCrc) {
  const std::string pascal = ReadHostFile(VELM_SOURCE_DIR "/tests/archive/golden/lzhuf_pascal.pas");
  const std::string packed = ReadHostFile(VELM_SOURCE_DIR "/tests/archive/golden/lzhuf_pascal.packed");
  ASSERT_GT(pascal.size(), 2000u);
  const auto size = static_cast<std::int32_t>(pascal.size());
  const std::uint16_t crc = UpdateCrc16(0, pascal.data(), pascal.size());
  // The cast wraps FFFFh to 0, so this differs from crc for every value.
  const std::uint16_t otherCrc = static_cast<std::uint16_t>(crc + 1);
  // Each coding is method, unpacked size, CRC. A stored entry with a wrong size still hands on all
  // nine bytes, since the mismatch shows only at the end. In the packed read failure the four
  // bytes delivered are too few to fill an output block, so nothing is handed on.
  const std::vector<CodecCase> cases = {
      {"stored", {'0', 9, kCheckCrc}, kCheckText, kStatusOk, kCheckText},
      {"stored, empty", {'0', 0, 0}, "", kStatusOk, ""},
      {"stored, CRC altered", {'0', 9, kCheckCrc ^ 1}, kCheckText, kStatusBadCrc, kCheckText},
      {"stored, fewer bytes than declared", {'0', 10, kCheckCrc}, kCheckText, kStatusBadCrc, kCheckText},
      {"stored, more bytes than declared", {'0', 8, kCheckCrc}, kCheckText, kStatusBadCrc, kCheckText},
      {"packed", {'1', size, crc}, packed, kStatusOk, pascal},
      {"packed, CRC altered", {'1', size, otherCrc}, packed, kStatusBadCrc, pascal},
      {"packed, stream cut short", {'1', size, crc}, packed.substr(0, packed.size() / 2), kStatusBadCrc, "", false},
      {"packed, declared size too large", {'1', size + 1000, crc}, packed, kStatusBadCrc, "", false},
      {"unknown method", {'5', 9, kCheckCrc}, kCheckText, kStatusUnknownMethod, ""},
      {"stored, read fails", {'0', 9, kCheckCrc}, kCheckText, 30, "1234", true, 1},
      {"packed, read fails", {'1', size, crc}, packed, 30, "", true, 1},
      {"stored, write fails", {'0', 9, kCheckCrc}, kCheckText, kStatusDiskFull, "1234", true, -1, 1},
  };
  // Shared by all rows, so a packed row also proves that a stream cut short earlier leaves nothing
  // behind in the decoder.
  LzhufDecoderPtr decoder;
  for (const CodecCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::uint16_t status = kStatusOk;
    // Blocks of 4 split the nine-byte text into 4, 4 and 1.
    BlockSource source(c.data, 4, status, c.failAfter, 30);
    BlockSink sink(status, c.refuse, kStatusDiskFull);
    EXPECT_EQ(UnpackEntryData(c.coding, source, sink, decoder, status), c.status);
    // Neither source nor sink sets the CRC or unknown-method codes, so this shows that the
    // unpacker records its own failures in the shared word too.
    EXPECT_EQ(status, c.status);
    if (c.exact) {
      EXPECT_EQ(sink.bytes.size(), c.handedOn.size());
      EXPECT_TRUE(sink.bytes == c.handedOn);
    } else {
      EXPECT_LT(sink.bytes.size(), static_cast<std::size_t>(c.coding.unpackedSize));
    }
    if (c.coding.method == '0') {
      // Stored bytes go on in the source's own blocks.
      for (std::size_t i = 0; i + 1 < sink.blocks.size(); ++i) EXPECT_EQ(sink.blocks[i], 4u);
    }
    if (c.status == kStatusUnknownMethod) {
      EXPECT_EQ(source.reads, 0) << "the data of an unknown method are not read";
    }
  }
}

TEST(EntryCodec, APackedEntryStopsAtAWriteThatFails) {
  const std::string text = testing::SampleText(20'000);
  const std::string packed = testing::Pack(text);
  std::uint16_t status = kStatusOk;
  BlockSource source(packed, 512, status);
  BlockSink sink(status, 1, kStatusDiskFull);
  LzhufDecoderPtr decoder;
  EXPECT_EQ(UnpackEntryData({'1', 20'000, UpdateCrc16(0, text.data(), text.size())}, source, sink, decoder, status),
            kStatusDiskFull);
  ASSERT_EQ(sink.blocks.size(), 1u);
  EXPECT_GE(sink.blocks[0], 4096u);
  // A block goes out after the symbol that brings it to 4096 bytes or more. The longest one had
  // 4095 bytes and then took a full match: 4095 + 60 = 4155.
  EXPECT_LE(sink.blocks[0], 4096u + kLzhufMaxMatch - 1);
  EXPECT_TRUE(sink.bytes == text.substr(0, sink.bytes.size()));
}

TEST(EntryCodec, AFailureStopsTheReadingAndTheFirstOneStays) {
  std::uint16_t status = kStatusOk;
  BlockSource source(std::string(64, 'x'), 4, status);
  BlockSink sink(status, 2, kStatusDiskFull);
  LzhufDecoderPtr decoder;
  // Only 8 of the 64 declared bytes are accepted, yet the size and CRC check must not replace the
  // sink's code with kStatusBadCrc.
  EXPECT_EQ(UnpackEntryData({'0', 64, 0}, source, sink, decoder, status), kStatusDiskFull);
  EXPECT_EQ(sink.blocks.size(), 2u);
  EXPECT_EQ(source.reads, 3) << "no read after the refused block";

  // A failure recorded before the unpacking starts is its outcome: nothing
  // is read and nothing handed on, not even for an unknown method.
  for (const char method : {'0', '1', '7'}) {
    SCOPED_TRACE(method);
    // Set before the call, as if an earlier step had failed; neither the source nor the sink below
    // changes it.
    status = 5;
    BlockSource untouched(kCheckText, 4, status);
    BlockSink none(status);
    EXPECT_EQ(UnpackEntryData({method, 9, kCheckCrc}, untouched, none, decoder, status), 5);
    EXPECT_EQ(untouched.reads, 0);
    EXPECT_TRUE(none.blocks.empty());
  }
}

TEST(EntryCodec, StoredDataNeedNoDecoderAndPackedDataMakeOneOnce) {
  LzhufDecoderPtr decoder;
  std::uint16_t status = kStatusOk;
  BlockSource stored(kCheckText, 9, status);
  BlockSink sink(status);
  EXPECT_EQ(UnpackEntryData({'0', 9, kCheckCrc}, stored, sink, decoder, status), kStatusOk);
  EXPECT_EQ(decoder, nullptr);

  const std::string text = testing::SampleText(5000);
  const std::string packed = testing::Pack(text);
  const EntryCoding coding{'1', 5000, UpdateCrc16(0, text.data(), text.size())};
  const LzhufDecoder* made = nullptr;
  for (int i = 0; i < 2; ++i) {
    // A code left in the word would be taken as the outcome and nothing would be unpacked.
    status = kStatusOk;
    BlockSource source(packed, 1000, status);
    BlockSink out(status);
    EXPECT_EQ(UnpackEntryData(coding, source, out, decoder, status), kStatusOk);
    EXPECT_TRUE(out.bytes == text);
    ASSERT_NE(decoder, nullptr);
    // The first pass notes the decoder's address; the second must find the same object instead of
    // a new one.
    if (i == 0) made = decoder.get();
    EXPECT_EQ(decoder.get(), made) << "the decoder is kept for later entries";
  }
}

TEST(EntryCodec, RoomForADamagedHeaderIsBoundedByItsData) {
  std::string out;
  // The header claims 2147483647 bytes, but 100 packed bytes cannot justify that, so the
  // reservation must stay below 1 MiB.
  ReserveUnpacked({'1', 0x7FFFFFFF, 0}, 100, out);
  EXPECT_LT(out.capacity(), std::size_t{1} << 20);
  std::string exact;
  // 70,000 bytes from 20,000 is a plausible ratio of 3.5, so the full declared size must be
  // reserved.
  ReserveUnpacked({'1', 70'000, 0}, 20'000, exact);
  EXPECT_GE(exact.capacity(), 70'000u);
  std::string none;
  // Converted to std::size_t, -5 would become an enormous request; a negative size must reserve
  // next to nothing.
  ReserveUnpacked({'0', -5, 0}, 0, none);
  EXPECT_LT(none.capacity(), 64u);
}

}  // namespace
}  // namespace velm::archive

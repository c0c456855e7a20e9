// CRC-16 (A001h) for dataCrc and the CRC-32 register (EDB88320h) behind
// snippet keys.
#include <gtest/gtest.h>
#include <zlib.h>

#include <fstream>
#include <iterator>
#include <string>

#include "archive/checksums.h"
#include "tests/archive/lzhuf_sample_text.h"
#include "tests/common/archive_bytes.h"
#include "tests/common/host_files.h"
#include "tests/common/snippet_key.h"

namespace velm::archive {
namespace {

using testing::ReadHostFile;

TEST(Checksums, TablesHoldTheReflectedPolynomials) {
  EXPECT_EQ(Crc16Table()[0], 0x0000);
  EXPECT_EQ(Crc16Table()[1], 0xC0C1);
  EXPECT_EQ(Crc16Table()[128], 0xA001);
  EXPECT_EQ(Crc16Table()[255], 0x4040);
  EXPECT_EQ(Crc32Table()[0], 0x00000000u);
  EXPECT_EQ(Crc32Table()[1], 0x77073096u);
  EXPECT_EQ(Crc32Table()[128], 0xEDB88320u);
  EXPECT_EQ(Crc32Table()[255], 0x2D02EF8Du);
}

// Against references that share no code with the system: the CRC-16
// computed bit by bit, and zlib's CRC-32 (whose result is the complement of
// the key's register), over every table entry and over real texts.
TEST(Checksums, AgreeWithIndependentReferences) {
  // Entry i is the register after the one byte i, from 0.
  const z_crc_t* zlibTable = get_crc_table();
  for (unsigned i = 0; i < 256; ++i) {
    const std::string byte(1, static_cast<char>(i));
    EXPECT_EQ(Crc16Table()[i], testing::Crc16Of(byte)) << "CRC-16 entry " << i;
    EXPECT_EQ(Crc32Table()[i], zlibTable[i]) << "CRC-32 entry " << i;
  }
  std::string ramp;
  for (int i = 0; i < 256; ++i) ramp += static_cast<char>(255 - i);
  const std::string pascal = ReadHostFile(VELM_SOURCE_DIR "/tests/archive/golden/lzhuf_pascal.pas");
  ASSERT_FALSE(pascal.empty());
  struct Case {
    const char* what;
    std::string text;
    std::int32_t crc16 = -1;  // the known value, where there is one
    std::int64_t key = -1;
  };
  const Case cases[] = {
      {"check string", "123456789", 0xBB3D, 0x340BC6D9},
      {"abc", "abc", 0x9738, 0xCADBBE3D},
      {"empty", "", 0x0000, 0xFFFFFFFF},
      {"pinned Pascal source", pascal},
      {"generated Pascal text", testing::PascalLikeText(200000, 11)},
      {"every byte, descending", ramp + ramp},
  };
  // The references themselves: the standard CRC-32 of the check string.
  EXPECT_EQ(::crc32(0L, reinterpret_cast<const Bytef*>("123456789"), 9), 0xCBF43926u);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::uint16_t crc16 = UpdateCrc16(0, c.text.data(), c.text.size());
    const std::uint32_t key = UpdateCrc32(0xFFFFFFFFu, c.text.data(), c.text.size());
    EXPECT_EQ(crc16, testing::Crc16Of(c.text));
    EXPECT_EQ(key, testing::KeyOf(c.text));
    if (c.crc16 >= 0) {
      EXPECT_EQ(crc16, c.crc16);
    }
    if (c.key >= 0) {
      EXPECT_EQ(key, c.key);
    }
  }
}

// The registers are taken eight bytes at a time with a byte-wise tail, and
// from 64 bytes on folded 16 bytes at a time, from 128 bytes on 64 at a
// time, so every length mod 64 on both sides of those bounds, at every
// alignment, from a register that is not the start value, must agree with
// the references.
TEST(Checksums, EveryLengthAndAlignmentAgreesWithTheReferences) {
  std::string data;
  for (int i = 0; i < 320; ++i) data += static_cast<char>((i * 151 + 17) & 0xFF);
  const std::string lead = "lead-in";
  const std::uint16_t lead16 = UpdateCrc16(0, lead.data(), lead.size());
  const std::uint32_t lead32 = UpdateCrc32(0xFFFFFFFFu, lead.data(), lead.size());
  for (std::size_t offset = 0; offset < 8; ++offset) {
    for (std::size_t length = 0; length <= 300; ++length) {
      const std::string piece = data.substr(offset, length);
      SCOPED_TRACE("offset " + std::to_string(offset) + ", length " + std::to_string(length));
      EXPECT_EQ(UpdateCrc16(lead16, data.data() + offset, length), testing::Crc16Of(lead + piece));
      EXPECT_EQ(UpdateCrc32(lead32, data.data() + offset, length), testing::KeyOf(lead + piece));
    }
  }
}

TEST(Checksums, EmptyInputLeavesTheRegister) {
  EXPECT_EQ(UpdateCrc16(0, nullptr, 0), 0);
  EXPECT_EQ(UpdateCrc16(0x1234, "x", 0), 0x1234);
  EXPECT_EQ(UpdateCrc32(0xFFFFFFFFu, nullptr, 0), 0xFFFFFFFFu);
}

TEST(Checksums, BlockwiseUpdatesEqualOneUpdate) {
  std::string data;
  for (int i = 0; i < 10000; ++i) data += static_cast<char>((i * 7 + i / 13) & 0xFF);
  const std::uint16_t crc16 = UpdateCrc16(0, data.data(), data.size());
  const std::uint32_t crc32 = UpdateCrc32(0xFFFFFFFFu, data.data(), data.size());
  for (std::size_t block : {1u, 3u, 4096u, 4097u}) {
    std::uint16_t r16 = 0;
    std::uint32_t r32 = 0xFFFFFFFFu;
    for (std::size_t pos = 0; pos < data.size(); pos += block) {
      const std::size_t n = std::min(block, data.size() - pos);
      r16 = UpdateCrc16(r16, data.data() + pos, n);
      r32 = UpdateCrc32(r32, data.data() + pos, n);
    }
    EXPECT_EQ(r16, crc16) << block;
    EXPECT_EQ(r32, crc32) << block;
  }
}

}  // namespace
}  // namespace velm::archive

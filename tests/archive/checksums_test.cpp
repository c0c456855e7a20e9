// CRC-16 (A001h) for dataCrc and the CRC-32 register (EDB88320h) behind
// snippet keys.
#include <gtest/gtest.h>

#include <string>

#include "archive/checksums.h"

namespace velm {
namespace {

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

TEST(Checksums, KnownRegisterValues) {
  const std::string digits = "123456789";
  const std::string abc = "abc";
  EXPECT_EQ(UpdateCrc16(0, digits.data(), digits.size()), 0xBB3D);
  EXPECT_EQ(UpdateCrc16(0, abc.data(), abc.size()), 0x9738);
  EXPECT_EQ(UpdateCrc32(0xFFFFFFFFu, digits.data(), digits.size()), 0x340BC6D9u);
  EXPECT_EQ(UpdateCrc32(0xFFFFFFFFu, abc.data(), abc.size()), 0xCADBBE3Du);
  // The key is the complement of the usual CRC-32 (CBF43926h for the digits).
  EXPECT_EQ(~UpdateCrc32(0xFFFFFFFFu, digits.data(), digits.size()), 0xCBF43926u);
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
}  // namespace velm

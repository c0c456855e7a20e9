#include "archive/checksums.h"

#include <bit>
#include <cstring>

namespace velm::archive {
namespace {

// Both registers are reflected: the low byte of the register meets the next
// data byte. That makes the CRCs easy to compute eight bytes at a time
// ("slicing by 8"): with table k giving the effect of a byte followed by k
// zero bytes, the register after 8 bytes is the XOR of eight independent
// lookups, one per byte, instead of a chain of eight dependent ones. The
// unpacker spent a quarter of its time in the byte-at-a-time CRC-16.
static_assert(std::endian::native == std::endian::little);

constexpr int kSlices = 8;

template <typename Word>
struct SlicedTable {
  std::array<std::array<Word, 256>, kSlices> slice{};
};

template <typename Word>
constexpr SlicedTable<Word> MakeSlicedTable(Word polynomial) {
  SlicedTable<Word> t;
  for (unsigned i = 0; i < 256; ++i) {
    Word value = static_cast<Word>(i);
    for (int bit = 0; bit < 8; ++bit) {
      value = (value & 1) ? static_cast<Word>((value >> 1) ^ polynomial) : static_cast<Word>(value >> 1);
    }
    t.slice[0][i] = value;
  }
  for (int k = 1; k < kSlices; ++k) {
    for (unsigned i = 0; i < 256; ++i) {
      const Word prev = t.slice[k - 1][i];
      t.slice[k][i] = static_cast<Word>((prev >> 8) ^ t.slice[0][prev & 0xFF]);
    }
  }
  return t;
}

constexpr auto kCrc16 = MakeSlicedTable<std::uint16_t>(0xA001);
constexpr auto kCrc32 = MakeSlicedTable<std::uint32_t>(0xEDB88320u);

template <typename Word>
Word UpdateReflected(const SlicedTable<Word>& t, Word crc, const void* bytes, std::size_t length) {
  const auto* p = static_cast<const std::uint8_t*>(bytes);
  const auto& s = t.slice;
  for (; length >= 8; length -= 8, p += 8) {
    std::uint64_t v;
    std::memcpy(&v, p, sizeof v);
    v ^= crc;  // the register lines up with the first bytes
    crc = static_cast<Word>(s[7][v & 0xFF] ^ s[6][(v >> 8) & 0xFF] ^ s[5][(v >> 16) & 0xFF] ^
                            s[4][(v >> 24) & 0xFF] ^ s[3][(v >> 32) & 0xFF] ^ s[2][(v >> 40) & 0xFF] ^
                            s[1][(v >> 48) & 0xFF] ^ s[0][v >> 56]);
  }
  for (; length > 0; --length, ++p) crc = static_cast<Word>((crc >> 8) ^ s[0][(crc ^ *p) & 0xFF]);
  return crc;
}

}  // namespace

const std::array<std::uint16_t, 256>& Crc16Table() { return kCrc16.slice[0]; }
const std::array<std::uint32_t, 256>& Crc32Table() { return kCrc32.slice[0]; }

std::uint16_t UpdateCrc16(std::uint16_t crc, const void* bytes, std::size_t length) {
  return UpdateReflected(kCrc16, crc, bytes, length);
}

std::uint32_t UpdateCrc32(std::uint32_t crc, const void* bytes, std::size_t length) {
  return UpdateReflected(kCrc32, crc, bytes, length);
}

}  // namespace velm::archive

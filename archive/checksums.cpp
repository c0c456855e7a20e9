#include "archive/checksums.h"

namespace velm::archive {
namespace {

template <typename Word>
constexpr std::array<Word, 256> ReflectedTable(Word polynomial) {
  std::array<Word, 256> table{};
  for (unsigned i = 0; i < 256; ++i) {
    Word value = static_cast<Word>(i);
    for (int bit = 0; bit < 8; ++bit) {
      value = (value & 1) ? static_cast<Word>((value >> 1) ^ polynomial) : static_cast<Word>(value >> 1);
    }
    table[i] = value;
  }
  return table;
}

constexpr auto kCrc16Table = ReflectedTable<std::uint16_t>(0xA001);
constexpr auto kCrc32Table = ReflectedTable<std::uint32_t>(0xEDB88320u);

}  // namespace

const std::array<std::uint16_t, 256>& Crc16Table() { return kCrc16Table; }
const std::array<std::uint32_t, 256>& Crc32Table() { return kCrc32Table; }

std::uint16_t UpdateCrc16(std::uint16_t crc, const void* bytes, std::size_t length) {
  const auto* p = static_cast<const std::uint8_t*>(bytes);
  for (std::size_t i = 0; i < length; ++i) {
    crc = static_cast<std::uint16_t>((crc >> 8) ^ kCrc16Table[(crc ^ p[i]) & 0xFF]);
  }
  return crc;
}

std::uint32_t UpdateCrc32(std::uint32_t crc, const void* bytes, std::size_t length) {
  const auto* p = static_cast<const std::uint8_t*>(bytes);
  for (std::size_t i = 0; i < length; ++i) {
    crc = (crc >> 8) ^ kCrc32Table[(crc ^ p[i]) & 0xFF];
  }
  return crc;
}

}  // namespace velm::archive

// CRC-16 (reflected polynomial A001h) over unpacked entry data and the
// CRC-32 register (reflected polynomial EDB88320h) behind snippet keys.
// Neither inverts its register: callers start at 0 for dataCrc and at
// FFFFFFFFh for a snippet key.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace velm::archive {

const std::array<std::uint16_t, 256>& Crc16Table();
const std::array<std::uint32_t, 256>& Crc32Table();

std::uint16_t UpdateCrc16(std::uint16_t crc, const void* bytes, std::size_t length);
std::uint32_t UpdateCrc32(std::uint32_t crc, const void* bytes, std::size_t length);

}  // namespace velm::archive

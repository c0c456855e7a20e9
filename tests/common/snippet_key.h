// The snippet key of a text, from zlib rather than the code under test. The
// key is the CRC-32 register started at FFFFFFFFh and never inverted at the
// end; zlib's crc32 inverts before and after, so the key is its complement.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <string>

namespace velm::testing {

inline std::uint32_t KeyOf(const std::string& text) {
  const auto crc = ::crc32(0L, reinterpret_cast<const Bytef*>(text.data()), static_cast<uInt>(text.size()));
  return ~static_cast<std::uint32_t>(crc);
}

}  // namespace velm::testing

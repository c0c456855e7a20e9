// The payload: a snippet archive appended to the program file after its
// executable image, copied out into the work archive.
#pragma once

#include <cstdint>
#include <string_view>

namespace velm::update {

// Sizes of the program file and of its executable image (both 0 when the
// file cannot be opened); true when bytes follow the image.
bool ReadImageSize(std::string_view programPath, std::int32_t& fileSize, std::int32_t& imageSize);
// Copies the source from offset to its end into a newly created destination.
bool CopyPayload(std::string_view source, std::string_view destination, std::int32_t offset);

// 65521 bytes, or less when the heap is short.
std::uint16_t CopyBufferSize();

}  // namespace velm::update

// Putting a snippet into the run's text buffer, where the merge takes it
// from as a save of the buffer would write it.
#pragma once

#include <cstdint>
#include <string_view>

#include "archive/archive.h"
#include "archive/directory.h"
#include "screen/text_buffer.h"

namespace velm::update {

// The run's text buffer and the memory behind it.
struct TextBufferTarget {
  screen::TextBuffer* buffer = nullptr;
  std::uint8_t* memory = nullptr;
  std::uint16_t capacity = 0;
};

// Unpacks the item from the open work archive into the text buffer; what
// passes its capacity is dropped, and the text ends with the end mark.
archive::ArchiveStatus ExtractToTextBuffer(const TextBufferTarget& target, archive::Archive& work,
                                           const archive::DirectoryItem& item);
// The same for an entry unpacked already into bytes, with the status its
// unpacking gave: the buffer takes what ExtractToTextBuffer would have put
// there, also on a failure.
archive::ArchiveStatus FillTextBuffer(const TextBufferTarget& target, std::string_view bytes,
                                      const archive::ArchiveStatus& unpacked);

}  // namespace velm::update

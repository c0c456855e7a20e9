#include "update/text_buffer_fill.h"

#include <algorithm>
#include <cstring>

#include "archive/extraction.h"
#include "archive/lzhuf_codec.h"
#include "library/reader_settings.h"
#include "platform/screen_kit.h"

namespace velm::update {

namespace {

// Fills the text buffer from its start; what passes its capacity is
// dropped. writePos is 1-based, as the buffer's end mark is placed by it.
class TextBufferSink {
 public:
  TextBufferSink(const TextBufferTarget& target, std::uint16_t& writePos) : target_(target), writePos_(writePos) {}
  void operator()(const std::uint8_t* data, std::uint16_t length) {
    std::int32_t n = length;
    runningTotal_ += n;
    if (runningTotal_ > target_.capacity) n -= runningTotal_ - target_.capacity;
    if (n > 0) {
      std::memcpy(target_.memory + (writePos_ - 1), data, static_cast<std::size_t>(n));
      writePos_ = static_cast<std::uint16_t>(writePos_ + n);
    }
    runningTotal_ = writePos_;
  }

 private:
  const TextBufferTarget& target_;
  std::uint16_t& writePos_;
  std::int32_t runningTotal_ = 1;
};

// Ends the text put in the buffer before writePos with the end mark, unless
// it ends with one, and measures it. What lies beyond the mark is left from
// earlier snippets: the buffer is measured up to its first mark, which is
// never further than this one.
void EndTextBuffer(const TextBufferTarget& target, std::uint16_t writePos) {
  if (writePos < 2 || target.memory[writePos - 2] != screen::kEndOfText) {
    target.memory[writePos - 1] = screen::kEndOfText;
  }
  const int cols = platform::kit::ScreenCols();
  const int rows = platform::kit::ScreenRows();
  screen::InitTextBuffer(*target.buffer, 2, 8, cols - 1, rows - 5, library::Slot(1), library::Slot(5), true, true,
                         true, cols - 1, 32767, target.capacity, target.memory);
}

}  // namespace

archive::ArchiveStatus ExtractToTextBuffer(const TextBufferTarget& target, archive::Archive& work,
                                           const archive::DirectoryItem& item) {
  std::uint16_t writePos = 1;
  const archive::ArchiveStatus extracted = archive::ExtractEntry(work, item, "", TextBufferSink(target, writePos));
  if (!extracted.ok()) return extracted;
  EndTextBuffer(target, writePos);
  return extracted;
}

archive::ArchiveStatus FillTextBuffer(const TextBufferTarget& target, std::string_view bytes,
                                      const archive::ArchiveStatus& unpacked) {
  std::uint16_t writePos = 1;
  TextBufferSink sink(target, writePos);
  // In the blocks the extraction hands its sink, so that the cut at the
  // capacity falls where it falls there.
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
  for (std::size_t at = 0; at < bytes.size(); at += archive::kLzhufBlockSize) {
    sink(data + at, static_cast<std::uint16_t>(std::min(bytes.size() - at, archive::kLzhufBlockSize)));
  }
  if (!unpacked.ok()) return unpacked;
  EndTextBuffer(target, writePos);
  return archive::ArchiveStatus();
}

}  // namespace velm::update

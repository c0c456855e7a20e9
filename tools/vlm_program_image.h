// Update programs as files: whether a file is a program image (ELF, MZ or
// PE), where the image ends, and whether a payload follows it.
#pragma once

#include <cstdint>

#include "platform/dos.h"

namespace velm::tools {

enum class ImageKind { kNone, kElf, kMz, kPe };

struct ProgramImage {
  ImageKind kind = ImageKind::kNone;
  std::int64_t imageSize = 0;  // where a payload starts
  std::int64_t fileSize = 0;

  bool IsProgram() const { return kind != ImageKind::kNone; }
  bool HasPayload() const { return IsProgram() && fileSize > imageSize; }
};

// Whether the program image (the first imageSize bytes of the open file)
// carries the mark of an update program: 0 and the answer, or the I/O
// error. The file's position is kept.
std::uint16_t HasUpdaterMark(platform::Dos& dos, platform::Handle h, std::int64_t imageSize, bool& marked);

// Looks at an open file; its position is kept. Returns the I/O error of a
// failed read (a file too short for any header is simply no program).
std::uint16_t InspectImage(platform::Dos& dos, platform::Handle h, ProgramImage& out);

}  // namespace velm::tools

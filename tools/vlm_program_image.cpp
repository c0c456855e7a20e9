#include "tools/vlm_program_image.h"

#include <algorithm>
#include <string>

#include "platform/exe_image.h"
#include "support/updater_mark.h"

namespace velm::tools {

using platform::Dos;
using platform::SeekFrom;

std::uint16_t InspectImage(Dos& dos, platform::Handle h, ProgramImage& out) {
  out = ProgramImage{};
  std::int64_t saved = 0, ignored = 0;
  if (std::uint16_t e = dos.Seek(h, 0, SeekFrom::Current, saved)) return e;
  if (std::uint16_t e = dos.FileSize(h, out.fileSize)) return e;
  // A read that fails is reported; the inspection itself reads nothing
  // more than it can.
  unsigned char first = 0;
  std::uint32_t got = 0;
  std::uint16_t e = dos.Seek(h, 0, SeekFrom::Start, ignored);
  if (e == 0) e = dos.Read(h, &first, 1, got);
  if (e == 0) {
    const platform::ExecutableImage image = platform::InspectExecutable(dos, h);
    switch (image.kind) {
      case platform::ExecutableKind::kElf: out.kind = ImageKind::kElf; break;
      case platform::ExecutableKind::kMz: out.kind = ImageKind::kMz; break;
      case platform::ExecutableKind::kPe: out.kind = ImageKind::kPe; break;
      case platform::ExecutableKind::kNone: break;
    }
    out.imageSize = image.size;
    // An image the headers cannot place is taken as the whole file.
    if (out.IsProgram() && (out.imageSize <= 0 || out.imageSize > out.fileSize)) out.imageSize = out.fileSize;
  }
  dos.Seek(h, saved, SeekFrom::Start, ignored);
  return e;
}

std::uint16_t HasUpdaterMark(Dos& dos, platform::Handle h, std::int64_t imageSize, bool& marked) {
  marked = false;
  const std::string mark = support::UpdaterMarkAtRunTime();
  std::int64_t saved = 0, ignored = 0;
  if (std::uint16_t e = dos.Seek(h, 0, SeekFrom::Current, saved)) return e;
  std::uint16_t e = dos.Seek(h, 0, SeekFrom::Start, ignored);
  // Blocks overlap by the mark's length less one, so that a mark across
  // two reads is found.
  constexpr std::uint32_t kBlock = 1 << 16;
  std::string window;
  std::string block(kBlock, '\0');
  for (std::int64_t left = imageSize; e == 0 && left > 0 && !marked;) {
    std::uint32_t got = 0;
    const auto want = static_cast<std::uint32_t>(std::min<std::int64_t>(left, kBlock));
    if ((e = dos.Read(h, block.data(), want, got)) != 0 || got == 0) break;
    left -= got;
    window.append(block.data(), got);
    marked = window.find(mark) != std::string::npos;
    if (window.size() >= mark.size()) window.erase(0, window.size() - (mark.size() - 1));
  }
  dos.Seek(h, saved, SeekFrom::Start, ignored);
  return e;
}

}  // namespace velm::tools

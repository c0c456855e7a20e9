#include "tools/vlm_program_image.h"

#include "platform/exe_image.h"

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

}  // namespace velm::tools

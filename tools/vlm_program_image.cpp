#include "tools/vlm_program_image.h"

#include <cstring>
#include <vector>

namespace velm::tools {
namespace {

using platform::Dos;
using platform::SeekFrom;

std::uint64_t Le(const unsigned char* p, int bytes) {
  std::uint64_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

bool ReadAt(Dos& dos, platform::Handle h, std::int64_t offset, void* buf, std::uint32_t n) {
  std::int64_t pos = 0;
  std::uint32_t got = 0;
  return dos.Seek(h, offset, SeekFrom::Start, pos) == 0 && dos.Read(h, buf, n, got) == 0 && got == n;
}

// A PE file's MZ page counts cover only its DOS stub; the image runs to the
// end of its headers, its sections' raw data and its certificate table.
// 0 when the tables cannot be read.
std::int64_t PeImageSize(Dos& dos, platform::Handle h, std::uint32_t peOffset) {
  unsigned char coff[24];
  if (!ReadAt(dos, h, peOffset, coff, sizeof coff)) return 0;
  const std::uint64_t sections = Le(coff + 6, 2);
  const std::uint64_t optionalSize = Le(coff + 20, 2);
  std::vector<unsigned char> optional(optionalSize);
  if (optionalSize != 0 && !ReadAt(dos, h, peOffset + 24, optional.data(), static_cast<std::uint32_t>(optionalSize))) {
    return 0;
  }
  const std::int64_t tableAt = peOffset + 24 + static_cast<std::int64_t>(optionalSize);
  std::uint64_t end = static_cast<std::uint64_t>(tableAt) + sections * 40;
  if (optionalSize >= 64) end = std::max(end, Le(optional.data() + 60, 4));  // SizeOfHeaders
  // The certificate table is the fifth data directory and, unlike the
  // others, is given as a file offset.
  const bool wide = optionalSize >= 2 && Le(optional.data(), 2) == 0x20B;
  const std::size_t certificate = (wide ? 112 : 96) + 4 * 8;
  if (optionalSize >= certificate + 8) {
    const std::uint64_t at = Le(optional.data() + certificate, 4), size = Le(optional.data() + certificate + 4, 4);
    if (at != 0 && size != 0) end = std::max(end, at + size);
  }
  std::vector<unsigned char> table(sections * 40);
  if (sections != 0 && !ReadAt(dos, h, tableAt, table.data(), static_cast<std::uint32_t>(table.size()))) return 0;
  for (std::uint64_t i = 0; i < sections; ++i) {
    const unsigned char* s = table.data() + i * 40;
    const std::uint64_t rawSize = Le(s + 16, 4), rawAt = Le(s + 20, 4);
    if (rawSize != 0) end = std::max(end, rawAt + rawSize);
  }
  return static_cast<std::int64_t>(end);
}

}  // namespace

std::uint16_t InspectImage(Dos& dos, platform::Handle h, ProgramImage& out) {
  out = ProgramImage{};
  std::int64_t saved = 0, ignored = 0;
  if (std::uint16_t e = dos.Seek(h, 0, SeekFrom::Current, saved)) return e;
  if (std::uint16_t e = dos.FileSize(h, out.fileSize)) return e;
  unsigned char header[64] = {};
  std::uint32_t got = 0;
  std::uint16_t e = dos.Seek(h, 0, SeekFrom::Start, ignored);
  if (e == 0) e = dos.Read(h, header, sizeof header, got);
  if (e == 0) {
    if (got >= 52 && std::memcmp(header, "\x7f" "ELF", 4) == 0) {
      out.kind = ImageKind::kElf;
      out.imageSize = platform::ExecutableImageSize(dos, h);
    } else if (got >= 28 && header[0] == 'M' && header[1] == 'Z') {
      out.kind = ImageKind::kMz;
      out.imageSize = platform::ExecutableImageSize(dos, h);
      unsigned char signature[4] = {};
      const std::uint32_t peOffset = got >= 64 ? static_cast<std::uint32_t>(Le(header + 0x3C, 4)) : 0;
      if (peOffset >= 64 && ReadAt(dos, h, peOffset, signature, 4) && std::memcmp(signature, "PE\0\0", 4) == 0) {
        out.kind = ImageKind::kPe;
        out.imageSize = PeImageSize(dos, h, peOffset);
      }
    }
    // An image the headers cannot place is taken as the whole file.
    if (out.IsProgram() && (out.imageSize <= 0 || out.imageSize > out.fileSize)) out.imageSize = out.fileSize;
  }
  dos.Seek(h, saved, SeekFrom::Start, ignored);
  return e;
}

}  // namespace velm::tools

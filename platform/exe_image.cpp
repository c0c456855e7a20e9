// Where the executable image of the program file ends and its payload begins.
#include <cstring>
#include <vector>

#include "platform/exe_image.h"

#include "platform/dos.h"

namespace velm::platform {

namespace {

std::uint64_t Le(const unsigned char* p, int bytes) {
  std::uint64_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

bool ReadAt(Dos& dos, Handle h, std::uint64_t offset, void* buf, std::uint32_t n) {
  std::int64_t pos = 0;
  std::uint32_t got = 0;
  if (offset > static_cast<std::uint64_t>(INT64_MAX)) return false;
  return dos.Seek(h, static_cast<std::int64_t>(offset), SeekFrom::Start, pos) == kOk &&
         dos.Read(h, buf, n, got) == kOk && got == n;
}

// End = offset + size, or "unknown" when the sum leaves 64 bits.
bool AddEnd(std::uint64_t offset, std::uint64_t size, std::uint64_t& end) {
  if (size > UINT64_MAX - offset) return false;
  if (offset + size > end) end = offset + size;
  return true;
}

std::int64_t MzImageSize(const unsigned char* header) {
  const std::int64_t lastPage = static_cast<std::int64_t>(Le(header + 2, 2));
  const std::int64_t pages = static_cast<std::int64_t>(Le(header + 4, 2));
  const std::int64_t size = lastPage == 0 ? pages * 512 : (pages - 1) * 512 + lastPage;
  // No pages but a partial last page would put the payload before the file.
  return size < 0 ? 0 : size;
}

std::int64_t ElfImageSize(Dos& dos, Handle h, const unsigned char* header, std::int64_t fileSize) {
  const bool wide = header[4] == 2;
  if ((header[4] != 1 && !wide) || header[5] != 1) return 0;  // 32/64-bit little-endian only
  const int word = wide ? 8 : 4;
  const std::uint64_t phoff = Le(header + (wide ? 32 : 28), word);
  const std::uint64_t shoff = Le(header + (wide ? 40 : 32), word);
  const std::uint64_t ehsize = Le(header + (wide ? 52 : 40), 2);
  const std::uint64_t phentsize = Le(header + (wide ? 54 : 42), 2);
  std::uint64_t phnum = Le(header + (wide ? 56 : 44), 2);
  const std::uint64_t shentsize = Le(header + (wide ? 58 : 46), 2);
  std::uint64_t shnum = Le(header + (wide ? 60 : 48), 2);
  const std::size_t minPh = wide ? 56 : 32, minSh = wide ? 64 : 40;

  // Counts too large for the header live in the first section header.
  if (shoff != 0 && shentsize >= minSh && (shnum == 0 || phnum == 0xFFFF)) {
    unsigned char first[64];
    if (ReadAt(dos, h, shoff, first, static_cast<std::uint32_t>(minSh))) {
      if (shnum == 0) shnum = Le(first + (wide ? 32 : 20), word);
      if (phnum == 0xFFFF) phnum = Le(first + (wide ? 44 : 28), 4);
    }
  }

  std::uint64_t end = ehsize;
  if (phnum != 0 && !AddEnd(phoff, phnum * phentsize, end)) return 0;
  if (shnum != 0 && !AddEnd(shoff, shnum * shentsize, end)) return 0;

  // The tables themselves, read only when the file holds them.
  auto readTable = [&](std::uint64_t off, std::uint64_t num, std::uint64_t entsize, std::vector<unsigned char>& out) {
    const std::uint64_t bytes = num * entsize;
    if (num == 0 || off + bytes > static_cast<std::uint64_t>(fileSize) || bytes > 0xFFFFFFFFull) return false;
    out.resize(bytes);
    return ReadAt(dos, h, off, out.data(), static_cast<std::uint32_t>(bytes));
  };
  std::vector<unsigned char> table;
  if (phentsize >= minPh && readTable(phoff, phnum, phentsize, table)) {
    for (std::uint64_t i = 0; i < phnum; ++i) {
      const unsigned char* p = table.data() + i * phentsize;
      const std::uint64_t offset = Le(p + (wide ? 8 : 4), word);
      const std::uint64_t filesz = Le(p + (wide ? 32 : 16), word);
      if (!AddEnd(offset, filesz, end)) return 0;
    }
  }
  if (shentsize >= minSh && readTable(shoff, shnum, shentsize, table)) {
    constexpr std::uint32_t kNoBits = 8;
    for (std::uint64_t i = 0; i < shnum; ++i) {
      const unsigned char* s = table.data() + i * shentsize;
      if (Le(s + 4, 4) == kNoBits || Le(s + 4, 4) == 0) continue;  // no contents in the file
      const std::uint64_t offset = Le(s + (wide ? 24 : 16), word);
      const std::uint64_t size = Le(s + (wide ? 32 : 20), word);
      if (!AddEnd(offset, size, end)) return 0;
    }
  }
  return end > static_cast<std::uint64_t>(INT64_MAX) ? 0 : static_cast<std::int64_t>(end);
}

// The image runs to the end of the PE headers, the sections' raw data, the
// COFF symbols and the certificate table. 0 when the tables cannot be read.
std::int64_t PeImageSize(Dos& dos, Handle h, std::uint32_t peOffset) {
  unsigned char coff[24];
  if (!ReadAt(dos, h, peOffset, coff, sizeof coff)) return 0;
  const std::uint64_t sections = Le(coff + 6, 2);
  const std::uint64_t optionalSize = Le(coff + 20, 2);
  std::vector<unsigned char> optional(optionalSize);
  if (optionalSize != 0 && !ReadAt(dos, h, peOffset + 24, optional.data(), static_cast<std::uint32_t>(optionalSize))) {
    return 0;
  }
  const std::uint64_t tableAt = peOffset + 24 + optionalSize;
  std::uint64_t end = tableAt + sections * 40;
  if (optionalSize >= 64) AddEnd(0, Le(optional.data() + 60, 4), end);  // SizeOfHeaders
  // The certificate table is the fifth data directory and, unlike the
  // others, is given as a file offset.
  const bool wide = optionalSize >= 2 && Le(optional.data(), 2) == 0x20B;
  const std::size_t certificate = (wide ? 112 : 96) + 4 * 8;
  if (optionalSize >= certificate + 8) {
    const std::uint64_t at = Le(optional.data() + certificate, 4), size = Le(optional.data() + certificate + 4, 4);
    if (at != 0 && size != 0) AddEnd(at, size, end);
  }
  // An image that keeps its COFF symbols (not stripped) has the symbol
  // table and the string table behind it after the sections.
  const std::uint64_t symbolsAt = Le(coff + 12, 4), symbols = Le(coff + 16, 4);
  if (symbolsAt != 0) {
    const std::uint64_t stringsAt = symbolsAt + symbols * 18;
    unsigned char stringsSize[4];
    std::uint64_t strings = ReadAt(dos, h, stringsAt, stringsSize, 4) ? Le(stringsSize, 4) : 0;
    if (strings < 4) strings = 4;
    AddEnd(stringsAt, strings, end);
  }
  std::vector<unsigned char> table(sections * 40);
  if (sections != 0 && !ReadAt(dos, h, tableAt, table.data(), static_cast<std::uint32_t>(table.size()))) return 0;
  for (std::uint64_t i = 0; i < sections; ++i) {
    const unsigned char* s = table.data() + i * 40;
    const std::uint64_t rawSize = Le(s + 16, 4), rawAt = Le(s + 20, 4);
    if (rawSize != 0) AddEnd(rawAt, rawSize, end);
  }
  return static_cast<std::int64_t>(end);
}

}  // namespace

ExecutableImage InspectExecutable(Dos& dos, Handle h) {
  ExecutableImage image;
  std::int64_t saved = 0, fileSize = 0, ignored = 0;
  if (dos.Seek(h, 0, SeekFrom::Current, saved) != kOk || dos.FileSize(h, fileSize) != kOk) return image;
  unsigned char header[64] = {};
  std::uint32_t got = 0;
  if (dos.Seek(h, 0, SeekFrom::Start, ignored) == kOk && dos.Read(h, header, sizeof header, got) == kOk) {
    if (got >= 28 && header[0] == 'M' && header[1] == 'Z') {
      image.kind = ExecutableKind::kMz;
      image.size = MzImageSize(header);
      unsigned char signature[4] = {};
      const std::uint32_t peOffset = got >= 64 ? static_cast<std::uint32_t>(Le(header + 0x3C, 4)) : 0;
      if (peOffset >= 64 && ReadAt(dos, h, peOffset, signature, 4) && std::memcmp(signature, "PE\0\0", 4) == 0) {
        image.kind = ExecutableKind::kPe;
        image.size = PeImageSize(dos, h, peOffset);
      }
    } else if (got >= 52 && std::memcmp(header, "\x7f" "ELF", 4) == 0) {
      image.kind = ExecutableKind::kElf;
      if (header[4] == 1 || got >= 64) image.size = ElfImageSize(dos, h, header, fileSize);
    }
  }
  dos.Seek(h, saved, SeekFrom::Start, ignored);
  return image;
}

std::int64_t ExecutableImageSize(Dos& dos, Handle h) { return InspectExecutable(dos, h).size; }

}  // namespace velm::platform

/*
 * Translates entry headers and trailers between structs and little-endian byte images, finds an
 * archive's first header, and walks from one header to the next. FindFirstHeader gives the
 * position a walk starts from; a ReadNextHeader then takes it as walkPos, and ParseHeader advances
 * it past the entry's data. Both ReadNextHeader forms only gather bytes and leave the full
 * judgement to ParseHeader, so a header is accepted by the same rules either way. HeaderReadAhead
 * carries its block from one call to the next.
 */
#include "archive/entry_layout.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "archive/archive.h"

namespace velm::archive {
namespace {

// Low byte first, by shifts, so the result does not depend on the host's byte order: 0x1234 is
// stored as 34 12.
void Put16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}
void Put32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
std::uint16_t Get16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
std::uint32_t Get32(const std::uint8_t* p) {
  // Each byte is widened before its shift; as a plain int, a top byte of 0x80 or more shifted by
  // 24 would reach the sign bit.
  return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) |
         (std::uint32_t{p[3]} << 24);
}

template <std::size_t W>
void PutString(std::uint8_t* p, const FixedString<W>& s) {
  // Always writes W + 1 bytes, whatever the length byte says. For memberName that is 186 to 265,
  // ending just before dataCrc at 266.
  p[0] = s.length;
  std::memcpy(p + 1, s.chars.data(), W);
}
template <std::size_t W>
void GetString(const std::uint8_t* p, FixedString<W>& s) {
  s.length = p[0];
  std::memcpy(s.chars.data(), p + 1, W);
}

}  // namespace

HeaderImage ToImage(const EntryHeader& h) {
  HeaderImage img{};
  std::uint8_t* p = img.data();
  p[kHdrHeaderSize] = h.headerSize;
  p[kHdrHeaderSum] = h.headerSum;
  std::memcpy(p + kHdrMethod, h.method.data(), h.method.size());
  Put32(p + kHdrPackedSize, static_cast<std::uint32_t>(h.packedSize));
  Put32(p + kHdrUnpackedSize, static_cast<std::uint32_t>(h.unpackedSize));
  Put16(p + kHdrFileTime, h.fileTime);
  Put16(p + kHdrFileDate, h.fileDate);
  Put16(p + kHdrAttributes, h.attributes);
  Put32(p + kHdrSnippetKey, h.snippetKey);
  PutString(p + kHdrCategory, h.category);
  PutString(p + kHdrSubject, h.subject);
  PutString(p + kHdrAuthor, h.author);
  PutString(p + kHdrKeywords, h.keywords);
  PutString(p + kHdrNameLength, h.memberName);
  Put16(p + kHdrRecordDataCrc, h.dataCrc);
  return img;
}

EntryHeader FromImage(const HeaderImage& img) {
  EntryHeader h;
  const std::uint8_t* p = img.data();
  h.headerSize = p[kHdrHeaderSize];
  h.headerSum = p[kHdrHeaderSum];
  std::memcpy(h.method.data(), p + kHdrMethod, h.method.size());
  // A stored size of 2^31 or more turns negative here, which is how ParseHeader recognises it.
  h.packedSize = static_cast<std::int32_t>(Get32(p + kHdrPackedSize));
  h.unpackedSize = static_cast<std::int32_t>(Get32(p + kHdrUnpackedSize));
  h.fileTime = Get16(p + kHdrFileTime);
  h.fileDate = Get16(p + kHdrFileDate);
  h.attributes = Get16(p + kHdrAttributes);
  h.snippetKey = Get32(p + kHdrSnippetKey);
  GetString(p + kHdrCategory, h.category);
  GetString(p + kHdrSubject, h.subject);
  GetString(p + kHdrAuthor, h.author);
  GetString(p + kHdrKeywords, h.keywords);
  GetString(p + kHdrNameLength, h.memberName);
  h.dataCrc = Get16(p + kHdrRecordDataCrc);
  return h;
}

// The cut is made by headerSize, not by the name's own length, so headerSize must already be 187 +
// n. For "0095.PAS" (n = 8) that gives 195 image bytes plus 2 of dataCrc, 197 in all.
std::string ToDiskBytes(const EntryHeader& header) {
  const HeaderImage img = ToImage(header);
  std::string out(reinterpret_cast<const char*>(img.data()), header.headerSize);
  out.push_back(static_cast<char>(header.dataCrc & 0xFF));
  out.push_back(static_cast<char>(header.dataCrc >> 8));
  return out;
}

// Needs headerSize and dataCrc to be final, but not headerSum, since bytes 0 and 1 stay out of the
// sum.
std::uint8_t HeaderChecksum(const EntryHeader& header) {
  const HeaderImage img = ToImage(header);
  unsigned sum = 0;
  for (std::size_t i = 2; i < header.headerSize; ++i) sum += img[i];
  // In the image dataCrc sits at 266 and 267, beyond the reach of the loop, whose index stays
  // below 255.
  sum += img[kHdrRecordDataCrc] + img[kHdrRecordDataCrc + 1];
  return static_cast<std::uint8_t>(sum);
}

TrailerImage ToImage(const ArchiveTrailer& t) {
  TrailerImage img{};
  PutString(img.data() + kTrlMarker, t.marker);
  PutString(img.data() + kTrlTitle, t.title);
  Put16(img.data() + kTrlEntryCount, t.entryCount);
  return img;
}

ArchiveTrailer TrailerFromImage(const TrailerImage& img) {
  ArchiveTrailer t;
  GetString(img.data() + kTrlMarker, t.marker);
  GetString(img.data() + kTrlTitle, t.title);
  t.entryCount = Get16(img.data() + kTrlEntryCount);
  return t;
}

ArchiveTrailer DefaultTrailer() {
  ArchiveTrailer t;
  t.marker.Set(kTrailerMarker);
  t.title.Set(kUntitled);
  return t;
}

std::optional<std::int32_t> FindFirstHeader(std::string_view head) {
  const std::size_t got = std::min(head.size(), kHeaderSearchSize);
  // The pattern is the method field, two bytes into a header; a match
  // nearer the start than that cannot be one.
  for (std::size_t i = kHdrMethod; i + 5 < got; ++i) {
    if (head[i] == '-' && head[i + 1] == 'v' && head[i + 4] == '-') {
      return static_cast<std::int32_t>(i - kHdrMethod);
    }
  }
  return std::nullopt;
}

std::uint16_t FindFirstHeader(platform::Dos& dos, platform::Handle file, std::int32_t& position, std::int32_t from) {
  std::int64_t at = 0;
  if (platform::DosError e = dos.Seek(file, from, platform::SeekFrom::Start, at)) return e;
  std::array<char, kHeaderSearchSize> head{};
  std::uint32_t got = 0;
  if (platform::DosError e = dos.Read(file, head.data(), head.size(), got)) return e;
  const std::optional<std::int32_t> found = FindFirstHeader(std::string_view(head.data(), got));
  if (!found) return kStatusNotArchive;
  position = from + *found;
  return kStatusOk;
}

namespace {

// Where the name length sits and how long the longest header is.
constexpr std::size_t kLongestHeader = kHdrOverhead + kMaxStoredMemberName;

// Checks that lead to reading the name: end byte, whole fixed part, method
// dashes, a name length that agrees with headerSize. Returns true with
// step kEntry pending when the name may be read.
bool CheckFixedPart(const std::uint8_t* p, std::size_t avail, HeaderRead& r) {
  // Tested before the length check, because the end byte may be the last byte of the file, with
  // far fewer than 187 bytes available.
  if (avail >= 1 && p[kHdrHeaderSize] == 0) {
    r.step = WalkStep::kEnd;
    r.status = kStatusOk;
    return false;
  }
  // Failure is filled in up front and stays there even when this returns true; ParseHeader relies
  // on it for its own early returns and overwrites it only for a good entry.
  r.step = WalkStep::kFailed;
  r.status = kStatusBadHeader;
  // A file that ends before a whole header (or the end byte) is damaged.
  if (avail < kHdrFixedSize) return false;
  if (p[kHdrMethod] != '-' || p[kHdrMethodEnd] != '-') return false;
  const std::size_t n = p[kHdrNameLength];
  // Writers step back over headerSize + 2 bytes, so a header whose size
  // byte disagrees with its name length cannot be copied safely.
  return n <= kMaxStoredMemberName && p[kHdrHeaderSize] == kHdrFixedSize + n;
}

}  // namespace

HeaderRead ParseHeader(const std::uint8_t* p, std::size_t avail, std::int32_t& walkPos,
                       EntryHeader& header) {
  HeaderRead r;
  if (!CheckFixedPart(p, avail, r)) return r;
  const std::size_t n = p[kHdrNameLength];
  if (avail < kHdrOverhead + n) return r;
  HeaderImage img{};
  // The name room after n characters stays zero, and dataCrc moves from behind the name to its
  // fixed place: for n = 8, from 195 to 266.
  std::memcpy(img.data(), p, kHdrFixedSize + n);
  img[kHdrRecordDataCrc] = p[kHdrFixedSize + n];
  img[kHdrRecordDataCrc + 1] = p[kHdrFixedSize + n + 1];
  header = FromImage(img);

  // Positions are signed 32-bit; sizes that cannot be one are damage.
  if (header.packedSize < 0 || header.unpackedSize < 0) return r;
  // Summed in 64 bits so that the range check sees the true value. With walkPos 1000, n = 8 and
  // packedSize 500, the data start at 1197 and the next header at 1697.
  const std::int64_t dataPos = std::int64_t{walkPos} + kHdrOverhead + n;
  const std::int64_t next = dataPos + header.packedSize;
  if (next > std::numeric_limits<std::int32_t>::max()) return r;
  // Moved before the sum is compared, so after a wrong sum walkPos is already past the entry and
  // header is filled in; the failures above leave walkPos alone.
  walkPos = static_cast<std::int32_t>(next);
  if (HeaderChecksum(header) != header.headerSum) return r;
  r.step = WalkStep::kEntry;
  r.status = kStatusOk;
  r.dataPosition = static_cast<std::int32_t>(dataPos);
  return r;
}

HeaderRead ReadNextHeader(platform::Dos& dos, platform::Handle file, std::int32_t& walkPos, EntryHeader& header) {
  HeaderRead r;
  std::int64_t at = 0;
  if (platform::DosError e = dos.Seek(file, walkPos, platform::SeekFrom::Start, at)) {
    r.status = e;
    return r;
  }
  std::array<std::uint8_t, kLongestHeader> buf{};
  std::uint32_t got = 0;
  if (dos.Read(file, buf.data(), kHdrFixedSize, got) != 0) {
    r.status = kStatusBadHeader;
    return r;
  }
  // Must come before the second read: it limits the name to 68 characters, so that 187 + 68 + 2 =
  // 257 bytes just fill buf.
  if (!CheckFixedPart(buf.data(), got, r)) return r;
  // Name and dataCrc; the file is left at the entry's data.
  const std::uint32_t rest = buf[kHdrNameLength] + 2u;
  std::uint32_t more = 0;
  if (platform::DosError e = dos.Read(file, buf.data() + kHdrFixedSize, rest, more)) {
    r.step = WalkStep::kFailed;
    r.status = e;
    return r;
  }
  // A short second read needs no test here, as ParseHeader refuses fewer than 189 + n bytes.
  return ParseHeader(buf.data(), kHdrFixedSize + more, walkPos, header);
}

HeaderRead ReadNextHeader(HeaderReadAhead& reader, std::int32_t& walkPos, EntryHeader& header) {
  const std::int64_t pos = walkPos;
  const std::int64_t length = static_cast<std::int64_t>(reader.length_);
  // The block serves if the longest header would fit in what is left of it, or if it came back
  // short, when the file had no more to give. With a full block from 0, position 32511 is still
  // inside and 32512 causes a new read.
  const bool inside = reader.start_ >= 0 && pos >= reader.start_ &&
                      (pos + static_cast<std::int64_t>(kLongestHeader) <= reader.start_ + length ||
                       reader.length_ < reader.buffer_.size());
  if (!inside) {
    platform::Dos& dos = reader.dos_;
    HeaderRead r;
    std::int64_t at = 0;
    if (platform::DosError e = dos.Seek(reader.file_, pos, platform::SeekFrom::Start, at)) {
      r.status = e;
      return r;
    }
    // Marks the block empty until the read succeeds, so that a failed read cannot leave stale
    // bytes to be taken for valid ones.
    reader.start_ = -1;
    std::uint32_t got = 0;
    if (dos.Read(reader.file_, reader.buffer_.data(), static_cast<std::uint32_t>(reader.buffer_.size()), got) != 0) {
      r.status = kStatusBadHeader;
      return r;
    }
    reader.start_ = pos;
    reader.length_ = got;
  }
  const std::int64_t offset = pos - reader.start_;
  // A position past the end of a short block gives 0 bytes, which ParseHeader reports as a bad
  // header; the pointer then stays at the buffer's start instead of running beyond it.
  const std::size_t avail =
      offset < static_cast<std::int64_t>(reader.length_) ? reader.length_ - static_cast<std::size_t>(offset) : 0;
  return ParseHeader(reader.buffer_.data() + (avail ? offset : 0), avail, walkPos, header);
}

}  // namespace velm::archive

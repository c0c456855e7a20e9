// The byte layout of a snippet archive and the walk over its entry headers.
//
// An archive is: an optional prefix (at most 2040 bytes), the entries one
// after another, a single 0 byte (the end byte), and the 129-byte trailer.
// Freshly rewritten archives end with the end byte until the caller writes
// the trailer again.
//
// Entry header on disk (n = length of the member name, H = 187 + n):
//
//   offset  width  field          notes
//   ------  -----  -------------  ------------------------------------------
//        0      1  headerSize     H: bytes after the first two; header = H + 2
//        1      1  headerSum      sum of header bytes 2 .. H + 1, mod 256
//        2      5  method         "-vl1-" packed, "-vl0-" stored
//        7      4  packedSize     data bytes after the header, < 2^31
//       11      4  unpackedSize   size of the unpacked data, < 2^31
//       15      2  fileTime       DOS packed time
//       17      2  fileDate       DOS packed date
//       19      2  attributes     DOS attribute bits of the snippet's file
//       21      4  snippetKey     CRC-32 register over the unpacked data
//       25     13  category       length byte + 12 characters
//       38     41  subject        length byte + 40 characters
//       79     36  author         length byte + 35 characters
//      115     71  keywords       length byte + 70 characters
//      186      1  n              length of the member name
//      187      n  memberName     upper case, no directory ("0095.PAS")
//    187+n      2  dataCrc        CRC-16 of the unpacked data
//    189+n    ...  data           packedSize bytes
//
// Trailer (the last 129 bytes of a complete archive):
//
//   offset  width  field          notes
//   ------  -----  -------------  ------------------------------------------
//        0     61  marker         length byte + 60 characters; holds "TAMBEX"
//       61     66  title          length byte + 65 characters
//      127      2  entryCount     unsigned 16-bit
//
// All numbers are little-endian. The in-memory header is the disk header with
// room for 79 name characters and dataCrc after that room (268 bytes in all);
// its first H bytes followed by dataCrc are exactly the disk header.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/dos.h"

namespace velm::archive {

// Header offsets.
inline constexpr std::size_t kHdrHeaderSize = 0;
inline constexpr std::size_t kHdrHeaderSum = 1;
inline constexpr std::size_t kHdrMethod = 2;
inline constexpr std::size_t kHdrMethodKind = 5;  // '1' packed, '0' stored
inline constexpr std::size_t kHdrMethodEnd = 6;   // the closing '-'
inline constexpr std::size_t kHdrPackedSize = 7;
inline constexpr std::size_t kHdrUnpackedSize = 11;
inline constexpr std::size_t kHdrFileTime = 15;
inline constexpr std::size_t kHdrFileDate = 17;
inline constexpr std::size_t kHdrAttributes = 19;
inline constexpr std::size_t kHdrSnippetKey = 21;
inline constexpr std::size_t kHdrCategory = 25;
inline constexpr std::size_t kHdrSubject = 38;
inline constexpr std::size_t kHdrAuthor = 79;
inline constexpr std::size_t kHdrKeywords = 115;
inline constexpr std::size_t kHdrNameLength = 186;
inline constexpr std::size_t kHdrMemberName = 187;
// Bytes of the header before the name, and header bytes besides the name.
inline constexpr std::size_t kHdrFixedSize = 187;
inline constexpr std::size_t kHdrOverhead = kHdrFixedSize + 2;
// Room for the name in memory, and the longest name a header can carry
// (187 + 68 = 255 is the largest headerSize).
inline constexpr std::size_t kMemberNameRoom = 79;
inline constexpr std::size_t kMaxStoredMemberName = 255 - kHdrFixedSize;
// The in-memory image: dataCrc follows the full name room.
inline constexpr std::size_t kHdrRecordDataCrc = kHdrMemberName + kMemberNameRoom;
inline constexpr std::size_t kHdrRecordSize = kHdrRecordDataCrc + 2;

// Trailer offsets.
inline constexpr std::size_t kTrlMarker = 0;
inline constexpr std::size_t kTrlTitle = 61;
inline constexpr std::size_t kTrlEntryCount = 127;
inline constexpr std::size_t kTrailerSize = 129;

inline constexpr char kPackedMethod[] = "-vl1-";
inline constexpr char kStoredMethod[] = "-vl0-";
inline constexpr char kTrailerMarker[] = "VELM ARCHIVE PROJECT  LIBRARY FILE  TAMBEX  VOLUME MARKER";
inline constexpr char kTrailerMarkerTag[] = "TAMBEX";
inline constexpr char kUntitled[] = "UNTITLED";

// The first header must start within this many bytes of the file's start.
inline constexpr std::size_t kHeaderSearchSize = 2048;

// A string field of width W: a length byte and room for W characters. The
// room and the length byte are kept exactly as read, so that a header read
// and written again is unchanged byte for byte.
template <std::size_t W>
struct FixedString {
  std::uint8_t length = 0;
  std::array<char, W> chars{};

  // The significant characters (a length byte above W counts as W).
  std::string str() const { return std::string(chars.data(), length < W ? length : W); }
  // Stores the first W characters of text; the rest of the room is zeroed.
  void Set(std::string_view text) {
    length = static_cast<std::uint8_t>(text.size() < W ? text.size() : W);
    chars.fill('\0');
    text.copy(chars.data(), length);
  }
  bool operator==(const FixedString&) const = default;
};

struct EntryHeader {
  std::uint8_t headerSize = 0;
  std::uint8_t headerSum = 0;
  std::array<char, 5> method{};
  std::int32_t packedSize = 0;
  std::int32_t unpackedSize = 0;
  std::uint16_t fileTime = 0;
  std::uint16_t fileDate = 0;
  std::uint16_t attributes = 0;
  std::uint32_t snippetKey = 0;
  FixedString<12> category;
  FixedString<40> subject;
  FixedString<35> author;
  FixedString<70> keywords;
  FixedString<kMemberNameRoom> memberName;
  std::uint16_t dataCrc = 0;

  char MethodKind() const { return method[kHdrMethodKind - kHdrMethod]; }
  // Header bytes on disk (headerSize + 2).
  std::size_t DiskSize() const { return std::size_t{headerSize} + 2; }
  bool operator==(const EntryHeader&) const = default;
};

using HeaderImage = std::array<std::uint8_t, kHdrRecordSize>;

// The 268-byte in-memory image and back.
HeaderImage ToImage(const EntryHeader& header);
EntryHeader FromImage(const HeaderImage& image);
// The disk form: the first headerSize bytes of the image, then dataCrc.
std::string ToDiskBytes(const EntryHeader& header);

// Sum of image bytes 2 .. headerSize - 1 plus the two bytes of dataCrc,
// modulo 256: the sum of the disk bytes 2 .. headerSize + 1.
std::uint8_t HeaderChecksum(const EntryHeader& header);

struct ArchiveTrailer {
  FixedString<60> marker;
  FixedString<65> title;
  std::uint16_t entryCount = 0;
  bool operator==(const ArchiveTrailer&) const = default;
};

using TrailerImage = std::array<std::uint8_t, kTrailerSize>;
TrailerImage ToImage(const ArchiveTrailer& trailer);
ArchiveTrailer TrailerFromImage(const TrailerImage& image);
// The trailer a reader reports when an archive has none: the marker,
// "UNTITLED", count 0.
ArchiveTrailer DefaultTrailer();

// Finds the first entry header in the head of a file by the method pattern
// ('-', 'v', any, any, '-') within its first 2048 bytes: the header's
// position from the head's start, or nothing when there is none, and the
// file is then no archive. This is the one test of whether a file is an
// archive. No disk.
std::optional<std::int32_t> FindFirstHeader(std::string_view head);

// The same for an archive file, whose first 2048 bytes it reads: 0 and the
// header's position, 9965 when there is none, or the I/O error of the read.
// An archive carried after a program image is searched from the image's end
// (`from`); the position found counts from the start of the file.
std::uint16_t FindFirstHeader(platform::Dos& dos, platform::Handle file, std::int32_t& position, std::int32_t from = 0);

enum class WalkStep { kEntry, kEnd, kFailed };

struct HeaderRead {
  WalkStep step = WalkStep::kFailed;
  std::uint16_t status = 0;        // set when step is kFailed
  std::int32_t dataPosition = 0;   // set when step is kEntry
};

// Reads the header at walkPos. For an entry, walkPos moves past the entry's
// data and the file is left at the data; at the end byte nothing changes. A
// header that is malformed, whose sum is wrong, whose sizes are out of range
// or that the file ends inside fails with 9964; an I/O error fails with its
// code. Reads the disk.
HeaderRead ReadNextHeader(platform::Dos& dos, platform::Handle file, std::int32_t& walkPos, EntryHeader& header);

// The same walk step over bytes already in memory: p holds the avail bytes
// of the file from walkPos on. No disk.
HeaderRead ParseHeader(const std::uint8_t* p, std::size_t avail, std::int32_t& walkPos, EntryHeader& header);

// Read-ahead for walks that never read entry data: the file is read in
// blocks, and headers that lie inside the last block read cost no call.
// The file's position is then not at the entry's data.
class HeaderReadAhead {
 public:
  HeaderReadAhead(platform::Dos& dos, platform::Handle file) : dos_(dos), file_(file) {}

 private:
  friend HeaderRead ReadNextHeader(HeaderReadAhead&, std::int32_t&, EntryHeader&);
  platform::Dos& dos_;
  platform::Handle file_;
  std::int64_t start_ = -1;  // file position of buffer_[0]; -1 when empty
  std::size_t length_ = 0;
  std::array<std::uint8_t, 32768> buffer_{};
};

// The same walk step through the read-ahead; reads the disk when the
// header is not in the block read last.
HeaderRead ReadNextHeader(HeaderReadAhead& reader, std::int32_t& walkPos, EntryHeader& header);

}  // namespace velm::archive

/*
 * Turns an archive file into a list of readable entries in two ways that share TrailerIn and the
 * archive layer's ParseHeader. LoadArchive reads the whole file and WalkImage records where the
 * data of each entry lie, which UnpackEntry later relies on without checking again;
 * MakeSnippetText then works on the unpacked bytes. ProbeArchive keeps only the head, the tail and
 * one block at a time in memory, and counts entries instead of collecting them. In both walks the
 * offset is advanced by ParseHeader itself, so the bounds check on the data comes after the call.
 */
#include "browser/archive_image.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "archive/archive.h"
#include "archive/entry_codec.h"

namespace velm::browser {
namespace {

using archive::kHeaderSearchSize;
using archive::kTrailerSize;

// unique_ptr skips its deleter for a null pointer, so a failed fopen never reaches fclose.
struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// A trailer sits in the last 129 bytes when its marker names the volume.
bool TrailerIn(std::string_view tail, archive::ArchiveTrailer& trailer) {
  // The trailer is filled in even when the marker does not match, so callers use it only after a
  // true result or replace it, as WalkImage does.
  if (tail.size() < kTrailerSize) return false;
  archive::TrailerImage image{};
  std::memcpy(image.data(), tail.data() + tail.size() - kTrailerSize, kTrailerSize);
  trailer = archive::TrailerFromImage(image);
  return trailer.marker.str().find(archive::kTrailerMarkerTag) != std::string::npos;
}

// Walks the entry headers from the first one, the entry data skipped:
// counts the readable entries and tells a damaged header from a file that
// ends too soon. The file is read in blocks, so that the headers of small
// entries, close together, cost no call each.
void WalkHeaders(std::FILE* f, std::int32_t first, ArchiveSummary& s) {
  constexpr std::size_t kLongest = archive::kHdrOverhead + archive::kMaxStoredMemberName;
  // A block must hold at least kLongest bytes, or a refill could not bring in a whole header.
  constexpr std::size_t kBlock = 1 << 16;
  std::vector<std::uint8_t> block(kBlock);
  std::int64_t blockStart = 0;
  std::size_t blockLength = 0;
  std::int32_t walk = first;
  for (;;) {
    // An entry whose data end exactly at the file's end is still counted; the next turn lands here
    // because the end byte is missing.
    if (walk >= s.size) {  // where the next header or the end byte belongs
      s.cutShort = true;
      return;
    }
    // The header's bytes as far as the file has them, up to the longest.
    const std::size_t wanted = static_cast<std::size_t>(std::min<std::int64_t>(kLongest, s.size - walk));
    // Refills when the wanted bytes are not all in the block. With a block read at 0 holding 65536
    // bytes, a header at 70000 causes a seek and a new block that starts at 70000.
    if (walk < blockStart || walk + static_cast<std::int64_t>(wanted) > blockStart + static_cast<std::int64_t>(blockLength)) {
      if (std::fseek(f, walk, SEEK_SET) != 0) {
        s.state = ArchiveState::kUnreadable;
        return;
      }
      blockStart = walk;
      blockLength = std::fread(block.data(), 1, block.size(), f);
      if (std::ferror(f)) {
        s.state = ArchiveState::kUnreadable;
        return;
      }
    }
    const std::uint8_t* at = block.data() + (walk - blockStart);
    // Can be less than was wanted if the file shrank after its size was taken. The subtraction
    // cannot wrap: either the block was just refilled at walk, or the test above found the wanted
    // bytes inside it.
    const std::size_t got = std::min<std::size_t>(kLongest, blockLength - static_cast<std::size_t>(walk - blockStart));
    archive::EntryHeader header;
    const archive::HeaderRead r = archive::ParseHeader(at, got, walk, header);
    if (r.step == archive::WalkStep::kEnd) return;
    if (r.step == archive::WalkStep::kFailed) {
      const bool fileEnded = got < kLongest;
      // The name length is looked at only once the fixed part is known to be there. A failure with
      // all kLongest bytes at hand is damage, never a short file.
      const bool headerCut =
          fileEnded && (got < archive::kHdrFixedSize || got < archive::kHdrOverhead + at[archive::kHdrNameLength]);
      if (headerCut) s.cutShort = true;
      else s.state = ArchiveState::kBadHeader;
      return;
    }
    if (walk > s.size) {  // the data runs past the end
      s.cutShort = true;
      return;
    }
    ++s.readable;
  }
}

}  // namespace

std::string_view StateText(ArchiveState state) {
  switch (state) {
    case ArchiveState::kGood: return "good";
    case ArchiveState::kPrefix: return "after a prefix";
    case ArchiveState::kNoTrailer: return "no trailer";
    case ArchiveState::kBadHeader: return "bad header";
    case ArchiveState::kNotArchive: return "not an archive";
    case ArchiveState::kUnreadable: return "unreadable";
  }
  return "unknown";
}

bool ReadWholeFile(const std::string& hostPath, std::string& bytes) {
  File f(std::fopen(hostPath.c_str(), "rb"));
  if (!f) return false;
  if (std::fseek(f.get(), 0, SEEK_END) != 0) return false;
  const long size = std::ftell(f.get());
  if (size < 0 || std::fseek(f.get(), 0, SEEK_SET) != 0) return false;
  bytes.resize(static_cast<std::size_t>(size));
  const std::size_t got = std::fread(bytes.data(), 1, bytes.size(), f.get());
  // Keeps only the bytes that were read, in case the file became shorter after its size was taken.
  bytes.resize(got);
  return !std::ferror(f.get());
}

void WalkImage(ArchiveImage& image) {
  image.entries.clear();
  image.hasTrailer = TrailerIn(image.bytes, image.trailer);
  if (!image.hasTrailer) image.trailer = archive::DefaultTrailer();
  const std::optional<std::int32_t> found = archive::FindFirstHeader(image.bytes);
  if (!found) {
    image.state = ArchiveState::kNotArchive;
    return;
  }
  const std::int32_t first = *found;
  image.firstHeader = first;
  const auto* base = reinterpret_cast<const std::uint8_t*>(image.bytes.data());
  const std::int64_t size = static_cast<std::int64_t>(image.bytes.size());
  std::int32_t walk = first;
  for (;;) {
    SnippetEntry entry;
    const std::size_t avail = walk < size ? static_cast<std::size_t>(size - walk) : 0;
    const std::int32_t at = walk;
    const archive::HeaderRead r = archive::ParseHeader(base + (avail ? at : 0), avail, walk, entry.header);
    if (r.step == archive::WalkStep::kEnd) break;
    // The data must lie inside the file as well.
    if (r.step == archive::WalkStep::kFailed || walk > size) {
      // Entries found before this point stay in the list. ProbeArchive reports a file that merely
      // ends too soon differently: it sets cutShort and leaves the state as it was.
      image.state = ArchiveState::kBadHeader;
      return;
    }
    entry.dataPosition = r.dataPosition;
    // Added only after the bounds check. In a 1000-byte image, an entry that moves walk to 1000 is
    // kept and one that moves it to 1001 is not.
    image.entries.push_back(entry);
  }
  // A prefix takes precedence over a missing trailer, so for kPrefix only hasTrailer tells whether
  // there is one.
  if (first > 0) image.state = ArchiveState::kPrefix;
  else image.state = image.hasTrailer ? ArchiveState::kGood : ArchiveState::kNoTrailer;
}

void LoadArchive(const std::string& hostPath, ArchiveImage& image) {
  // Starts from a blank image, so nothing of an earlier archive survives a failed read.
  image = ArchiveImage{};
  if (!ReadWholeFile(hostPath, image.bytes)) {
    image.state = ArchiveState::kUnreadable;
    return;
  }
  WalkImage(image);
}

// The entry must come from a walk of this same image with its bytes unchanged since, because its
// position and size are used as they stand.
std::uint16_t UnpackEntry(const ArchiveImage& image, const SnippetEntry& entry, archive::LzhufDecoder& decoder,
                          std::string& out) {
  out.clear();
  const archive::EntryHeader& h = entry.header;
  // A walked entry's data lie whole in the image, and a stored entry holds
  // its packed size of bytes, which the size check holds to the unpacked one.
  const std::string_view data(image.bytes.data() + entry.dataPosition, static_cast<std::size_t>(h.packedSize));
  const archive::EntryCoding coding = archive::CodingOf(h);
  if (archive::KnownMethod(coding.method)) archive::ReserveUnpacked(coding, data.size(), out);
  archive::BytesSource source(data);
  archive::StringSink sink(out);
  std::uint16_t status = archive::kStatusOk;
  return archive::UnpackEntryData(coding, source, sink, decoder, status).code();
}

// Compacts in place, which works because put never passes i. "A\r\nB\x1Azz" is first cut to
// "A\r\nB" and then becomes "A\nB". Only the CR directly before an LF goes, so "\r\r\n" leaves
// "\r\n".
void MakeSnippetText(std::string& data) {
  const std::size_t eof = data.find('\x1A');
  if (eof != std::string::npos) data.resize(eof);
  std::size_t put = 0;
  for (std::size_t i = 0; i < data.size(); ++i) {
    if (data[i] == '\r' && i + 1 < data.size() && data[i + 1] == '\n') continue;
    data[put++] = data[i];
  }
  data.resize(put);
}

ArchiveSummary ProbeArchive(const std::string& hostPath) {
  ArchiveSummary s;
  File f(std::fopen(hostPath.c_str(), "rb"));
  // The early returns rely on the summary starting out as kUnreadable.
  if (!f || std::fseek(f.get(), 0, SEEK_END) != 0) return s;
  s.size = std::ftell(f.get());
  if (s.size < 0 || std::fseek(f.get(), 0, SEEK_SET) != 0) return s;
  std::string head(kHeaderSearchSize, '\0');
  head.resize(std::fread(head.data(), 1, head.size(), f.get()));
  std::string tail(kTrailerSize, '\0');
  archive::ArchiveTrailer trailer;
  bool hasTrailer = false;
  if (s.size >= static_cast<std::int64_t>(kTrailerSize) &&
      std::fseek(f.get(), -static_cast<long>(kTrailerSize), SEEK_END) == 0) {
    tail.resize(std::fread(tail.data(), 1, tail.size(), f.get()));
    hasTrailer = TrailerIn(tail, trailer);
  }
  // One check covers the reads of both head and tail, since fseek does not clear the stream's
  // error flag.
  if (std::ferror(f.get())) return s;
  const std::optional<std::int32_t> found = archive::FindFirstHeader(head);
  if (!found) {
    s.state = ArchiveState::kNotArchive;
    return s;
  }
  const std::int32_t first = *found;
  // Set before the walk, which overwrites it only for a bad header or a read error.
  s.state = first > 0 ? ArchiveState::kPrefix : hasTrailer ? ArchiveState::kGood : ArchiveState::kNoTrailer;
  WalkHeaders(f.get(), first, s);
  if (hasTrailer) {
    s.title = trailer.title.str();
    // The trailer's own figure, not compared with readable; the two can differ when the walk stops
    // early.
    s.count = trailer.entryCount;
  } else {
    s.title = archive::kUntitled;
    s.count = -1;  // no trailer to say
  }
  return s;
}

}  // namespace velm::browser

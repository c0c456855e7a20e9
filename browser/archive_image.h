// An archive file read whole into memory, its entries walked there, and an
// entry unpacked from those bytes; and the quick look at a file that
// reads only its head and its trailer. Everything here works on host paths
// through the standard library and touches no process-wide state, so that
// several threads may each work on archives of their own.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "archive/entry_layout.h"
#include "archive/lzhuf_codec.h"

namespace velm::browser {

// What a file of the library is, as far as a reader is concerned.
enum class ArchiveState : std::uint8_t {
  kGood,        // entries from offset 0, the end byte and a trailer
  kPrefix,      // the first entry comes after other bytes (read from there)
  kNoTrailer,   // entries, but no trailer after them
  kBadHeader,   // a damaged header stops the walk (the entries before it read)
  kNotArchive,  // no entry header in the first 2048 bytes
  kUnreadable,  // the file cannot be read
};
// A short description for lists and messages ("no trailer").
std::string_view StateText(ArchiveState state);
// Whether entries can be read from a file in this state.
inline bool HasEntries(ArchiveState state) {
  return state != ArchiveState::kNotArchive && state != ArchiveState::kUnreadable;
}

struct SnippetEntry {
  archive::EntryHeader header;
  std::int32_t dataPosition = 0;
};

struct ArchiveImage {
  std::string bytes;
  std::vector<SnippetEntry> entries;  // in archive order
  ArchiveState state = ArchiveState::kUnreadable;
  std::int32_t firstHeader = 0;
  bool hasTrailer = false;
  archive::ArchiveTrailer trailer;  // DefaultTrailer() when there is none
};

// Reads a whole file; false when it cannot be opened or read.
bool ReadWholeFile(const std::string& hostPath, std::string& bytes);
// Walks image.bytes and fills in everything else.
void WalkImage(ArchiveImage& image);
// ReadWholeFile and WalkImage; the state says what came of it.
void LoadArchive(const std::string& hostPath, ArchiveImage& image);

// Unpacks one entry of the image and checks its CRC-16. 0, 19960 for an
// unknown method, 19962 for a CRC mismatch or a damaged stream.
std::uint16_t UnpackEntry(const ArchiveImage& image, const SnippetEntry& entry, archive::LzhufDecoder& decoder,
                          std::string& out);

// Snippet data as text for reading and searching: it ends at its first 1Ah
// and its CR LF line ends become '\n' (a lone CR stays).
void MakeSnippetText(std::string& data);

// What a file is, from its head, its last 129 bytes and a walk of its entry
// headers (no entry data is read): the state, the title and count of its
// trailer, and how many entries can be read.
struct ArchiveSummary {
  ArchiveState state = ArchiveState::kUnreadable;
  std::string title;
  int count = 0;        // the trailer's; -1 without a trailer
  int readable = 0;     // entries whose header and data lie whole in the file
  bool cutShort = false;  // the file ends inside an entry or before the end byte
  std::int64_t size = 0;
};
ArchiveSummary ProbeArchive(const std::string& hostPath);

}  // namespace velm::browser

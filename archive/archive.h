// One open archive: its file, positions and rewrite, built on
// a DOS machine. Every archive operation takes the archive it works on and
// returns its status; several archives can be open at once, each on the
// machine it was built with.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>

#include "archive/lzhuf_codec.h"
#include "platform/dos.h"

namespace velm::archive {

// Status codes of the archive operations. Codes 2 to 162 not listed here
// are I/O error codes passed through unchanged.
inline constexpr std::uint16_t kStatusOk = 0;
inline constexpr std::uint16_t kStatusFileNotFound = 2;
inline constexpr std::uint16_t kStatusPathNotFound = 3;
inline constexpr std::uint16_t kStatusOutOfMemory = 8;
inline constexpr std::uint16_t kStatusShortRead = 100;
inline constexpr std::uint16_t kStatusDiskFull = 101;
inline constexpr std::uint16_t kStatusArchiveExists = 9963;
inline constexpr std::uint16_t kStatusBadHeader = 9964;
inline constexpr std::uint16_t kStatusNotArchive = 9965;
inline constexpr std::uint16_t kStatusNoEntries = 19906;
inline constexpr std::uint16_t kStatusUnknownMethod = 19960;
inline constexpr std::uint16_t kStatusBadCrc = 19962;
// A member name longer than a header can carry (68 characters) is refused
// with the code DOS gives for a name that is too long.
inline constexpr std::uint16_t kStatusNameTooLong = kStatusPathNotFound;

// The outcome of an archive operation: one of the codes above, 0 for
// success. A failure carries what the operation that met it knew: the file
// it was working on (a DOS name, empty when no file is concerned) and, where
// the code alone would mislead, a detail in words. Each operation returns a
// status of its own; none is kept on the archive between operations.
class [[nodiscard]] ArchiveStatus {
 public:
  ArchiveStatus() = default;
  explicit ArchiveStatus(std::uint16_t code, std::string path = {}, std::string detail = {})
      : code_(code), path_(code == kStatusOk ? std::string() : std::move(path)),
        detail_(code == kStatusOk ? std::string() : std::move(detail)) {}
  std::uint16_t code() const { return code_; }
  bool ok() const { return code_ == kStatusOk; }
  // The file the failure concerns, as the operation named it.
  const std::string& path() const { return path_; }
  // What the user needs besides the code ("an interrupted rewrite left
  // CRT.)1("), or empty.
  const std::string& detail() const { return detail_; }
  // Statuses compare by their code: two failures are the same failure
  // whichever file they were met on.
  friend bool operator==(const ArchiveStatus& a, const ArchiveStatus& b) { return a.code_ == b.code_; }
  friend bool operator==(const ArchiveStatus& a, std::uint16_t code) { return a.code_ == code; }

 private:
  std::uint16_t code_ = kStatusOk;
  std::string path_;
  std::string detail_;
};

// Receives the unpacked bytes of one extraction, block by block.
using DataSink = std::function<void(const std::uint8_t* data, std::uint16_t length)>;

// State of a rewrite between BeginRewrite and CommitRewrite/AbortRewrite.
struct RewriteState {
  bool active = false;
  platform::Handle oldFile = platform::kNoHandle;  // the archive, under NAME.)1(
  platform::Handle newFile = platform::kNoHandle;  // NAME.)2(
  std::string archiveName;  // the archive's name with its spelling on disk
  std::string oldName;      // NAME.)1(
  std::string newName;      // NAME.)2(
  bool newCreated = false;  // NAME.)2( is ours to delete
  bool committing = false;  // the new file is complete and on its way to the disk
  std::string trailer;      // written after the end byte at the commit, when set
  LzhufEncoderPtr packer;   // working memory of the packer
  std::string copyBuffer;   // blocks of input files and of copied entries
  // The file being packed.
  std::int32_t unpackedSize = 0;
  std::int64_t packedCount = 0;
  std::uint16_t crc = 0;    // CRC-16 of the input read so far
};

struct Archive {
  explicit Archive(platform::Dos& machine) : dos(machine) {}
  // Closes the file; a rewrite still in progress is dropped (DropRewrite),
  // its files left where they stand.
  ~Archive();
  Archive(const Archive&) = delete;
  Archive& operator=(const Archive&) = delete;

  platform::Dos& dos;
  platform::Handle file = platform::kNoHandle;
  std::string name;                 // as opened or created, at most 79 characters
  std::int32_t firstHeaderPos = 0;  // found by OpenArchive
  std::int32_t walkPos = 0;         // next header to read
  bool newlyCreated = false;        // created and not yet inserted into
  std::uint16_t entriesCounted = 0; // entries the last FindArchiveEnd walked
  RewriteState rewrite;

  bool IsOpen() const { return file != platform::kNoHandle; }
  // A failure met on this archive's file.
  ArchiveStatus Failure(std::uint16_t code) const { return ArchiveStatus(code, name); }
};

}  // namespace velm::archive

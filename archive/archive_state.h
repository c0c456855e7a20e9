// The archive subsystem's process-wide state, all in one place: the status
// word, the current archive, the rewrite in progress, the data sink, the
// header fill hook and the member-name option. Tests start from a clean
// state with ResetArchiveState().
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "archive/entry_layout.h"
#include "archive/lzhuf_codec.h"
#include "platform/dos.h"

namespace velm {

// Status codes left in ArcStatus. Codes 2 to 162 not listed here are I/O
// error codes passed through unchanged.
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

// The last outcome of an archive operation; 0 for success.
extern std::uint16_t ArcStatus;

struct CurrentArchiveState {
  platform::Handle file = platform::kNoHandle;
  std::string name;                 // as opened or created, at most 79 characters
  std::int32_t firstHeaderPos = 0;  // found by OpenArchive
  std::int32_t walkPos = 0;         // next header to read
  bool newlyCreated = false;        // created and not yet inserted into
  std::uint16_t entriesCounted = 0; // entries the last FindArchiveEnd walked

  bool IsOpen() const { return file != platform::kNoHandle; }
};

extern CurrentArchiveState CurrentArchive;

// Receives the unpacked bytes of one extraction, block by block.
using DataSink = std::function<void(const std::uint8_t* data, std::uint16_t length)>;
// Sets the descriptive fields of a header being written.
using HeaderFillHook = std::function<void(EntryHeader& header)>;

// State of a rewrite between BeginRewrite and CommitRewrite/AbortRewrite.
struct RewriteState {
  bool active = false;
  platform::Handle oldFile = platform::kNoHandle;  // the archive, under NAME.)1(
  platform::Handle newFile = platform::kNoHandle;  // NAME.)2(
  std::string archiveName;  // the archive's name with its spelling on disk
  std::string oldName;      // NAME.)1(
  std::string newName;      // NAME.)2(
  bool newCreated = false;  // NAME.)2( is ours to delete
  LzhufEncoderPtr packer;   // working memory of the packer
  std::string copyBuffer;   // blocks of input files and of copied entries
  // The file being packed.
  std::int32_t unpackedSize = 0;
  std::int64_t packedCount = 0;
  std::uint16_t crc = 0;    // CRC-16 of the input read so far
};

struct ArchiveHooks {
  DataSink sink;               // consumed by the next extraction
  HeaderFillHook fillHook;     // kept until replaced
};

extern RewriteState Rewrite;
extern ArchiveHooks Hooks;
// When on, a packed file's member name is its name without the directory.
extern bool bareMemberNames;

// Forgets every piece of state (open handles are not closed: a test's DOS
// machine owns them).
void ResetArchiveState();

}  // namespace velm

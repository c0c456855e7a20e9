/*
 * Sorts a status from the archive and DOS layers into the shared exit codes with one stateless
 * switch, so verbs can fold the results of several failures together with WorseExit.
 */
#include "tools/vlm_exit.h"

#include "archive/archive.h"
#include "tools/vlm_archive_io.h"

namespace velm::tools {

int ExitForStatus(std::uint16_t status) {
  constexpr std::uint16_t kInvalidDrive = 15;
  constexpr std::uint16_t kDirectoryNotFound = 9905;
  constexpr std::uint16_t kBadSize = 9912, kBadDate = 9913, kBadChecksum = 9915;
  switch (status) {
    case archive::kStatusOk: return kExitOk;
    case archive::kStatusFileNotFound:
    case archive::kStatusPathNotFound:
    case kInvalidDrive:
    case kDirectoryNotFound: return kExitNotFound;
    case archive::kStatusShortRead:
    case archive::kStatusBadHeader:
    case archive::kStatusNotArchive:
    case archive::kStatusNoEntries:
    case archive::kStatusUnknownMethod:
    case archive::kStatusBadCrc:
    case kBadSize:
    case kBadDate:
    case kBadChecksum:
    case kStatusNoPayload:
    case kStatusIsProgram: return kExitBadArchive;
    // A status with no case above counts as a general failure, as access denied (5) does; a new
    // status that means a damaged archive needs its own case to give 4.
    default: return kExitFailed;
  }
}

}  // namespace velm::tools

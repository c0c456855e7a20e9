// Host errno values as DOS error codes, and the extended error record.
#include <cerrno>

#include "platform/dos.h"
#include "platform/dos_internal.h"

namespace velm::platform {

// Translates host errno values into DOS codes, and keeps the latest failure with its class, action
// and locus. The two halves meet in the code alone: detail::Done hands a failing code to
// RecordExtendedError, which expands it through Describe and stores it for LastExtendedError.
// Several errno values share one DOS code, so the host's reason cannot be recovered from the
// result. A value without a case becomes general failure.
DosError DosErrorFromErrno(int err) {
  switch (err) {
    case 0: return kOk;
    // The errno alone cannot tell a missing file from a missing directory on the way to it;
    // ErrorForPath, which also has the path, makes that distinction.
    case ENOENT: return kFileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
#ifdef ELOOP
    // The guards in this switch let it build on hosts whose errno.h lacks the name.
    case ELOOP:
#endif
      return kPathNotFound;
    case EMFILE:
    case ENFILE: return kTooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EISDIR:
#ifdef ETXTBSY
    case ETXTBSY:
#endif
    case ENOTEMPTY:
    case EBUSY:
#ifdef EDQUOT
    case EDQUOT:
#endif
    case ENOSPC: return kAccessDenied;  // a full directory refuses a new entry
    case EBADF: return kInvalidHandle;
    case ENOMEM: return kOutOfMemory;
    case EXDEV: return kNotSameDevice;
    case EEXIST: return kFileExists;
    // Kept apart from access denied because Describe gives it another class and action: 150 yields
    // class 11, action 7, locus 2, while 5 yields 3, 3, 2.
    case EROFS: return kWriteProtected;
#ifdef ENOMEDIUM  // Linux only; macOS has no such errno
    case ENOMEDIUM: return kDriveNotReady;
#endif
    case EINVAL: return kInvalidFunction;
    case EIO:
    default: return kGeneralFailure;
  }
}

namespace {

// One record for the whole process, without a lock. FlushHost may run on the flushing thread, so
// it only returns its code, and Reported records it later through Done.
ExtendedError gLastError;

// Class, suggested action and locus as DOS function 59h reports them.
ExtendedError Describe(DosError code) {
  constexpr std::uint8_t kClassOutOfResource = 1, kClassTemporary = 2, kClassAuthorization = 3,
                         kClassApplication = 7, kClassNotFound = 8, kClassMedia = 11,
                         kClassExists = 12, kClassUnknown = 13;
  constexpr std::uint8_t kActionReenter = 3, kActionAbort = 4, kActionImmediateAbort = 5,
                         kActionUser = 7;
  constexpr std::uint8_t kLocusUnknown = 1, kLocusBlock = 2, kLocusMemory = 5;
  ExtendedError e;
  e.code = code;
  switch (code) {
    case kFileNotFound:
    case kPathNotFound:
    case kInvalidDrive:
    case kNoMoreFiles: e.errorClass = kClassNotFound; e.action = kActionReenter; e.locus = kLocusBlock; break;
    case kTooManyOpenFiles: e.errorClass = kClassOutOfResource; e.action = kActionAbort; e.locus = kLocusUnknown; break;
    case kAccessDenied: e.errorClass = kClassAuthorization; e.action = kActionReenter; e.locus = kLocusBlock; break;
    case kInvalidFunction:
    case kInvalidHandle: e.errorClass = kClassApplication; e.action = kActionAbort; e.locus = kLocusUnknown; break;
    case kOutOfMemory: e.errorClass = kClassOutOfResource; e.action = kActionImmediateAbort; e.locus = kLocusMemory; break;
    case kNotSameDevice: e.errorClass = kClassUnknown; e.action = kActionReenter; e.locus = kLocusBlock; break;
    case kFileExists: e.errorClass = kClassExists; e.action = kActionReenter; e.locus = kLocusBlock; break;
    case kWriteProtected: e.errorClass = kClassMedia; e.action = kActionUser; e.locus = kLocusBlock; break;
    case kDriveNotReady: e.errorClass = kClassTemporary; e.action = kActionUser; e.locus = kLocusBlock; break;
    case kGeneralFailure: e.errorClass = kClassUnknown; e.action = kActionAbort; e.locus = kLocusBlock; break;
    // A code without a case, such as 33, still gets a complete record: class 13, action 4, locus
    // 1.
    default: e.errorClass = kClassUnknown; e.action = kActionAbort; e.locus = kLocusUnknown; break;
  }
  return e;
}

}  // namespace

ExtendedError LastExtendedError() { return gLastError; }

void RecordExtendedError(DosError code) {
  // A success leaves the earlier failure in place, so the record does not show whether the latest
  // call worked. Before the first failure its fields are all zero.
  if (code != kOk) gLastError = Describe(code);
}

}  // namespace velm::platform

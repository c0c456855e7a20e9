// Host errno values as DOS error codes, and the extended error record.
#include <cerrno>

#include "platform/dos.h"
#include "platform/dos_internal.h"
#include "platform/host_files.h"

namespace velm::platform {

namespace host {

// Turns host failures into DOS codes and keeps the details of the last one. An errno value first
// becomes a host Error, and DosCode then makes the DOS code of it; callers that already hold an
// Error, such as the file handles, enter at the second step. The middle step keeps differences
// that DOS codes lose: ETXTBSY is Busy, which Dos::Open can act on, before it is 5. Apart from
// this, RecordExtendedError describes a failing code in one process-wide record, and
// LastExtendedError hands it out.
Error ErrorOfErrno(int err) {
  switch (err) {
    case 0: return Error::None;
    case ENOENT: return Error::NotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
#ifdef ELOOP
    case ELOOP:
#endif
      return Error::PathNotFound;
    case EMFILE:
    case ENFILE: return Error::TooManyOpen;
    case EACCES:
    case EPERM:
    case EBUSY: return Error::Denied;
    case EISDIR: return Error::IsDirectory;
#ifdef ETXTBSY
    case ETXTBSY: return Error::Busy;
#endif
    case ENOTEMPTY: return Error::NotEmpty;
#ifdef EDQUOT
    case EDQUOT:
#endif
    case ENOSPC: return Error::DiskFull;
    case EBADF: return Error::BadHandle;
    case ENOMEM: return Error::NoMemory;
    case EXDEV: return Error::CrossDevice;
    case EEXIST: return Error::Exists;
    case EROFS: return Error::ReadOnlyMount;
#ifdef ENOMEDIUM  // Linux only; macOS has no such errno
    case ENOMEDIUM: return Error::NoMedium;
#endif
    case EINVAL: return Error::Invalid;
    case EIO:
    // An errno without a case of its own ends here too, and so as DOS code 162.
    default: return Error::Failure;
  }
}

// Five different errors share code 5, so a caller that has to tell them apart must look at the
// Error before this call, as RefusesWrite does.
DosError DosCode(Error e) {
  switch (e) {
    case Error::None: return kOk;
    case Error::NotFound: return kFileNotFound;
    case Error::PathNotFound: return kPathNotFound;
    case Error::TooManyOpen: return kTooManyOpenFiles;
    case Error::Denied:
    case Error::Busy:
    case Error::IsDirectory:
    case Error::NotEmpty:
    case Error::DiskFull: return kAccessDenied;  // a full directory refuses a new entry
    case Error::BadHandle: return kInvalidHandle;
    case Error::NoMemory: return kOutOfMemory;
    case Error::InvalidDrive: return kInvalidDrive;
    case Error::CrossDevice: return kNotSameDevice;
    case Error::Exists: return kFileExists;
    case Error::ReadOnlyMount: return kWriteProtected;
    case Error::NoMedium: return kDriveNotReady;
    case Error::Invalid: return kInvalidFunction;
    case Error::Failure: return kGeneralFailure;
  }
  // With no default label above, a compiler can warn when a new Error has no case; this line only
  // covers values outside the cases.
  return kGeneralFailure;
}

}  // namespace host

DosError DosErrorFromErrno(int err) { return host::DosCode(host::ErrorOfErrno(err)); }

namespace {

// Shared by the whole process without a lock, so FlushHost, which may run on the flushing thread,
// must return its code without recording it. All zero until the first failure.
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
    // The plain end of a search is described like a missing file: 18 gives class 8, action 3,
    // locus 2.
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
    default: e.errorClass = kClassUnknown; e.action = kActionAbort; e.locus = kLocusUnknown; break;
  }
  return e;
}

}  // namespace

ExtendedError LastExtendedError() { return gLastError; }

void RecordExtendedError(DosError code) {
  // A success leaves the record alone, so it goes on describing the last failure and does not tell
  // whether the latest call worked.
  if (code != kOk) gLastError = Describe(code);
}

}  // namespace velm::platform

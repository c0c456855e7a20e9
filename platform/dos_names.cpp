// Operations on names: attributes, delete, rename, directories.
#include "platform/dos.h"
#include "platform/dos_internal.h"
#include "platform/host.h"
#include "platform/host_files.h"

namespace velm::platform {

namespace detail {

DosError ErrorForPath(host::Error err, const std::string& hostPath) {
  if (err == host::Error::NotFound && !host::IsDirectory(HostParent(hostPath))) return kPathNotFound;
  return host::DosCode(err);
}

std::uint8_t DosAttributes(const host::FileInfo& info, std::string_view name) {
  std::uint8_t attr = 0;
  if (info.directory) {
    attr |= kAttrDirectory;
  } else if (info.regular) {
    attr |= kAttrArchive;
  } else {
    // FIFOs, sockets and devices are no files a DOS program should pick up
    // by accident: searches offer them only when system entries are asked for.
    attr |= kAttrSystem;
  }
  if (info.system) attr |= kAttrSystem;
  // Hidden as the host marks it, and by the name on every host.
  if (info.hidden || (!name.empty() && name[0] == '.')) attr |= kAttrHidden;
  if (info.readOnly) attr |= kAttrReadOnly;
  return attr;
}

DosError RenameError(host::Error err, const std::string& source, const std::string& target) {
  using host::Error;
  // Invalid: a directory into its own subtree.
  if (err == Error::Exists || err == Error::NotEmpty || err == Error::Invalid || err == Error::Busy) {
    return kAccessDenied;
  }
  // The source was there a moment ago: a missing name is the target's directory.
  return ErrorForPath(err, err == Error::NotFound ? target : source);
}

DosError MakeDirError(host::Error err, const std::string& hostPath) {
  // DOS answers "access denied" for a name that is taken.
  if (err == host::Error::Exists) return kAccessDenied;
  return err == host::Error::NotFound ? kPathNotFound : ErrorForPath(err, hostPath);
}

}  // namespace detail

namespace {

using host::Error;

bool SameDrive(const Dos& dos, std::string_view a, std::string_view b) {
  return dos.Absolute(a)[0] == dos.Absolute(b)[0];
}

// "C:\" as Absolute gives it.
bool IsDriveRoot(const std::string& absolute) { return absolute.size() <= 3; }

}  // namespace

DosError Dos::GetAttributes(std::string_view dosPath, std::uint8_t& attr) const {
  attr = 0;
  std::string host;
  if (DosError e = ToHost(dosPath, host)) return e;
  host::FileInfo info;
  if (Error e = host::Stat(host, true, info); e != Error::None) return detail::Done(detail::ErrorForPath(e, host));
  // A drive root has no name, and is neither hidden nor the system's.
  if (IsDriveRoot(Absolute(dosPath))) {
    info.hidden = info.system = false;
    attr = detail::DosAttributes(info, {});
  } else {
    attr = detail::DosAttributes(info, detail::HostBaseName(host));
  }
  return kOk;
}

DosError Dos::Delete(std::string_view dosPath) {
  std::string host;
  if (DosError e = ToHost(dosPath, host)) return e;
  host::FileInfo info;
  if (Error e = host::Stat(host, false, info); e != Error::None) return detail::Done(detail::ErrorForPath(e, host));
  if (info.directory) return detail::Done(kAccessDenied);
  // DOS keeps a read-only file; a link is judged by the link itself.
  if (!info.link && info.readOnly) return detail::Done(kAccessDenied);
  if (Error e = host::RemoveFile(host); e != Error::None) return detail::Done(detail::ErrorForPath(e, host));
  return kOk;
}

DosError Dos::Rename(std::string_view from, std::string_view to) {
  DirectoriesChanged();
  std::string source, target;
  if (DosError e = ToHost(from, source)) return e;
  if (DosError e = ToHost(to, target)) return e;
  if (!SameDrive(*this, from, to)) return detail::Done(kNotSameDevice);
  host::FileInfo info;
  if (Error e = host::Stat(source, false, info, host::kFactsOnly); e != Error::None) {
    return detail::Done(detail::ErrorForPath(e, source));
  }
  // The target's lookup found any case variant of it, the source itself
  // included: this keeps "NEW.VLM" from landing on an existing "new.vlm",
  // and a host that ignores case from renaming "files.vlm" in place.
  if (host::Stat(target, false, info, host::kFactsOnly) == Error::None) return detail::Done(kAccessDenied);
  if (Error e = host::RenameNoReplace(source, target); e != Error::None) {
    return detail::Done(detail::RenameError(e, source, target));
  }
  return kOk;
}

DosError Dos::MakeDir(std::string_view dosPath) {
  DirectoriesChanged();
  std::string host;
  if (DosError e = ToHost(dosPath, host)) return e;
  if (Error e = host::MakeDirectory(host, false); e != Error::None) {
    return detail::Done(detail::MakeDirError(e, host));
  }
  return kOk;
}

DosError Dos::RemoveDir(std::string_view dosPath) {
  DirectoriesChanged();
  std::string host;
  if (DosError e = ToHost(dosPath, host)) return e;
  if (IsDriveRoot(Absolute(dosPath))) return detail::Done(kAccessDenied);  // a drive root stays
  if (Error e = host::RemoveEmptyDirectory(host); e != Error::None) {
    if (e == Error::NotFound || e == Error::PathNotFound) return detail::Done(kPathNotFound);
    return detail::Done(host::DosCode(e));
  }
  return kOk;
}

DosError Dos::FlushDirectoryOf(std::string_view dosPath) {
  std::string host;
  if (DosError e = ToHost(dosPath, host)) return e;
  if (Error e = host::SyncDirectory(detail::HostParent(host)); e != Error::None) {
    return detail::Done(e == Error::NotFound ? kPathNotFound : host::DosCode(e));
  }
  return kOk;
}

}  // namespace velm::platform

// The host's files, in the few primitives the DOS file services are built
// on (dos_files.cpp, dos_names.cpp, dos_find.cpp, temp_directory.cpp); one
// implementation per host side (posix/host_files.cpp, win32/host_files.cpp).
// They do what the host does and nothing more: which answer DOS gives is
// decided above them, once. Not for use outside platform/.
//
// Host paths are those of host.h: UTF-8, '/' between components.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/dos.h"

namespace velm::platform::host {

// What went wrong in a host call, in the host's own terms but the same on
// every host; DosCode gives the DOS code of each, in one place.
enum class Error : std::uint8_t {
  None,
  NotFound,       // no such name
  PathNotFound,   // a missing or non-directory component on the way, a name too long
  TooManyOpen,
  Denied,         // no permission, locked
  Busy,           // in use: a running executable, a file another process shares badly
  IsDirectory,    // a directory where a file was wanted
  NotEmpty,       // a directory that still holds entries
  DiskFull,
  BadHandle,
  NoMemory,
  InvalidDrive,
  CrossDevice,
  Exists,
  ReadOnlyMount,  // the file system is mounted read-only, or the medium write-protected
  NoMedium,
  Invalid,        // an argument the host refuses (a directory moved into itself, a seek before 0)
  Failure,        // an I/O error, or anything else
};

// The DOS code for a host error (the table of the platform notes).
DosError DosCode(Error e);
// The host error of a C library errno value (the POSIX side's calls, and
// std::error_code values on any host).
Error ErrorOfErrno(int err);

// An open host file: a descriptor, or a Windows handle. A plain value: it
// does not close itself, and copies name the same file.
class File {
 public:
  enum class Mode {
    Read,
    ReadWrite,      // an existing file
    Create,         // read and write; an existing file is truncated
    CreateNew,      // read and write; never through an existing file or link of the name
  };

  File() = default;
  // The host's descriptor or handle, for the host side alone.
  explicit File(std::intptr_t id) : id_(id) {}
  std::intptr_t Id() const { return id_; }
  bool IsOpen() const { return id_ != kNone; }

  // A directory is refused (IsDirectory or Denied) as DOS refuses it; a FIFO
  // is opened without waiting for its other end.
  static Error Open(const std::string& hostPath, Mode mode, File& file);
  // Closes it; the file is gone afterwards whatever the answer.
  Error Close();
  // Reads until n bytes or the end of the file.
  Error Read(void* buf, std::uint32_t n, std::uint32_t& got) const;
  // A full disk stores what fits and gives the short count without an error.
  Error Write(const void* buf, std::uint32_t n, std::uint32_t& put) const;
  Error Seek(std::int64_t offset, SeekFrom from, std::int64_t& pos) const;
  Error Size(std::int64_t& size) const;
  Error Truncate() const;  // at the current position
  // To the disk; pipes and devices have nothing to lose and succeed. May run
  // on another thread than the owner's.
  Error Sync() const;
  Error ModifiedTime(std::int64_t& unixSeconds) const;
  Error SetModifiedTime(std::int64_t unixSeconds) const;

 private:
  static constexpr std::intptr_t kNone = -1;
  std::intptr_t id_ = kNone;
};

// What the host knows of a name.
struct FileInfo {
  bool directory = false;
  bool regular = false;       // neither: a device, a FIFO, a socket
  bool link = false;          // the name is a symbolic link (or a junction)
  bool hidden = false;        // marked hidden by the host itself (not by its name)
  bool system = false;        // marked as the host's own
  bool markedReadOnly = false;  // the file's own mark: no write permission at all
  // This process may not write it (mark, mount, owner, busy); Windows
  // marks no directory so.
  bool readOnly = false;
  std::uint64_t size = 0;
  std::int64_t modified = 0;  // seconds since 1970
  std::uint64_t device = 0;   // the file system it lies on (0 when the host cannot tell)
};

// readOnlyMount, when known (0 or 1), spares the host asking whether a file
// of the user's own may be written; -1 when not known; kFactsOnly when the
// caller needs no readOnly answer beyond the file's own mark (it costs the
// host no further question then).
inline constexpr int kFactsOnly = -2;
Error Stat(const std::string& hostPath, bool followLinks, FileInfo& info, int readOnlyMount = -1);
// Of an open file; hostPath is the name it was opened under.
Error StatOpen(File file, const std::string& hostPath, FileInfo& info);

// The names in a directory, "." and ".." left out, in no particular order;
// readOnlyMount tells whether the directory's file system is mounted
// read-only.
Error ListDirectory(const std::string& hostDir, std::vector<std::string>& names, bool& readOnlyMount);

// Whether the name (not followed when a link) belongs to the user this
// process runs as; false when the host cannot tell.
bool OwnedByMe(const std::string& hostPath);

Error RemoveFile(const std::string& hostPath);
// Never replaces an existing target (Exists); a directory may be renamed.
Error RenameNoReplace(const std::string& from, const std::string& to);
// privateDir: only this user may enter it.
Error MakeDirectory(const std::string& hostPath, bool privateDir);
Error RemoveEmptyDirectory(const std::string& hostPath);
// Makes sure the entries of a directory have reached the disk where the
// host can.
Error SyncDirectory(const std::string& hostDir);

// The host's directory for temporary files, as a physical path; "" when
// there is none.
std::string TemporaryBase();

}  // namespace velm::platform::host

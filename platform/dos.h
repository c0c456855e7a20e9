// DOS file services over the host's files.
//
// Everything above platform/ speaks DOS: drive letters, backslash paths,
// case-insensitive names, DOS error codes, 16-bit packed dates. This header is
// the whole of that interface for files, drives, the environment and the
// program's own file. A `Dos` object is one such machine; the program runs on
// the process-wide instance returned by `TheDos()`, and tests build their own
// on temporary directories and install it with `InstallDos()`.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace velm::platform {

namespace detail {
class FileFlusher;
}
namespace host {
class File;
}

// 0 = success, otherwise a DOS error code (1 invalid function, 2 file not found, 3 path not
// found, 4 too many open files, 5 access denied, 6 invalid handle, 8 out of
// memory, 15 invalid drive, 17 not same device, 18 no more files, 80 file
// exists, 150 write-protected, 152 drive not ready, 162 general failure).
using DosError = std::uint16_t;

inline constexpr DosError kOk = 0;
inline constexpr DosError kInvalidFunction = 1;
inline constexpr DosError kFileNotFound = 2;
inline constexpr DosError kPathNotFound = 3;
inline constexpr DosError kTooManyOpenFiles = 4;
inline constexpr DosError kAccessDenied = 5;
inline constexpr DosError kInvalidHandle = 6;
inline constexpr DosError kOutOfMemory = 8;
inline constexpr DosError kInvalidDrive = 15;
inline constexpr DosError kNotSameDevice = 17;
inline constexpr DosError kNoMoreFiles = 18;
inline constexpr DosError kFileExists = 80;
inline constexpr DosError kWriteProtected = 150;
inline constexpr DosError kDriveNotReady = 152;
inline constexpr DosError kGeneralFailure = 162;

// The DOS code for a host errno value (the table of the platform notes).
DosError DosErrorFromErrno(int err);

// File attribute bits as DOS reports them.
inline constexpr std::uint8_t kAttrReadOnly = 0x01;
inline constexpr std::uint8_t kAttrHidden = 0x02;
inline constexpr std::uint8_t kAttrSystem = 0x04;
inline constexpr std::uint8_t kAttrVolume = 0x08;
inline constexpr std::uint8_t kAttrDirectory = 0x10;
inline constexpr std::uint8_t kAttrArchive = 0x20;

// Letters A..Z mapped to host directories.
class DriveTable {
 public:
  // The default table: C: = startDir, Z: = "/".
  static DriveTable Default(const std::string& startDir);
  // The default table changed by a VELM_DRIVES value such as
  // "C=/srv/velm;D=/media/cdrom". On failure returns false and sets error to
  // one line naming the wrong entry.
  static bool FromSpec(const std::string& startDir, std::string_view spec, DriveTable& out,
                       std::string& error);

  void Map(char letter, const std::string& hostDir);  // letter A..Z, any case
  bool IsMapped(char letter) const;
  const std::string& HostDir(char letter) const;      // "" when unmapped
  char HighestLetter() const;                          // 0 when empty
  // The drive whose directory is the longest prefix of an absolute host path
  // (0 when none), and the rest of the path after that prefix.
  char DriveOfHostPath(const std::string& hostPath, std::string& rest) const;

 private:
  std::map<char, std::string> dirs_;  // upper-case letter -> absolute host dir, no trailing '/'
};

using Handle = int;  // DOS handle, >= 5 when valid
inline constexpr Handle kNoHandle = -1;

enum class SeekFrom { Start = 0, Current = 1, End = 2 };

// What a find-first / find-next returns (the DOS disk transfer area).
struct FindData {
  std::string name;           // host name as it is (any length and case)
  std::uint8_t attributes = 0;
  std::uint32_t size = 0;     // saturated at FFFFFFFFh
  std::uint16_t time = 0;     // DOS packed time, local
  std::uint16_t date = 0;     // DOS packed date, local
  // Set on an entry that directory walks must not enter: a symbolic link, or
  // a directory on another file system than the drive directory's.
  bool noDescend = false;
  // Search state (private to Dos).
  std::vector<std::string> pending;  // names still to offer, the next one last
  std::string hostDir;
  std::uint8_t mask = 0;
  std::uint64_t driveDevice = 0;  // file system of the drive's directory
  bool readOnlyFs = false;        // the searched directory is on a read-only mount
};

class Dos {
 public:
  // startHostDir is the host directory the program was started in; it becomes
  // the current directory of the drive holding it, and that drive current.
  Dos(DriveTable drives, const std::string& startHostDir);
  ~Dos();
  Dos(const Dos&) = delete;
  Dos& operator=(const Dos&) = delete;

  const DriveTable& Drives() const { return drives_; }

  // --- Paths ---------------------------------------------------------------
  // Absolute DOS form ("C:\DIR\NAME"): drive added, current directory
  // applied, "." and ".." resolved in DOS terms (never above the root), '/'
  // taken as '\'. Spelling of the components is kept. Does not touch the disk.
  std::string Absolute(std::string_view dosPath) const;
  // The host path for a DOS path: every existing component looked up
  // case-insensitively (exact match first, else the case-insensitive match
  // that sorts first, as the directory stores it); a missing component keeps
  // the given spelling. Fails with 15 for an unmapped drive and with 5 for a
  // component that is a reserved device name (CON, NUL, COM1, ...). Reads the disk (the directories along the
  // way), so the answer can change when a file of another spelling appears.
  // The spelling of each directory on the way is learnt once: a directory
  // of another spelling that appears later, from outside the program, is not
  // seen by this machine.
  DosError ToHost(std::string_view dosPath, std::string& hostPath) const;
  // Forgets the directory spellings ToHost has learnt. Every change the
  // program makes to directories calls it: renames, MakeDir, RemoveDir, the
  // temporary directories.
  void DirectoriesChanged() const { directorySpellings_.clear(); }
  // The DOS path of an absolute host path (longest drive prefix, '\'
  // separators, spelling kept); "" when no drive holds it. Does not touch
  // the disk.
  std::string ToDos(const std::string& hostPath) const;

  // --- Drives and directories ------------------------------------------------
  int CurrentDrive() const;                 // 0 = A, 2 = C, ...
  DosError SelectDrive(int drive);          // 15 when unmapped
  // Current directory of a drive (0 = default, 1 = A, ...) without drive and
  // leading backslash, as DOS function 47h gives it: "" for the root, "LIB\SUB".
  DosError GetCurrentDir(int drive, std::string& dir) const;
  DosError ChangeDir(std::string_view dosPath);
  // Free bytes on a drive (0 = default, 1 = A, ...), -1 for an unmapped drive.
  std::int64_t FreeSpace(int drive) const;

  // --- Names -----------------------------------------------------------------
  DosError GetAttributes(std::string_view dosPath, std::uint8_t& attr) const;
  DosError Delete(std::string_view dosPath);                     // not a directory
  DosError Rename(std::string_view from, std::string_view to);   // never replaces: 5
  DosError MakeDir(std::string_view dosPath);
  DosError RemoveDir(std::string_view dosPath);
  // Find first with a DOS mask ("*.VLM", "C:\LIB\0095.PAS", "?" and "*" over
  // name and extension, case-insensitive; a host name is split at its last
  // dot). attrMask follows DOS: plain files always, hidden, system and
  // directory entries only when asked for. 2 (or 18) when nothing matches.
  DosError FindFirst(std::string_view dosMask, std::uint8_t attrMask, FindData& fd) const;
  DosError FindNext(FindData& fd) const;  // 18 when no more
  // Makes sure the directory entry of a path has reached the disk (fsync of
  // the directory that holds it).
  DosError FlushDirectoryOf(std::string_view dosPath);

  // --- Handles ---------------------------------------------------------------
  // Opens an existing file for reading and writing; when the host refuses
  // write access the file is opened for reading and a later write fails with 5.
  DosError Open(std::string_view dosPath, Handle& h);
  DosError OpenRead(std::string_view dosPath, Handle& h);
  DosError Create(std::string_view dosPath, Handle& h);     // truncates an existing file
  DosError CreateNew(std::string_view dosPath, Handle& h);  // exclusive: 80 when it exists
  DosError Close(Handle h);
  // Reads up to n bytes; got < n only at the end of the file.
  DosError Read(Handle h, void* buf, std::uint32_t n, std::uint32_t& got);
  // A write the disk cannot hold stores what fits and reports the short
  // count without an error, as DOS does.
  DosError Write(Handle h, const void* buf, std::uint32_t n, std::uint32_t& put);
  DosError Seek(Handle h, std::int64_t offset, SeekFrom from, std::int64_t& pos);
  DosError Truncate(Handle h);  // at the current position
  DosError FileSize(Handle h, std::int64_t& size);
  DosError GetFileTime(Handle h, std::uint16_t& time, std::uint16_t& date);
  DosError SetFileTime(Handle h, std::uint16_t time, std::uint16_t date);
  DosError GetHandleAttributes(Handle h, std::uint8_t& attr);
  DosError Commit(Handle h);  // flush to the disk (DOS function 68h)
  // Commit in two halves, so that the caller can go on while the disk
  // writes: StartCommit hands the flush to a thread of its own and returns
  // at once; FinishCommit waits for it and gives what Commit would have
  // given. One flush per handle at a time: a second StartCommit waits for
  // the first, and FinishCommit then reports the first failure. FinishCommit
  // without a flush started commits there and then. Closing the handle, or
  // the end of the machine, waits for its flush. The flushing thread is the
  // machine's own: started at its first StartCommit and joined when the
  // machine ends, once its files are closed.
  DosError StartCommit(Handle h);
  DosError FinishCommit(Handle h);
  int OpenHandleCount() const;
  // Test hook: the nth Write from now (1 = the next) stores nothing and
  // reports error, or a short count without error when error is 0. nth 0
  // switches it off.
  void FailWriteForTesting(int nth, DosError error) {
    failWriteCountdown_ = nth;
    failWriteError_ = error;
  }
  // Test hook: the nth flush reported from now (by Commit or FinishCommit)
  // reports error, after the flush has run. nth 0 switches it off.
  void FailCommitForTesting(int nth, DosError error) {
    failCommitCountdown_ = nth;
    failCommitError_ = error;
  }

  // --- Environment and program ---------------------------------------------
  // The environment as DOS shows it: PATH as DOS paths joined by ';'; VELM
  // translated when it holds a '/', otherwise taken as a DOS path; others as
  // they are. "" when not set.
  std::string GetEnv(std::string_view name) const;
  // The DOS path of a path a user gives (an option, the path prompt): one
  // that holds a '/' or starts with '~' (the HOME directory) is a host path,
  // made absolute against the start directory and translated, "" when no
  // drive holds it; any other is a DOS path and comes back as it is.
  std::string UserPath(std::string_view path) const;
  void SetProgramHostPath(const std::string& hostPath);  // absolute host path
  // The program's own full file name as DOS passes it: DOS form, upper case.
  std::string ProgramName() const;
  const std::string& ProgramHostPath() const { return programHostPath_; }
  // Opens the program's own file read-only through its host path.
  DosError OpenProgramFile(Handle& h);

 private:
  struct OpenFile;
  DosError HostOfDrive(int drive, std::string& hostDir) const;
  DosError HostFileOf(Handle h, host::File& file) const;
  // Create and CreateNew: exclusive never opens an existing name.
  DosError OpenCreated(std::string_view dosPath, bool exclusive, Handle& h);
  Handle AddHandle(host::File file, bool writable, const std::string& hostPath);
  // The host's flush of a file, without recording a failure: it may run on
  // the flushing thread.
  static DosError FlushHost(host::File file);
  // Waits for the file's flush in flight, if any, and forgets it.
  void SettleFlush(OpenFile& file);
  // A flush's outcome as reported, after the test hook.
  DosError Reported(DosError flushed);

  DriveTable drives_;
  int currentDrive_ = 2;
  std::map<char, std::string> currentDirs_;  // per drive, DOS form without drive and leading '\'
  std::map<Handle, std::unique_ptr<OpenFile>> files_;
  // Joined after the end of the machine has closed the files.
  std::unique_ptr<detail::FileFlusher> flusher_;
  // The stored spelling of the directories passed on the way to a name, by
  // host parent + '\0' + the component as asked: a lookup lists the parent
  // when the spelling differs, and a merge makes thousands of them.
  mutable std::map<std::string, std::string, std::less<>> directorySpellings_;
  Handle nextHandle_ = 5;
  std::string programHostPath_;
  int failWriteCountdown_ = 0;
  DosError failWriteError_ = 0;
  int failCommitCountdown_ = 0;
  DosError failCommitError_ = 0;
};

// The process-wide DOS machine. Until one is installed, the first call builds
// it from the host's current directory and VELM_DRIVES; a malformed
// VELM_DRIVES ends the process with one line on standard error, exit code 1.
Dos& TheDos();
// Replaces the process-wide machine (tests install one built on a temporary
// directory). Returns the previous one.
std::unique_ptr<Dos> InstallDos(std::unique_ptr<Dos> dos);

// Builds the program's machine at start-up: drive table from VELM_DRIVES,
// start directory from the host's current directory, program path from argv0.
// On a bad VELM_DRIVES writes the one-line error and returns false.
bool StartDos(const char* argv0, std::string& error);

// DOS packed time and date of a host time stamp, in local time.
void PackDosTime(std::int64_t unixSeconds, std::uint16_t& time, std::uint16_t& date);
std::int64_t UnpackDosTime(std::uint16_t time, std::uint16_t date);

// Size of the executable image of an open program file: MZ by its page
// counts, ELF as the largest end among the ELF header, the program and
// section header tables and every segment and section with file contents,
// PE as the largest end among its headers, its sections' raw data and the
// certificate table. Bytes after it are the payload. 0 for any other format
// or a read failure.
std::int64_t ExecutableImageSize(Dos& dos, Handle h);

// The DOS clock (functions 2Ah and 2Ch), local time. Tests may replace the
// clock; nullptr puts the host clock back.
struct DosDateTime {
  int year = 1980, month = 1, day = 1, dayOfWeek = 0;  // 0 = Sunday
  int hour = 0, minute = 0, second = 0, hundredths = 0;
};
DosDateTime GetDosDateTime();
void SetDosClock(DosDateTime (*clock)());

// DOS get-extended-error (function 59h): the code of the last failing DOS
// call of the process-wide machine with its class, suggested action and
// locus (1 unknown, 2 block device, 3 network, 4 serial device, 5 memory).
struct ExtendedError {
  std::uint16_t code = 0;
  std::uint8_t errorClass = 0, action = 0, locus = 0;
};
ExtendedError LastExtendedError();
void RecordExtendedError(DosError code);  // called by Dos on every failure

}  // namespace velm::platform

// The machine: drives and their current directories, free space, the
// environment, the program's own file, and the process-wide instance.
#include <cstdio>
#include <cstdlib>

#include "platform/dos.h"
#include "platform/dos_internal.h"
#include "platform/host.h"

namespace velm::platform {

// Keeps the machine's drives, current directories and handle table, and translates environment
// values into DOS form. The constructor makes current the drive and directory that hold the start
// directory. A current directory is stored per drive without letter or leading backslash, empty
// for the root; ChangeDir replaces it, and GetCurrentDir and the environment lookup read it. Build
// makes a machine from the working directory and VELM_DRIVES, and TheDos and StartDos place it in
// the single process-wide slot.
Dos::Dos(DriveTable drives, const std::string& startHostDir) : drives_(std::move(drives)) {
  std::string rest;
  char letter = drives_.DriveOfHostPath(detail::NormalHostPath(startHostDir), rest);
  if (letter == 0) {
    // The start directory lies on no drive: begin at the root of C:, or of
    // the lowest drive there is.
    letter = drives_.IsMapped('C') ? 'C' : 0;
    for (char l = 'A'; letter == 0 && l <= 'Z'; ++l) {
      if (drives_.IsMapped(l)) letter = l;
    }
    // With an empty table C: becomes current although it is unmapped, and HostOfDrive then answers
    // 15 for it.
    if (letter == 0) letter = 'C';
    rest.clear();
  }
  currentDrive_ = letter - 'A';
  for (char& c : rest) {
    if (c == '/') c = '\\';
  }
  currentDirs_[letter] = rest;
}

Handle Dos::AddHandle(host::File host, bool writable, const std::string& hostPath) {
  // DOS hands out the lowest free handle.
  Handle n = 5;
  for (const auto& [handle, file] : files_) {
    if (handle != n) break;
    ++n;
  }
  auto file = std::make_unique<OpenFile>();
  file->file = host;
  file->writable = writable;
  file->hostPath = hostPath;
  files_[n] = std::move(file);
  return n;
}

DosError Dos::HostFileOf(Handle h, host::File& file) const {
  auto it = files_.find(h);
  if (it == files_.end()) return detail::Done(kInvalidHandle);
  file = it->second->file;
  return kOk;
}

DosError Dos::HostOfDrive(int drive, std::string& hostDir) const {
  // Here 0 means the current drive and 1 means A:, whereas SelectDrive and currentDrive_ count A:
  // as 0.
  const int index = drive == 0 ? currentDrive_ : drive - 1;
  if (index < 0 || index > 25 || !drives_.IsMapped(static_cast<char>('A' + index))) {
    return detail::Done(kInvalidDrive);
  }
  hostDir = drives_.HostDir(static_cast<char>('A' + index));
  return kOk;
}

int Dos::CurrentDrive() const { return currentDrive_; }

DosError Dos::SelectDrive(int drive) {
  if (drive < 0 || drive > 25 || !drives_.IsMapped(static_cast<char>('A' + drive))) {
    return detail::Done(kInvalidDrive);
  }
  currentDrive_ = drive;
  return kOk;
}

DosError Dos::GetCurrentDir(int drive, std::string& dir) const {
  std::string host;
  // Called for its check of the drive; the host directory it returns is not used.
  if (DosError e = HostOfDrive(drive, host)) return e;
  const char letter = static_cast<char>('A' + (drive == 0 ? currentDrive_ : drive - 1));
  auto it = currentDirs_.find(letter);
  // A drive that no ChangeDir has touched has no entry and stands at its root.
  dir = it == currentDirs_.end() ? std::string() : it->second;
  return kOk;
}

DosError Dos::ChangeDir(std::string_view dosPath) {
  // Made absolute first so that its first character is the drive letter used below. The current
  // drive stays as it is, even when the path names another one.
  const std::string absolute = Absolute(dosPath);
  std::string host;
  if (DosError e = ToHost(absolute, host)) return e;
  if (!host::IsDirectory(host)) return detail::Done(kPathNotFound);
  // Kept in the host's spelling, as the lookup found it.
  const std::string& root = drives_.HostDir(absolute[0]);
  // A root of "/" already ends in the separator, so "/usr/lib" loses 1 character. With "/srv/velm"
  // the skip is 10, and "/srv/velm/LIB" leaves "LIB". The root itself is no longer than skip and
  // gives an empty string.
  const std::size_t skip = root.back() == '/' ? root.size() : root.size() + 1;
  std::string rest = host.size() > skip ? host.substr(skip) : "";
  for (char& c : rest) {
    if (c == '/') c = '\\';
  }
  currentDirs_[absolute[0]] = rest;
  return kOk;
}

std::int64_t Dos::FreeSpace(int drive) const {
  std::string host;
  // HostOfDrive has already recorded error 15 by the time -1 is returned.
  if (HostOfDrive(drive, host) != kOk) return -1;
  return host::FreeBytes(host);
}

// --- Environment and program ---------------------------------------------------

namespace {

// The base for relative entries in the environment: the current directory of the machine's current
// drive as a host path. It therefore follows ChangeDir and SelectDrive.
std::string StartDirOf(const Dos& dos) {
  std::string dir;
  const int drive = dos.CurrentDrive();
  const std::string& root = dos.Drives().HostDir(static_cast<char>('A' + drive));
  if (dos.GetCurrentDir(0, dir) != kOk) return root;
  for (char& c : dir) {
    if (c == '\\') c = '/';
  }
  return dir.empty() ? root : detail::JoinHost(root, dir);
}

}  // namespace

std::string Dos::GetEnv(std::string_view name) const {
  // getenv needs a terminating NUL, which a string_view does not promise, hence the temporary
  // string.
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr) return {};
  const std::string v = value;
  if (name == "PATH") {
    // Host entries outside every drive cannot be reached by DOS names.
    std::string out;
    std::size_t pos = 0;
    // The last entry ends at v.size(), which sets pos one past it and stops the loop. With ':' as
    // separator, "/a:/b" takes pos through 0, 3 and 6.
    while (pos <= v.size()) {
      std::size_t end = v.find(host::PathListSeparator(), pos);
      if (end == std::string::npos) end = v.size();
      const std::string entry = v.substr(pos, end - pos);
      pos = end + 1;
      if (entry.empty()) continue;
      const std::string dos = ToDos(detail::NormalHostPath(entry, StartDirOf(*this)));
      if (dos.empty()) continue;
      if (!out.empty()) out += ';';
      out += dos;
    }
    return out;
  }
  // A slash marks a host path; "C:\VELM" has none and is returned unchanged. A host path on no
  // drive gives "", the same answer as an unset variable.
  if (name == "VELM" && v.find('/') != std::string::npos) {
    return ToDos(detail::NormalHostPath(v, StartDirOf(*this)));
  }
  return v;
}

std::string Dos::UserPath(std::string_view path) const {
  std::string p(path);
  if (p.starts_with('~') && (p.size() == 1 || p[1] == '/')) {
    const char* home = std::getenv("HOME");
    if (home == nullptr || *home == '\0') return {};
    p = std::string(home) + p.substr(1);
  } else if (p.find('/') == std::string::npos) {
    return p;
  }
  return ToDos(detail::NormalHostPath(p, StartDirOf(*this)));
}

void Dos::SetProgramHostPath(const std::string& hostPath) { programHostPath_ = hostPath; }

std::string Dos::ProgramName() const {
  std::string name = ToDos(programHostPath_);
  for (char& c : name) c = detail::UpperAscii(c);
  return name;
}

// --- The process-wide machine ------------------------------------------------------

namespace {

// A local static is constructed on first use, so the slot is ready even for a call made during
// static initialization. The reference lets callers replace its content.
std::unique_ptr<Dos>& Installed() {
  static std::unique_ptr<Dos> dos;
  return dos;
}

bool Build(const char* argv0, std::string& error, std::unique_ptr<Dos>& out) {
  const std::string cwd = host::CurrentDirectory();
  DriveTable table = DriveTable::Default(cwd);
  if (const char* spec = std::getenv("VELM_DRIVES")) {
    // Returns before out is assigned, so the caller's pointer keeps what it held.
    if (!DriveTable::FromSpec(cwd, spec, table, error)) return false;
  }
  out = std::make_unique<Dos>(std::move(table), cwd);
  out->SetProgramHostPath(host::ProgramPath(argv0, cwd));
  return true;
}

}  // namespace

Dos& TheDos() {
  std::unique_ptr<Dos>& dos = Installed();
  if (!dos) {
    std::string error;
    if (!Build(nullptr, error, dos)) {
      std::fprintf(stderr, "%s\n", error.c_str());
      std::exit(1);
    }
  }
  return *dos;
}

std::unique_ptr<Dos> InstallDos(std::unique_ptr<Dos> dos) {
  // The old machine is moved out before the slot is overwritten; assigning first would destroy it.
  // References obtained earlier from TheDos still mean the old machine and last only as long as
  // the returned pointer keeps it alive.
  std::unique_ptr<Dos> previous = std::move(Installed());
  Installed() = std::move(dos);
  return previous;
}

bool StartDos(const char* argv0, std::string& error) {
  std::unique_ptr<Dos> dos;
  if (!Build(argv0, error, dos)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return false;
  }
  // The returned previous machine is dropped here, which destroys it if there was one.
  InstallDos(std::move(dos));
  return true;
}

}  // namespace velm::platform

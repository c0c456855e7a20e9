// The machine: drives and their current directories, free space, the
// environment, the program's own file, and the process-wide instance.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>

#include "platform/dos.h"
#include "platform/dos_internal.h"

namespace velm::platform {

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
    if (letter == 0) letter = 'C';
    rest.clear();
  }
  currentDrive_ = letter - 'A';
  for (char& c : rest) {
    if (c == '/') c = '\\';
  }
  currentDirs_[letter] = rest;
}

Dos::~Dos() {
  for (auto& [handle, file] : files_) ::close(file->fd);
}

DosError Dos::HostOfDrive(int drive, std::string& hostDir) const {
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
  if (DosError e = HostOfDrive(drive, host)) return e;
  const char letter = static_cast<char>('A' + (drive == 0 ? currentDrive_ : drive - 1));
  auto it = currentDirs_.find(letter);
  dir = it == currentDirs_.end() ? std::string() : it->second;
  return kOk;
}

DosError Dos::ChangeDir(std::string_view dosPath) {
  const std::string absolute = Absolute(dosPath);
  std::string host;
  if (DosError e = ToHost(absolute, host)) return e;
  struct stat st {};
  if (::stat(host.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return detail::Done(kPathNotFound);
  // Kept in the host's spelling, as the lookup found it.
  const std::string& root = drives_.HostDir(absolute[0]);
  std::string rest = host.size() > root.size() ? host.substr(root == "/" ? 1 : root.size() + 1) : "";
  for (char& c : rest) {
    if (c == '/') c = '\\';
  }
  currentDirs_[absolute[0]] = rest;
  return kOk;
}

std::int64_t Dos::FreeSpace(int drive) const {
  std::string host;
  if (HostOfDrive(drive, host) != kOk) return -1;
  struct statvfs vfs {};
  if (::statvfs(host.c_str(), &vfs) != 0) {
    detail::Done(DosErrorFromErrno(errno));
    return -1;
  }
  const unsigned long long bytes =
      static_cast<unsigned long long>(vfs.f_bavail) * static_cast<unsigned long long>(vfs.f_frsize);
  return bytes > static_cast<unsigned long long>(INT64_MAX) ? INT64_MAX : static_cast<std::int64_t>(bytes);
}

// --- Environment and program ---------------------------------------------------

namespace {

std::string StartDirOf(const Dos& dos) {
  std::string dir;
  const int drive = dos.CurrentDrive();
  const std::string& root = dos.Drives().HostDir(static_cast<char>('A' + drive));
  if (dos.GetCurrentDir(0, dir) != kOk) return "/";
  for (char& c : dir) {
    if (c == '\\') c = '/';
  }
  return dir.empty() ? root : detail::JoinHost(root, dir);
}

}  // namespace

std::string Dos::GetEnv(std::string_view name) const {
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr) return {};
  const std::string v = value;
  if (name == "PATH") {
    // Host entries outside every drive cannot be reached by DOS names.
    std::string out;
    std::size_t pos = 0;
    while (pos <= v.size()) {
      std::size_t end = v.find(':', pos);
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
  if (name == "VELM" && v.find('/') != std::string::npos) {
    return ToDos(detail::NormalHostPath(v, StartDirOf(*this)));
  }
  return v;
}

void Dos::SetProgramHostPath(const std::string& hostPath) { programHostPath_ = hostPath; }

std::string Dos::ProgramName() const {
  std::string name = ToDos(programHostPath_);
  for (char& c : name) c = detail::UpperAscii(c);
  return name;
}

DosError Dos::OpenProgramFile(Handle& h) {
  h = kNoHandle;
  if (programHostPath_.empty()) return detail::Done(kFileNotFound);
  const int fd = ::open(programHostPath_.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return detail::Done(detail::ErrorForPath(errno, programHostPath_));
  if (DosError e = AddHandle(fd, false, h)) return e;
  files_[h]->hostPath = programHostPath_;
  return kOk;
}

// --- The process-wide machine ------------------------------------------------------

namespace {

std::unique_ptr<Dos>& Installed() {
  static std::unique_ptr<Dos> dos;
  return dos;
}

std::string HostCurrentDir() {
  char buf[PATH_MAX];
  if (::getcwd(buf, sizeof buf) == nullptr) return "/";
  return buf;
}

// The program's own file: the kernel knows it even when argv[0] is a bare
// name found along PATH.
std::string ProgramHostPathOf(const char* argv0, const std::string& cwd) {
  char buf[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n > 0) return std::string(buf, static_cast<std::size_t>(n));
  if (argv0 == nullptr || *argv0 == '\0') return {};
  if (::realpath(argv0, buf) != nullptr) return buf;
  return detail::NormalHostPath(argv0, cwd);
}

bool Build(const char* argv0, std::string& error, std::unique_ptr<Dos>& out) {
  const std::string cwd = HostCurrentDir();
  DriveTable table = DriveTable::Default(cwd);
  if (const char* spec = std::getenv("VELM_DRIVES")) {
    if (!DriveTable::FromSpec(cwd, spec, table, error)) return false;
  }
  out = std::make_unique<Dos>(std::move(table), cwd);
  out->SetProgramHostPath(ProgramHostPathOf(argv0, cwd));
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
  InstallDos(std::move(dos));
  return true;
}

}  // namespace velm::platform

// The host services of the shared part, on POSIX. Where macOS differs it is
// noted; nothing here is built for it yet.
#include "platform/host.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "platform/dos_internal.h"

namespace velm::platform {

DriveTable DriveTable::Default(const std::string& startDir) {
  DriveTable t;
  t.Map('C', startDir);
  t.Map('Z', "/");
  return t;
}

// POSIX streams have no text mode.
void UseBinaryStandardStreams() {}

}  // namespace velm::platform

namespace velm::platform::host {

std::size_t RootLength(std::string_view path) { return !path.empty() && path[0] == '/' ? 1 : 0; }

const char* PathSeparators() { return "/"; }

char PathListSeparator() { return ':'; }

namespace {

// The name with the case of every ASCII letter turned, "" when it has none.
std::string CaseTurned(std::string_view name) {
  std::string out(name);
  bool any = false;
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') {
      c = static_cast<char>(c - 'a' + 'A');
      any = true;
    } else if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
      any = true;
    }
  }
  return any ? out : std::string();
}

}  // namespace

bool LookUpName(const std::string& dir, std::string_view name, std::string& found) {
  struct stat st {};
  if (::lstat(detail::JoinHost(dir, name).c_str(), &st) == 0) {
    // On a case-sensitive file system an entry found under its exact name is
    // stored under it. A case-insensitive one (vfat, or macOS by default)
    // also finds the name with every letter turned, as the same entry; only
    // the directory itself knows the stored spelling then.
    const std::string turned = CaseTurned(name);
    struct stat other {};
    if (turned.empty() || ::lstat(detail::JoinHost(dir, turned).c_str(), &other) != 0 ||
        other.st_ino != st.st_ino || other.st_dev != st.st_dev) {
      found = std::string(name);
      return true;
    }
  }
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return false;
  bool any = false, exact = false;
  while (const dirent* e = ::readdir(d)) {
    std::string_view n = e->d_name;
    if (n == "." || n == ".." || !detail::EqualFold(n, name)) continue;
    if (n == name) {
      exact = true;
      found = std::string(n);
      break;
    }
    if (!any || n < found) found = std::string(n);
    any = true;
  }
  ::closedir(d);
  return any || exact;
}

bool IsDirectory(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool CanonicalDirectory(const std::string& path, std::string& resolved) {
  char buf[PATH_MAX];
  if (::realpath(path.c_str(), buf) == nullptr || !IsDirectory(buf)) return false;
  resolved = buf;
  return true;
}

std::string CurrentDirectory() {
  char buf[PATH_MAX];
  if (::getcwd(buf, sizeof buf) == nullptr) return "/";
  return buf;
}

std::string ProgramPath(const char* argv0, const std::string& cwd) {
  char buf[PATH_MAX];
  // Linux; macOS: _NSGetExecutablePath, then realpath.
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n > 0) return std::string(buf, static_cast<std::size_t>(n));
  if (argv0 == nullptr || *argv0 == '\0') return {};
  if (::realpath(argv0, buf) != nullptr) return buf;
  return detail::NormalHostPath(argv0, cwd);
}

std::int64_t FreeBytes(const std::string& dir) {
  struct statvfs vfs {};
  if (::statvfs(dir.c_str(), &vfs) != 0) {
    detail::Done(DosErrorFromErrno(errno));
    return -1;
  }
  const unsigned long long bytes =
      static_cast<unsigned long long>(vfs.f_bavail) * static_cast<unsigned long long>(vfs.f_frsize);
  return bytes > static_cast<unsigned long long>(INT64_MAX) ? INT64_MAX : static_cast<std::int64_t>(bytes);
}

bool LocalTime(std::int64_t seconds, std::tm& local) {
  const time_t t = static_cast<time_t>(seconds);
  return ::localtime_r(&t, &local) != nullptr;
}

void WallClock(std::int64_t& seconds, long& nanoseconds) {
  timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  seconds = now.tv_sec;
  nanoseconds = now.tv_nsec;
}

void WriteStandardError(const char* data, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::write(STDERR_FILENO, data + done, size - done);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
}

void QuickExit(int code) { ::_exit(code); }

}  // namespace velm::platform::host

// What the fuzz targets share: a DOS machine on a temporary directory,
// made once per process, whose files are rewritten in place for each
// input (the same inode, so handles opened once stay good), and a check
// that stops the fuzzer with a message.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "archive/archive.h"
#include "platform/dos.h"

#define FUZZ_CHECK(cond)                                                              \
  do {                                                                                \
    if (!(cond)) {                                                                    \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
      std::abort();                                                                   \
    }                                                                                 \
  } while (0)

namespace velm::fuzz {

class FuzzDrive {
 public:
  static FuzzDrive& Get() {
    static FuzzDrive* drive = new FuzzDrive;  // lives until the process ends
    return *drive;
  }

  // C:\ on the host.
  const std::string& Root() const { return root_; }

  // Makes the file C:\name hold exactly these bytes.
  void Put(const std::string& name, const std::uint8_t* data, std::size_t size) {
    const int fd = HostFd(name);
    std::size_t done = 0;
    while (done < size) {
      const ssize_t n = ::pwrite(fd, data + done, size - done, static_cast<off_t>(done));
      FUZZ_CHECK(n > 0);
      done += static_cast<std::size_t>(n);
    }
    FUZZ_CHECK(::ftruncate(fd, static_cast<off_t>(size)) == 0);
  }

  // A DOS handle on C:\name, opened once for reading and writing.
  platform::Handle Handle(const std::string& name) {
    auto it = handles_.find(name);
    if (it != handles_.end()) return it->second;
    HostFd(name);
    platform::Handle h = platform::kNoHandle;
    FUZZ_CHECK(platform::TheDos().Open("C:\\" + name, h) == 0);
    handles_[name] = h;
    return h;
  }

 private:
  FuzzDrive() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && *tmp == '/' ? tmp : "/tmp") + "/velm-fuzz-XXXXXX";
    FUZZ_CHECK(::mkdtemp(pattern.data()) != nullptr);
    root_ = std::filesystem::canonical(pattern).string();
    platform::DriveTable table = platform::DriveTable::Default(root_);
    platform::InstallDos(std::make_unique<platform::Dos>(table, root_));
    std::atexit([] { std::filesystem::remove_all(Get().root_); });
  }

  int HostFd(const std::string& name) {
    auto it = fds_.find(name);
    if (it != fds_.end()) return it->second;
    const int fd = ::open((root_ + "/" + name).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    FUZZ_CHECK(fd >= 0);
    fds_[name] = fd;
    return fd;
  }

  std::string root_;
  std::map<std::string, int> fds_;
  std::map<std::string, platform::Handle> handles_;
};

// The lines of an input ("\n" apart; the last may be empty), at most max.
inline std::vector<std::string_view> Lines(std::string_view text, std::size_t max = SIZE_MAX) {
  std::vector<std::string_view> lines;
  for (std::size_t at = 0; lines.size() < max;) {
    const std::size_t end = text.find('\n', at);
    lines.push_back(text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at));
    if (end == std::string_view::npos) break;
    at = end + 1;
  }
  return lines;
}

// An archive object on a drive handle, its first header at first, without
// opening the file again; the handle stays the drive's and is not closed
// with the object.
class AdoptedArchive {
 public:
  AdoptedArchive(platform::Handle h, const std::string& dosName, std::int32_t first) : archive(platform::TheDos()) {
    archive.file = h;
    archive.name = dosName;
    archive.firstHeaderPos = archive.walkPos = first;
  }
  ~AdoptedArchive() { archive.file = platform::kNoHandle; }
  AdoptedArchive(const AdoptedArchive&) = delete;
  AdoptedArchive& operator=(const AdoptedArchive&) = delete;

  archive::Archive archive;
};

}  // namespace velm::fuzz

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

}  // namespace velm::fuzz

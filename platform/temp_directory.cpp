#include "platform/temp_directory.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <random>

namespace velm::platform {

namespace {

std::string RandomName() {
  static std::mt19937 gen{std::random_device{}()};
  static const char kDigits[] = "0123456789ABCDEF";
  std::string name = "VELM";
  for (int i = 0; i < 8; ++i) name += kDigits[gen() % 16];
  return name;
}

}  // namespace

DosError MakeTempDirectory(Dos& dos, std::string_view fallbackDir, std::string& dosPath) {
  const char* tmp = std::getenv("TMPDIR");
  std::string hostBase = (tmp != nullptr && *tmp == '/') ? tmp : "/tmp";
  while (hostBase.size() > 1 && hostBase.back() == '/') hostBase.pop_back();
  char resolved[4096];
  if (::realpath(hostBase.c_str(), resolved) != nullptr) hostBase = resolved;
  if (!dos.ToDos(hostBase).empty()) {
    for (int attempt = 0; attempt < 16; ++attempt) {
      const std::string host = hostBase + "/" + RandomName();
      if (::mkdir(host.c_str(), 0700) == 0) {
        dosPath = dos.ToDos(host) + "\\";
        return kOk;
      }
      // Only a name clash is worth another random name; other errors go straight to the fallback
      // directory.
      if (errno != EEXIST) break;
    }
  }
  std::string base(fallbackDir);
  if (!base.empty() && base.back() != '\\') base += '\\';
  DosError err = kGeneralFailure;
  for (int attempt = 0; attempt < 16; ++attempt) {
    const std::string path = base + RandomName();
    err = dos.MakeDir(path);
    if (err == kOk) {
      dosPath = path + "\\";
      return kOk;
    }
    if (err != kFileExists && err != kAccessDenied) break;
  }
  return err;
}

void RemoveTempDirectory(Dos& dos, const std::string& dosPath) {
  // With an empty path the pattern below would be a bare *.*, matching files outside any temporary
  // directory.
  if (dosPath.empty()) return;
  FindData fd;
  for (DosError e = dos.FindFirst(dosPath + "*.*", kAttrHidden | kAttrSystem | kAttrReadOnly, fd);
       e == kOk; e = dos.FindNext(fd)) {
    if ((fd.attributes & kAttrDirectory) == 0) dos.Delete(dosPath + fd.name);
  }
  std::string dir = dosPath;
  if (dir.size() > 3 && dir.back() == '\\') dir.pop_back();
  dos.RemoveDir(dir);
}

}  // namespace velm::platform

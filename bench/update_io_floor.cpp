// The bare I/O of an update that rewrites its topic archive durably once
// per added snippet, and nothing else: for each line of the plan (an
// archive's file name in the library directory) the archive is copied to a
// new file, the copy is flushed to the disk, renamed over the archive, and
// the directory is flushed. The archives keep their bytes, so the same
// library serves every run.
//
//   update_io_floor LIBRARY_DIR PLAN_FILE
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

int Fail(const std::string& what) {
  std::fprintf(stderr, "update_io_floor: %s: %s\n", what.c_str(), std::strerror(errno));
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: update_io_floor LIBRARY_DIR PLAN_FILE\n");
    return 2;
  }
  const std::string dir = argv[1];
  std::ifstream plan(argv[2]);
  if (!plan) return Fail(argv[2]);
  const int dirFd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd < 0) return Fail(dir);
  std::vector<char> block(32768);
  for (std::string name; std::getline(plan, name);) {
    if (name.empty()) continue;
    const std::string path = dir + "/" + name;
    const std::string copy = path + ".new";
    const int in = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return Fail(path);
    const int out = ::open(copy.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out < 0) return Fail(copy);
    for (;;) {
      const ssize_t got = ::read(in, block.data(), block.size());
      if (got < 0) return Fail(path);
      if (got == 0) break;
      for (ssize_t put = 0; put < got;) {
        const ssize_t n = ::write(out, block.data() + put, static_cast<std::size_t>(got - put));
        if (n < 0) return Fail(copy);
        put += n;
      }
    }
    ::close(in);
    if (::fsync(out) != 0) return Fail(copy);
    ::close(out);
    if (::rename(copy.c_str(), path.c_str()) != 0) return Fail(copy);
    if (::fsync(dirFd) != 0) return Fail(dir);
  }
  ::close(dirFd);
  return 0;
}

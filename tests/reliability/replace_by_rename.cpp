// A program that replaces the file "f" of its directory by a new copy in
// the usual way: write "f.new", rename it over "f". VELM_SYNCS names the
// fsyncs it makes: "file" (of "f.new" before the rename), "dir" (of the
// directory after it), both, or none. The power-loss states of its runs
// show what each of them keeps.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

int main() {
  const char* v = std::getenv("VELM_SYNCS");
  const std::string syncs = v != nullptr ? v : "";
  const int fd = ::open("f.new", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return 1;
  const char text[] = "new text";
  if (::write(fd, text, std::strlen(text)) != static_cast<ssize_t>(std::strlen(text))) return 2;
  if (syncs.find("file") != std::string::npos && ::fsync(fd) != 0) return 3;
  if (::close(fd) != 0) return 4;
  if (std::rename("f.new", "f") != 0) return 5;
  if (syncs.find("dir") != std::string::npos) {
    const int dir = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0 || ::fsync(dir) != 0) return 6;
    ::close(dir);
  }
  return 0;
}

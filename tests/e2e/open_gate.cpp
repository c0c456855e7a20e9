#include "tests/e2e/open_gate.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

namespace velm::e2e {

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

// A NUL-ended string of the stopped tracee, at most max bytes.
std::string PeekString(pid_t pid, unsigned long long address, std::size_t max = 4096) {
  std::string out;
  while (out.size() < max) {
    errno = 0;
    const long word = ::ptrace(PTRACE_PEEKDATA, pid, reinterpret_cast<void*>(address + out.size()), nullptr);
    if (errno != 0) break;
    char bytes[sizeof word];
    std::memcpy(bytes, &word, sizeof word);
    for (char c : bytes) {
      if (c == '\0') return out;
      out += c;
    }
  }
  return out;
}

bool EndsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

pid_t FindProgram(const std::string& exe, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  do {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
      const std::string name = entry.path().filename().string();
      if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
      std::error_code linkError;
      if (fs::read_symlink(entry.path() / "exe", linkError).string() == exe) return std::stoi(name);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  } while (Clock::now() < deadline);
  return -1;
}

int PendingInput(const std::string& tty) {
  const int fd = ::open(tty.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  int n = -1;
  if (::ioctl(fd, FIONREAD, &n) != 0) n = -1;
  ::close(fd);
  return n;
}

bool SignalPending(pid_t pid, int signal) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  const unsigned long long bit = 1ULL << (signal - 1);
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("SigPnd:", 0) != 0 && line.rfind("ShdPnd:", 0) != 0) continue;
    std::istringstream hex(line.substr(7));
    unsigned long long mask = 0;
    hex >> std::hex >> mask;
    if ((mask & bit) != 0) return true;
  }
  return false;
}

OpenGate::OpenGate(pid_t pid) : pid_(pid) {
  if (pid_ <= 0 || ::ptrace(PTRACE_SEIZE, pid_, nullptr, reinterpret_cast<void*>(PTRACE_O_TRACESYSGOOD)) != 0) return;
  attached_ = true;
}

OpenGate::~OpenGate() { Release(); }

bool OpenGate::HoldAtOpen(const std::string& name, std::chrono::milliseconds timeout) {
  if (!attached_) return false;
  const std::string tail = "/" + name;
  const auto deadline = Clock::now() + timeout;
  // A program blocked for good (waiting for a key nobody sends) would hold
  // the wait below for ever: past the deadline a signal it ignores stops it
  // for its tracer, which then gives up.
  std::mutex mutex;
  std::condition_variable done;
  bool finished = false;
  std::thread watchdog([&] {
    std::unique_lock lock(mutex);
    if (done.wait_until(lock, deadline, [&] { return finished; })) return;
    while (!done.wait_for(lock, std::chrono::milliseconds(100), [&] { return finished; })) ::kill(pid_, SIGURG);
  });
  const auto stop = [&](bool held) {
    {
      std::lock_guard lock(mutex);
      finished = true;
    }
    done.notify_all();
    watchdog.join();
    return held;
  };
  // Stopped first, wherever it is, then from one system call to the next.
  if (::ptrace(PTRACE_INTERRUPT, pid_, nullptr, nullptr) != 0) return stop(false);
  for (;;) {
    int status = 0;
    if (::waitpid(pid_, &status, __WALL) < 0 || WIFEXITED(status) || WIFSIGNALED(status)) {
      attached_ = false;
      return stop(false);
    }
    int pass = 0;  // a signal the stop was for, handed on
    if (WIFSTOPPED(status) && WSTOPSIG(status) == (SIGTRAP | 0x80)) {
      __ptrace_syscall_info info{};
      if (::ptrace(PTRACE_GET_SYSCALL_INFO, pid_, reinterpret_cast<void*>(sizeof info), &info) > 0 &&
          info.op == PTRACE_SYSCALL_INFO_ENTRY && info.entry.nr == SYS_openat &&
          EndsWith(PeekString(pid_, info.entry.args[1]), tail)) {
        return stop(true);
      }
    } else if (WIFSTOPPED(status) && (status >> 16) == 0 && WSTOPSIG(status) != SIGTRAP) {
      // A signal on its way to the program (a group stop, or the stop the
      // interrupt made, has an event in the high bits and is not handed on).
      pass = WSTOPSIG(status);
    }
    if (Clock::now() >= deadline) return stop(false);
    if (::ptrace(PTRACE_SYSCALL, pid_, nullptr, reinterpret_cast<void*>(static_cast<long>(pass))) != 0) {
      attached_ = false;
      return stop(false);
    }
  }
}

void OpenGate::Release() {
  if (!attached_) return;
  attached_ = false;
  if (::ptrace(PTRACE_DETACH, pid_, nullptr, nullptr) == 0) return;
  // Not in a stop (running between two calls): stopped first, then let go.
  if (::ptrace(PTRACE_INTERRUPT, pid_, nullptr, nullptr) != 0) return;
  int status = 0;
  ::waitpid(pid_, &status, __WALL);
  ::ptrace(PTRACE_DETACH, pid_, nullptr, nullptr);
}

}  // namespace velm::e2e

// Holds a running program at a known point of its work, so that an
// end-to-end test can act there (send a key, a break) without racing the
// program: the test attaches to the program's main thread with ptrace,
// lets it run until it enters an open of a file of a given name, keeps it
// there while it acts, and lets it go on. Only the main thread is held;
// the program's other threads (its screen among them) go on meanwhile.
// Linux only.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>

namespace velm::e2e {

// The process running the executable at exe (an absolute path), once it
// runs; -1 after the time-out.
pid_t FindProgram(const std::string& exe, std::chrono::milliseconds timeout = std::chrono::seconds(60));

// Bytes typed at the terminal and not read yet; -1 when it cannot be asked.
int PendingInput(const std::string& tty);
// Whether the signal waits to be taken by the process.
bool SignalPending(pid_t pid, int signal);

class OpenGate {
 public:
  // Attaches to the main thread of pid; attached() tells whether it could.
  explicit OpenGate(pid_t pid);
  // Lets the program go on, if it is held.
  ~OpenGate();
  OpenGate(const OpenGate&) = delete;
  OpenGate& operator=(const OpenGate&) = delete;

  bool attached() const { return attached_; }
  pid_t pid() const { return pid_; }
  // Runs the main thread until it enters an open of a path ending in
  // "/" + name, and keeps it there; false when the program ends first, or
  // after the time-out.
  bool HoldAtOpen(const std::string& name, std::chrono::milliseconds timeout = std::chrono::seconds(60));
  // Lets the program go on from where it is held.
  void Release();

 private:
  pid_t pid_;
  bool attached_ = false;
};

}  // namespace velm::e2e

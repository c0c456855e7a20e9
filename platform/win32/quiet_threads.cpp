#include "platform/quiet_threads.h"

#include <windows.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <thread>

namespace velm::platform {

// Windows delivers no asynchronous signals to threads: Ctrl-C comes through
// the console's control handler on a thread of its own, and faults through
// the vectored handler on the thread that made them.
void StartQuietThreads(const std::function<void()>& start) { start(); }

unsigned UsableCores() {
  DWORD_PTR process = 0, system = 0;
  if (::GetProcessAffinityMask(::GetCurrentProcess(), &process, &system) && process != 0) {
    return static_cast<unsigned>(std::popcount(static_cast<std::uint64_t>(process)));
  }
  return std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace velm::platform

/*
 * Starts threads with every blockable signal blocked, since new threads inherit the mask their
 * creator holds during start(), and counts the cores this process may use, at least one.
 */
#include "platform/quiet_threads.h"

#include <sched.h>
#include <signal.h>

#include <algorithm>
#include <thread>

namespace velm::platform {

void StartQuietThreads(const std::function<void()>& start) {
  sigset_t all, before;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &before);
  start();
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

unsigned UsableCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) {
    return static_cast<unsigned>(CPU_COUNT(&set));
  }
  return std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace velm::platform

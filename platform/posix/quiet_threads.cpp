/*
 * Runs the callback with signals blocked, because threads it creates inherit the calling thread's
 * signal mask.
 */
#include "platform/quiet_threads.h"

#include <signal.h>

namespace velm::platform {

void StartQuietThreads(const std::function<void()>& start) {
  sigset_t all, before;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &before);
  start();
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

}  // namespace velm::platform

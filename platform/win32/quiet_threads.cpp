#include "platform/quiet_threads.h"

namespace velm::platform {

// Windows delivers no asynchronous signals to threads: Ctrl-C comes through
// the console's control handler on a thread of its own, and faults through
// the vectored handler on the thread that made them.
void StartQuietThreads(const std::function<void()>& start) { start(); }

}  // namespace velm::platform

// Helper threads that must never take a signal meant for the program's
// own thread (the frame thread, the merge's packing workers).
#pragma once

#include <functional>

namespace velm::platform {

// Runs start, which creates threads, with every signal blocked in the
// calling thread, then gives the caller its mask back: the new threads keep
// the full mask, so a signal sent to the process reaches the program's
// thread, whose handlers expect it. Where the host has no such signals
// (Windows: the console's control handler has a thread of its own), it
// just runs start.
void StartQuietThreads(const std::function<void()>& start);

// The processors this process may run on: fewer than the machine has when
// it is confined to some (taskset, a container's CPU set), at least 1.
unsigned UsableCores();

}  // namespace velm::platform

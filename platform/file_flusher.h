// The thread that flushes files to the disk in the background for
// Dos::StartCommit. It runs one flush after another in the order given; a
// flush is a host call on a host file and nothing else, so the thread never
// touches a Dos object. Not for use outside platform/.
#pragma once

#include <functional>
#include <memory>

#include "platform/dos.h"

namespace velm::platform::detail {

struct FlushJob;
using FlushRef = std::shared_ptr<FlushJob>;

// Queues the flush; the thread is started at the first one, with every
// signal blocked.
FlushRef StartFlush(std::function<DosError()> flush);
// Returns once the flush has run, with what it gave.
DosError WaitForFlush(const FlushRef& job);

}  // namespace velm::platform::detail

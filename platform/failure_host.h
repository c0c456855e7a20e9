// Between the failure trap's shared part (failure_trap.cpp) and its host
// side; not for use outside platform/.
#pragma once

#include <cstdint>

#include "platform/failure_signals.h"

namespace velm::platform::detail {

// Hands a failure to the hook. Returns only when execution goes on.
bool DispatchFailure(HostFailure& failure);
// The terminate handler: an exception nothing caught.
[[noreturn]] void OnUncaughtException();

// Host side: catches the failing instructions; false when the host refuses.
bool InstallHostTrap();
void RemoveHostTrap();
// The load address of the program image.
std::uintptr_t ImageBase();

}  // namespace velm::platform::detail

// The one place that installs signal handlers. Each signal the program
// handles gets one dispatcher, run on one alternate stack (so that a stack
// overflow can still be handled), which offers the signal to the handlers
// registered for it in their turn order, whatever order they were
// registered in. A handler that does not take the signal passes it on; when
// none takes it, it goes to the action that was in place before the owner
// took the signal (another handler, ignoring, or the default action). When
// the last handler of a signal is released, that action is put back, and
// with the last signal the alternate stack that was there before.
#pragma once

#include <signal.h>

#include <cstdint>

namespace velm::platform {

// True: the signal is dealt with; false: offer it to the next in turn.
using SignalHandler = bool (*)(int sig, siginfo_t* info, void* context);

// The failure trap decides a fault before the terminal is put back for it.
enum class SignalTurn : std::uint8_t { FailureTrap, Terminal };

// Registers handler for sig in its turn; extraFlags adds to SA_SIGINFO |
// SA_ONSTACK (SA_RESTART, SA_NODEFER). Registering a handler again updates
// its turn and flags. False when the host refuses (no alternate stack, a
// signal that cannot be caught); nothing changes then.
bool TakeSignal(int sig, SignalHandler handler, SignalTurn turn, int extraFlags);
// Removes handler from sig; the last one out puts back what was there.
void ReleaseSignal(int sig, SignalHandler handler);
// The action sig had before the owner took it: the current one while the
// owner does not hold it.
struct sigaction ActionBeforeOwner(int sig);
// Hands sig to the action in place before the owner took it, as if the
// owner were not there (its handler called, or nothing for an ignored one,
// or the default action as RaiseWithDefaultAction takes it).
void PassToPrevious(int sig, siginfo_t* info, void* context);
// Takes the default action of sig now, from inside its handler: the
// process ends or stops; after a stop it returns, the dispatcher back in
// place. Async-signal-safe.
void RaiseWithDefaultAction(int sig);

// Releases every signal, putting back what was there (for tests).
void ResetSignalOwnerForTesting();

}  // namespace velm::platform

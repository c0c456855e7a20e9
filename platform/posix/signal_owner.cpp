/*
 * Shares each signal among several handlers through a table indexed by signal number. TakeSignal
 * and ReleaseSignal edit an entry and bring the installed action in line with it; when the signal
 * arrives, Dispatch walks that entry and falls back to PassToPrevious. The count of held signals
 * decides when the alternate stack, common to all entries, is set up or given back.
 */
#include "platform/posix/signal_owner.h"

#include <cerrno>
#include <cstddef>

namespace velm::platform {

namespace {

// Slot 0 stays unused, so a signal number is its own index.
constexpr int kSignalSlots = 65;  // signal numbers 1..64
constexpr std::size_t kHandlersPerSignal = 4;

struct Registered {
  SignalHandler handler = nullptr;
  SignalTurn turn = SignalTurn::FailureTrap;
  int flags = 0;
};

struct OwnedSignal {
  Registered handlers[kHandlersPerSignal];
  std::size_t count = 0;  // kept in turn order
  // Meaningful only while count is above zero; the first registration fills it.
  struct sigaction previous {};
};

struct SignalOwnerState {
  OwnedSignal signals[kSignalSlots];
  int held = 0;  // signals with at least one handler
  stack_t previousStack{};
  // The handlers run here; the failure dialog runs on it too, hence the size.
  alignas(64) char alternateStack[1 << 20];
};

// Never destroyed, like the rest of the state the handlers touch.
SignalOwnerState gSignalOwner;

bool ValidSignal(int sig) { return sig > 0 && sig < kSignalSlots; }

void Dispatch(int sig, siginfo_t* info, void* context) {
  // The signal may interrupt code between a failed call and its reading of errno, so handlers must
  // not leave their own value behind.
  const int saved = errno;
  const OwnedSignal& owned = gSignalOwner.signals[sig];
  bool taken = false;
  for (std::size_t i = 0; i < owned.count && !taken; ++i) {
    taken = owned.handlers[i].handler(sig, info, context);
  }
  if (!taken) PassToPrevious(sig, info, context);
  errno = saved;
}

// The dispatcher's action for a signal: the flags of all its handlers.
struct sigaction DispatcherAction(const OwnedSignal& owned) {
  struct sigaction action {};
  action.sa_sigaction = Dispatch;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  // Flags belong to the signal, not to one handler: SA_NODEFER asked for by one applies while any
  // of them runs.
  for (std::size_t i = 0; i < owned.count; ++i) action.sa_flags |= owned.handlers[i].flags;
  sigemptyset(&action.sa_mask);
  return action;
}

bool UseAlternateStack() {
  stack_t ours{};
  ours.ss_sp = gSignalOwner.alternateStack;
  ours.ss_size = sizeof gSignalOwner.alternateStack;
  return ::sigaltstack(&ours, &gSignalOwner.previousStack) == 0;
}

void PutBackAlternateStack() {
  stack_t previous = gSignalOwner.previousStack;
  // A null base means no alternate stack was set before, which is restored by disabling ours.
  if (previous.ss_sp == nullptr) previous.ss_flags = SS_DISABLE;
  ::sigaltstack(&previous, nullptr);
}

// The table is changed with the signal blocked, so that its dispatcher
// never sees it half changed.
struct BlockSignal {
  explicit BlockSignal(int sig) {
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, sig);
    ::pthread_sigmask(SIG_BLOCK, &one, &before);
  }
  ~BlockSignal() { ::pthread_sigmask(SIG_SETMASK, &before, nullptr); }
  sigset_t before;
};

}  // namespace

bool TakeSignal(int sig, SignalHandler handler, SignalTurn turn, int extraFlags) {
  if (!ValidSignal(sig) || handler == nullptr) return false;
  BlockSignal block(sig);
  OwnedSignal& owned = gSignalOwner.signals[sig];
  // Edits go to a copy, so a refusal further down leaves the live entry as it was.
  OwnedSignal changed = owned;
  std::size_t at = changed.count;
  for (std::size_t i = 0; i < changed.count; ++i) {
    if (changed.handlers[i].handler == handler) at = i;
  }
  // A full entry refuses only newcomers; a handler already in it frees its own place first.
  if (at == changed.count && changed.count == kHandlersPerSignal) return false;
  // Out of its old place, into its turn's: after the handlers of its turn and
  // those before it.
  if (at < changed.count) {
    for (std::size_t i = at; i + 1 < changed.count; ++i) changed.handlers[i] = changed.handlers[i + 1];
    --changed.count;
  }
  // Example: with A (FailureTrap) and B (Terminal) present, adding C (FailureTrap) passes A, stops
  // at B with place 1, and gives A, C, B.
  std::size_t place = 0;
  while (place < changed.count && changed.handlers[place].turn <= turn) ++place;
  for (std::size_t i = changed.count; i > place; --i) changed.handlers[i] = changed.handlers[i - 1];
  changed.handlers[place] = Registered{handler, turn, extraFlags};
  ++changed.count;

  const bool first = owned.count == 0;
  if (first && gSignalOwner.held == 0 && !UseAlternateStack()) return false;
  const struct sigaction action = DispatcherAction(changed);
  // The old action is fetched only for the first handler. Later the installed action is Dispatch
  // itself, and saving that would make PassToPrevious call back into it endlessly.
  if (::sigaction(sig, &action, first ? &changed.previous : nullptr) != 0) {
    if (first && gSignalOwner.held == 0) PutBackAlternateStack();
    return false;
  }
  owned = changed;
  if (first) ++gSignalOwner.held;
  return true;
}

void ReleaseSignal(int sig, SignalHandler handler) {
  if (!ValidSignal(sig)) return;
  BlockSignal block(sig);
  OwnedSignal& owned = gSignalOwner.signals[sig];
  std::size_t at = owned.count;
  for (std::size_t i = 0; i < owned.count; ++i) {
    if (owned.handlers[i].handler == handler) at = i;
  }
  if (at == owned.count) return;
  // Shifting down, rather than swapping in the last handler, preserves turn order.
  for (std::size_t i = at; i + 1 < owned.count; ++i) owned.handlers[i] = owned.handlers[i + 1];
  --owned.count;
  if (owned.count > 0) {
    const struct sigaction action = DispatcherAction(owned);
    ::sigaction(sig, &action, nullptr);
    return;
  }
  ::sigaction(sig, &owned.previous, nullptr);
  owned.previous = {};
  if (--gSignalOwner.held == 0) PutBackAlternateStack();
}

struct sigaction ActionBeforeOwner(int sig) {
  struct sigaction action {};
  if (!ValidSignal(sig)) return action;
  // While the signal is held, asking the system would return the dispatcher's action, so the saved
  // one answers.
  if (gSignalOwner.signals[sig].count > 0) return gSignalOwner.signals[sig].previous;
  ::sigaction(sig, nullptr, &action);
  return action;
}

void PassToPrevious(int sig, siginfo_t* info, void* context) {
  if (!ValidSignal(sig)) return;
  struct sigaction previous {};
  previous.sa_handler = SIG_DFL;  // a signal the owner does not hold
  if (gSignalOwner.signals[sig].count > 0) previous = gSignalOwner.signals[sig].previous;
  // The two handler members may share storage; SA_SIGINFO tells which one is valid.
  if (previous.sa_flags & SA_SIGINFO) {
    if (previous.sa_sigaction != nullptr) previous.sa_sigaction(sig, info, context);
    return;
  }
  if (previous.sa_handler == SIG_IGN) return;
  if (previous.sa_handler == SIG_DFL) {
    RaiseWithDefaultAction(sig);
    return;
  }
  previous.sa_handler(sig);
}

void RaiseWithDefaultAction(int sig) {
  struct sigaction byDefault {}, ours {};
  byDefault.sa_handler = SIG_DFL;
  sigemptyset(&byDefault.sa_mask);
  ::sigaction(sig, &byDefault, &ours);
  // A signal is normally blocked while its handler runs, so without unblocking, raise would only
  // leave it pending until after the dispatcher is back.
  sigset_t one, before;
  sigemptyset(&one);
  sigaddset(&one, sig);
  ::pthread_sigmask(SIG_UNBLOCK, &one, &before);
  ::raise(sig);
  // Still here: the default action was to stop (or to ignore).
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
  ::sigaction(sig, &ours, nullptr);
}

void ResetSignalOwnerForTesting() {
  for (int sig = 1; sig < kSignalSlots; ++sig) {
    while (gSignalOwner.signals[sig].count > 0) {
      // Each release moves the remaining handlers down, so index 0 is the next one until the entry
      // is empty.
      ReleaseSignal(sig, gSignalOwner.signals[sig].handlers[0].handler);
    }
  }
}

}  // namespace velm::platform

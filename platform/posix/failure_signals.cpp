// The failure trap on POSIX: the signals of a failing instruction.
#include "platform/failure_signals.h"

#include <pthread.h>
#include <signal.h>
#include <ucontext.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>

#include "platform/failure_host.h"
#include "platform/posix/signal_owner.h"

// Set by the GNU linkers (and lld) at the first byte of the program image;
// in a position-independent executable it moves with the image.
extern "C" char __executable_start;

namespace velm::platform {

namespace {

constexpr int kFailureSignals[] = {SIGFPE, SIGSEGV, SIGBUS};
constexpr std::size_t kSignalCount = sizeof(kFailureSignals) / sizeof(kFailureSignals[0]);

std::uintptr_t ProgramCounter(const ucontext_t* uc) {
// Linux; macOS: uc->uc_mcontext->__ss.__rip (__pc on arm64), and __rsp/__sp
// for the stack pointer below.
#if defined(__x86_64__)
  return static_cast<std::uintptr_t>(uc->uc_mcontext.gregs[REG_RIP]);
#elif defined(__aarch64__)
  return static_cast<std::uintptr_t>(uc->uc_mcontext.pc);
#else
  (void)uc;
  return 0;
#endif
}

std::uintptr_t StackPointer(const ucontext_t* uc) {
#if defined(__x86_64__)
  return static_cast<std::uintptr_t>(uc->uc_mcontext.gregs[REG_RSP]);
#elif defined(__aarch64__)
  return static_cast<std::uintptr_t>(uc->uc_mcontext.sp);
#else
  (void)uc;
  return 0;
#endif
}

bool CanMoveProgramCounter() {
#if defined(__x86_64__)
  return true;
#else
  return false;  // the only division that faults is the x86 one
#endif
}

void MoveProgramCounter(ucontext_t* uc, std::uint32_t by) {
#if defined(__x86_64__)
  uc->uc_mcontext.gregs[REG_RIP] += by;
#else
  (void)uc;
  (void)by;
#endif
}

// The main stack as the host describes it, for telling a stack overflow
// from an invalid pointer.
std::uintptr_t gStackLow = 0;
std::uintptr_t gStackHigh = 0;

void RememberStackBounds() {
  pthread_attr_t attr;
  // Linux; macOS: pthread_get_stackaddr_np and pthread_get_stacksize_np.
  if (pthread_getattr_np(pthread_self(), &attr) != 0) return;
  void* addr = nullptr;
  std::size_t size = 0;
  if (pthread_attr_getstack(&attr, &addr, &size) == 0) {
    gStackLow = reinterpret_cast<std::uintptr_t>(addr);
    gStackHigh = gStackLow + size;
  }
  pthread_attr_destroy(&attr);
}

std::uint16_t FloatFailureCode(int siCode) {
  switch (siCode) {
    case FPE_FLTOVF: return kFloatOverflow;
    case FPE_FLTUND: return kFloatUnderflow;
    default: return kInvalidFloatOperation;  // invalid, divide, inexact, subscript
  }
}

bool IsFloatSignalCode(int siCode) {
  switch (siCode) {
    case FPE_FLTDIV: case FPE_FLTOVF: case FPE_FLTUND: case FPE_FLTRES: case FPE_FLTINV:
    case FPE_FLTSUB:
      return true;
    default:
      return false;
  }
}

// Takes every failure signal: it returns only where execution goes on.
bool OnFailureSignal(int sig, siginfo_t* info, void* context) {
  auto* uc = static_cast<ucontext_t*>(context);
  const std::uintptr_t pc = ProgramCounter(uc);
  HostFailure failure;
  failure.address = ImageOffset(reinterpret_cast<const void*>(pc));
  if (sig == SIGFPE) {
    if (IsFloatSignalCode(info->si_code)) {
      failure.code = FloatFailureCode(info->si_code);
      failure.coprocessor = true;
    } else {
      failure.code = kDivisionByZero;
    }
    if (pc != 0 && info->si_code > 0) {  // raised by an instruction, not sent by kill
      const FaultInstructionInfo insn =
          ClassifyFaultInstruction(reinterpret_cast<const std::uint8_t*>(pc), 15);
      failure.instruction = insn.kind;
      failure.instructionLength = insn.length;
      failure.canResume = insn.kind == FaultInstruction::IntegerDivide && !failure.coprocessor &&
                          CanMoveProgramCounter();
    }
  } else {
    failure.code = LooksLikeStackOverflow(reinterpret_cast<std::uintptr_t>(info->si_addr), StackPointer(uc),
                                          gStackLow, gStackHigh)
                       ? kStackOverflow
                       : kInvalidPointer;
  }
  const std::uint32_t before = failure.address;
  if (detail::DispatchFailure(failure)) MoveProgramCounter(uc, failure.address - before);
  return true;
}

}  // namespace

namespace detail {

bool InstallHostTrap() {
  RememberStackBounds();
  // NODEFER: a fault inside the handler (the dialog failing) must reach it
  // again instead of killing the process with the terminal left raw.
  for (std::size_t i = 0; i < kSignalCount; ++i) {
    if (!TakeSignal(kFailureSignals[i], OnFailureSignal, SignalTurn::FailureTrap, SA_NODEFER)) {
      for (std::size_t j = 0; j < i; ++j) ReleaseSignal(kFailureSignals[j], OnFailureSignal);
      return false;
    }
  }
  return true;
}

void RemoveHostTrap() {
  for (int sig : kFailureSignals) ReleaseSignal(sig, OnFailureSignal);
}

std::uintptr_t ImageBase() { return reinterpret_cast<std::uintptr_t>(&__executable_start); }

}  // namespace detail

}  // namespace velm::platform

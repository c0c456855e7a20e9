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

#include "platform/runtime.h"
#include "platform/screen_kit.h"
#include "platform/posix/signal_owner.h"

// Set by the GNU linkers (and lld) at the first byte of the program image;
// in a position-independent executable it moves with the image.
extern "C" char __executable_start;

namespace velm::platform {

namespace {

constexpr int kFailureSignals[] = {SIGFPE, SIGSEGV, SIGBUS};
constexpr std::size_t kSignalCount = sizeof(kFailureSignals) / sizeof(kFailureSignals[0]);

struct FailureSignalState {
  std::terminate_handler previousTerminate = nullptr;
  bool installed = false;
  FailureHook hook = nullptr;
  // 0 normally, 1 while the hook decides a failure, 2 once the program is
  // ending. A failure that arrives while one is decided (the dialog itself
  // failing) ends the standard way; one that arrives while ending stops at once.
  volatile std::sig_atomic_t depth = 0;
  // The main stack as the host describes it, for telling a stack overflow
  // from an invalid pointer.
  std::uintptr_t stackLow = 0;
  std::uintptr_t stackHigh = 0;
};
FailureSignalState gFailureSignals;

bool IsLegacyPrefix(std::uint8_t b) {
  switch (b) {
    case 0x26: case 0x2E: case 0x36: case 0x3E: case 0x64: case 0x65:
    case 0x66: case 0x67: case 0xF0: case 0xF2: case 0xF3:
      return true;
    default:
      return false;
  }
}

void FormatRuntimeErrorLine(std::uint16_t code, std::uint32_t address, char* out,
                            std::size_t size) {
  std::snprintf(out, size, "Runtime error %u at %04X:%04X.", static_cast<unsigned>(code),
                static_cast<unsigned>(address >> 16), static_cast<unsigned>(address & 0xFFFFu));
}

std::uintptr_t ProgramCounter(const ucontext_t* uc) {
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

void RememberStackBounds() {
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) != 0) return;
  void* addr = nullptr;
  std::size_t size = 0;
  if (pthread_attr_getstack(&attr, &addr, &size) == 0) {
    gFailureSignals.stackLow = reinterpret_cast<std::uintptr_t>(addr);
    gFailureSignals.stackHigh = gFailureSignals.stackLow + size;
  }
  pthread_attr_destroy(&attr);
}

// A fault close below the stack pointer, or in the guard area under the main
// stack, is the stack running out; anything else is an invalid pointer.
bool IsStackOverflow(std::uintptr_t fault, std::uintptr_t sp) {
  constexpr std::uintptr_t kNearStackPointer = 64 * 1024;
  constexpr std::uintptr_t kGuardReach = 1024 * 1024;
  if (fault == 0) return false;
  if (sp != 0 && fault < sp + kNearStackPointer && fault + kNearStackPointer >= sp) return true;
  const std::uintptr_t low = gFailureSignals.stackLow;
  return low != 0 && fault < gFailureSignals.stackHigh && fault + kGuardReach >= low;
}

// Hands a failure to the hook. Returns only when execution goes on.
bool Dispatch(HostFailure& failure) {
  if (gFailureSignals.depth != 0) StandardTermination(failure.code, failure.address);
  gFailureSignals.depth = 1;
  const bool goOn = gFailureSignals.hook != nullptr && gFailureSignals.hook(failure);
  gFailureSignals.depth = 0;
  // A fault that cannot be stepped over would only fault again.
  if (goOn && failure.canResume) return true;
  StandardTermination(failure.code, failure.address);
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
    failure.code = IsStackOverflow(reinterpret_cast<std::uintptr_t>(info->si_addr), StackPointer(uc))
                       ? kStackOverflow
                       : kInvalidPointer;
  }
  const std::uint32_t before = failure.address;
  if (Dispatch(failure)) MoveProgramCounter(uc, failure.address - before);
  return true;
}

[[noreturn]] void OnTerminate() {
  HostFailure failure;
  failure.code = kInvalidPointer;
  failure.address = ImageOffset(__builtin_return_address(0));
  if (std::exception_ptr pending = std::current_exception()) {
    try {
      std::rethrow_exception(pending);
    } catch (const IoFailure& e) {
      failure.code = e.ioCode();
      failure.ioCode = e.ioCode();
      failure.address = e.address();
    } catch (const RangeFailure& e) {
      failure.code = kRangeCheckError;
      failure.address = e.address();
    } catch (const std::bad_alloc&) {
      failure.code = kHeapOverflow;
    } catch (const std::out_of_range&) {
      failure.code = kRangeCheckError;
    } catch (...) {
      // Any other escaped exception is an operation on an object that went
      // wrong: an invalid pointer operation.
    }
  }
  Dispatch(failure);  // an exception's stack is gone: it never resumes
  StandardTermination(failure.code, failure.address);
}

}  // namespace

FaultInstructionInfo ClassifyFaultInstruction(const std::uint8_t* code, std::size_t available) {
  FaultInstructionInfo info;
  std::size_t i = 0;
  while (i < available && i < 14 && IsLegacyPrefix(code[i])) ++i;
  if (i < available && (code[i] & 0xF0) == 0x40) ++i;  // REX
  if (i >= available) return info;
  const std::uint8_t opcode = code[i++];
  if (opcode == 0x9B || (opcode >= 0xD8 && opcode <= 0xDF)) {
    info.kind = FaultInstruction::Coprocessor;
    return info;
  }
  if (opcode != 0xF6 && opcode != 0xF7) return info;
  if (i >= available) return info;
  const std::uint8_t modrm = code[i++];
  const int mod = modrm >> 6;
  const int reg = (modrm >> 3) & 7;
  const int rm = modrm & 7;
  // /0 and /1 are TEST with an immediate, which never fails.
  if (reg < 2) return info;
  std::size_t displacement = 0;
  if (mod != 3) {
    if (rm == 4) {
      if (i >= available) return info;
      const std::uint8_t sib = code[i++];
      if (mod == 0 && (sib & 7) == 5) displacement = 4;
    } else if (mod == 0 && rm == 5) {
      displacement = 4;  // relative to the instruction pointer
    }
    if (mod == 1) displacement = 1;
    if (mod == 2) displacement = 4;
  }
  if (i + displacement > available) return info;
  info.kind = FaultInstruction::IntegerDivide;
  info.length = static_cast<std::uint8_t>(i + displacement);
  return info;
}

bool InstallFailureSignals(FailureHook hook) {
  if (gFailureSignals.installed) {
    gFailureSignals.hook = hook;
    return true;
  }
  RememberStackBounds();
  // NODEFER: a fault inside the handler (the dialog failing) must reach it
  // again instead of killing the process with the terminal left raw.
  for (std::size_t i = 0; i < kSignalCount; ++i) {
    if (!TakeSignal(kFailureSignals[i], OnFailureSignal, SignalTurn::FailureTrap, SA_NODEFER)) {
      for (std::size_t j = 0; j < i; ++j) ReleaseSignal(kFailureSignals[j], OnFailureSignal);
      return false;
    }
  }
  gFailureSignals.previousTerminate = std::set_terminate(OnTerminate);
  gFailureSignals.hook = hook;
  gFailureSignals.installed = true;
  return true;
}

void RemoveFailureSignals() {
  if (!gFailureSignals.installed) return;
  for (int sig : kFailureSignals) ReleaseSignal(sig, OnFailureSignal);
  std::set_terminate(gFailureSignals.previousTerminate);
  gFailureSignals.hook = nullptr;
  gFailureSignals.installed = false;
}

bool FailureSignalsInstalled() { return gFailureSignals.installed; }

void SetFailureHook(FailureHook hook) { gFailureSignals.hook = hook; }

[[gnu::noinline]] void RaiseRunTimeFailure(std::uint16_t code) {
  HostFailure failure;
  failure.code = code;
  failure.address = ImageOffset(__builtin_return_address(0));
  failure.canResume = true;
  Dispatch(failure);
}

[[gnu::noinline]] void RaiseIoFailure(std::uint16_t ioCode) {
  HostFailure failure;
  failure.code = ioCode;
  failure.ioCode = ioCode;
  failure.address = ImageOffset(__builtin_return_address(0));
  failure.canResume = true;
  Dispatch(failure);
}

RangeFailure::RangeFailure(const std::string& what)
    : std::out_of_range(what), address_(ImageOffset(__builtin_return_address(0))) {}

IoFailure::IoFailure(std::uint16_t ioCode)
    : std::runtime_error("input/output error " + std::to_string(ioCode)),
      ioCode_(ioCode),
      address_(ImageOffset(__builtin_return_address(0))) {}

std::uint32_t ImageOffset(const void* codeAddress) {
  return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(codeAddress) -
                                    reinterpret_cast<std::uintptr_t>(&__executable_start));
}

std::string RuntimeErrorLine(std::uint16_t code, std::uint32_t address) {
  char line[64];
  FormatRuntimeErrorLine(code, address, line, sizeof line);
  return line;
}

void StandardTermination(std::uint16_t code, std::uint32_t address) {
  if (gFailureSignals.depth == 2) {  // failed again while ending: no second round of exit procedures
    kit::RestoreTerminal();
    _exit(code);
  }
  gFailureSignals.depth = 2;
  SetExitCode(code);
  // The chain as Halt runs it: each procedure puts back the one it saved.
  while (ExitProcedure proc = GetExitProc()) {
    SetExitProc(nullptr);
    proc();
  }
  // The line goes after the terminal is back, or it would be lost with the
  // alternate screen.
  kit::RestoreTerminal();
  char line[64];
  FormatRuntimeErrorLine(static_cast<std::uint16_t>(ExitCode()), address, line, sizeof line);
  const std::size_t length = std::strlen(line);
  line[length] = '\n';
  ssize_t ignored = write(STDERR_FILENO, line, length + 1);
  (void)ignored;
  Halt(ExitCode());
}

}  // namespace velm::platform

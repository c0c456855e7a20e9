// The failure trap's shared part: what a failure becomes, the hook, the
// exceptions that end the program and its standard termination. The host
// sides (posix/failure_signals.cpp, win32/failure_trap.cpp) catch the failing
// instructions and hand them to DispatchFailure.
#include "platform/failure_signals.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>

#include "platform/failure_host.h"
#include "platform/host.h"
#include "platform/runtime.h"
#include "platform/screen_kit.h"

namespace velm::platform {

namespace {

struct FailureSignalState {
  std::terminate_handler previousTerminate = nullptr;
  bool installed = false;
  FailureHook hook = nullptr;
  // 0 normally, 1 while the hook decides a failure, 2 once the program is
  // ending. A failure that arrives while one is decided (the dialog itself
  // failing) ends the standard way; one that arrives while ending stops at once.
  volatile std::sig_atomic_t depth = 0;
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

}  // namespace

namespace detail {

// Hands a failure to the hook. Returns only when execution goes on.
bool DispatchFailure(HostFailure& failure) {
  if (gFailureSignals.depth != 0) StandardTermination(failure.code, failure.address);
  gFailureSignals.depth = 1;
  const bool goOn = gFailureSignals.hook != nullptr && gFailureSignals.hook(failure);
  gFailureSignals.depth = 0;
  // A fault that cannot be stepped over would only fault again.
  if (goOn && failure.canResume) return true;
  StandardTermination(failure.code, failure.address);
}

[[noreturn]] void OnUncaughtException() {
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
  DispatchFailure(failure);  // an exception's stack is gone: it never resumes
  StandardTermination(failure.code, failure.address);
}

}  // namespace detail

bool LooksLikeStackOverflow(std::uintptr_t fault, std::uintptr_t sp, std::uintptr_t stackLow,
                            std::uintptr_t stackHigh) {
  constexpr std::uintptr_t kNearStackPointer = 64 * 1024;
  constexpr std::uintptr_t kGuardReach = 1024 * 1024;
  // The lowest 64 KiB are never mapped: a fault there is a null pointer with
  // an offset (a write to address 16), whatever lies above it. A stack that
  // starts low in the address space (Windows) must not claim it.
  constexpr std::uintptr_t kNullRegion = 64 * 1024;
  if (fault < kNullRegion) return false;
  if (sp != 0 && fault < sp + kNearStackPointer && fault + kNearStackPointer >= sp) return true;
  return stackLow != 0 && fault < stackHigh && fault + kGuardReach >= stackLow;
}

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
  if (!detail::InstallHostTrap()) return false;
  gFailureSignals.previousTerminate = std::set_terminate(detail::OnUncaughtException);
  gFailureSignals.hook = hook;
  gFailureSignals.installed = true;
  return true;
}

void RemoveFailureSignals() {
  if (!gFailureSignals.installed) return;
  detail::RemoveHostTrap();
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
  detail::DispatchFailure(failure);
}

[[gnu::noinline]] void RaiseIoFailure(std::uint16_t ioCode) {
  HostFailure failure;
  failure.code = ioCode;
  failure.ioCode = ioCode;
  failure.address = ImageOffset(__builtin_return_address(0));
  failure.canResume = true;
  detail::DispatchFailure(failure);
}

RangeFailure::RangeFailure(const std::string& what)
    : std::out_of_range(what), address_(ImageOffset(__builtin_return_address(0))) {}

IoFailure::IoFailure(std::uint16_t ioCode)
    : std::runtime_error("input/output error " + std::to_string(ioCode)),
      ioCode_(ioCode),
      address_(ImageOffset(__builtin_return_address(0))) {}

std::uint32_t ImageOffset(const void* codeAddress) {
  return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(codeAddress) - detail::ImageBase());
}

std::string RuntimeErrorLine(std::uint16_t code, std::uint32_t address) {
  char line[64];
  FormatRuntimeErrorLine(code, address, line, sizeof line);
  return line;
}

void StandardTermination(std::uint16_t code, std::uint32_t address) {
  if (gFailureSignals.depth == 2) {  // failed again while ending: no second round of exit procedures
    kit::RestoreTerminal();
    host::QuickExit(code != 0 && (code & 0xFF) == 0 ? 1 : code);  // never a failure reported as 0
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
  host::WriteStandardError(line, length + 1);
  Halt(ExitCode());
}

}  // namespace velm::platform

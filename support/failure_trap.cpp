/*
 * Routes host failures either to the standard termination or to the program's handler.
 * InstallFailureTrap registers TrapEntry with the platform and puts TrapExitProcedure in front of
 * the previous exit procedure. When a failure arrives, TrapEntry asks DecideFailure and records a
 * trapped one in gTrap before it calls the handler, so the handler can already read FailureAddress
 * and TakeIoResult. ActivateFailureTrap has an effect only between a successful installation and
 * the exit procedure.
 */
#include "support/failure_trap.h"

#include "platform/dos.h"
#include "platform/runtime.h"
#include "support/format.h"
#include "support/strings.h"

namespace velm::support {

namespace {

// The platform offers the services of DOS 5, extended errors included.
constexpr std::uint8_t kHostDosVersionMajor = 5;

struct TrapState {
  bool installed = false;
  bool active = false;
  bool fpuFaultSeen = false;
  FailureHandler handler = nullptr;
  std::uint32_t failureAddress = 0;
  std::uint16_t pendingIoResult = 0;
  std::uint8_t dosVersionMajor = kHostDosVersionMajor;
  platform::ExitProcedure savedExitProc = nullptr;
  ErrorContextRecord context;
};

TrapState gTrap;

bool TrapEntry(platform::HostFailure& failure) {
  // A floating-point fault marks the coprocessor whether the trap is on or not.
  if (failure.coprocessor) gTrap.fpuFaultSeen = true;
  if (!gTrap.active) return false;
  // Must come before the address is stored: for an integer division DecideFailure moves
  // failure.address, and the moved one is recorded.
  if (DecideFailure(failure, gTrap.fpuFaultSeen) == TrapDecision::Terminate) return false;
  // A failure without an I/O code leaves an earlier result pending until TakeIoResult collects it.
  if (failure.ioCode != 0) gTrap.pendingIoResult = failure.ioCode;
  platform::SetExitCode(failure.code);
  gTrap.failureAddress = failure.address;
  if (gTrap.handler == nullptr) return true;
  return gTrap.handler();
}

// Puts the saved exit procedure back, so the exit chain continues as if the trap had never been
// there. Handler, context and the floating-point mark survive.
void TrapExitProcedure() {
  platform::SetExitProc(gTrap.savedExitProc);
  platform::RemoveFailureSignals();
  gTrap.installed = false;
  gTrap.active = false;
}

}  // namespace

ErrorContextRecord& ErrorContext() { return gTrap.context; }

void SetErrorContext(std::string_view source, std::string_view action, bool retryAllowed) {
  gTrap.context.errorSource = Cut(source, kMaxPath);
  gTrap.context.errorAction = Cut(action, kMaxPath);
  gTrap.context.retryAllowed = retryAllowed;
  gTrap.context.errorCode = 0;
}

void ClearErrorContext() { gTrap.context = ErrorContextRecord{}; }

void InstallFailureTrap() {
  if (gTrap.installed) return;
  gTrap.dosVersionMajor = kHostDosVersionMajor;
  // If the host refuses, installed stays false and the exit chain is untouched, so a later call
  // can try again.
  if (!platform::InstallFailureSignals(TrapEntry)) return;
  gTrap.savedExitProc = platform::GetExitProc();
  platform::SetExitProc(TrapExitProcedure);
  gTrap.installed = true;
  // Works only after installed is set, since ActivateFailureTrap returns at once without it.
  ActivateFailureTrap(true, nullptr);
}

void ActivateFailureTrap(bool on, FailureHandler handler) {
  if (!gTrap.installed) return;
  // Switching off keeps the old handler and exit code; TrapEntry tests active before it looks at
  // the handler.
  gTrap.active = on;
  if (on) {
    gTrap.handler = handler;
    platform::SetExitCode(0);
  }
}

bool FailureTrapInstalled() { return gTrap.installed; }

bool FpuFaultSeen() { return gTrap.fpuFaultSeen; }

TrapDecision DecideFailure(platform::HostFailure& failure, bool fpuFaultSeen) {
  // No address: an explicit halt or a user break, which end as they are.
  if (failure.address == 0) return TrapDecision::Terminate;
  // TrapEntry sets the mark before asking, so the first floating-point fault already ends here,
  // not just the failures after it.
  if (fpuFaultSeen) return TrapDecision::Terminate;
  const std::uint16_t code = failure.code;
  if (code == platform::kStackOverflow || code == platform::kHeapOverflow || code >= 208) {
    return TrapDecision::Terminate;
  }
  if (code == platform::kDivisionByZero ||
      (code >= platform::kFloatOverflow && code <= platform::kInvalidFloatOperation)) {
    // Going on at an integer divide would fault again, so its address moves past it: a 2-byte
    // divide at 0x100 gives 0x102. An unknown instruction is trapped with its address unchanged.
    switch (failure.instruction) {
      case platform::FaultInstruction::IntegerDivide:
        failure.address += failure.instructionLength;
        return TrapDecision::Trap;
      case platform::FaultInstruction::Coprocessor:
        return TrapDecision::Terminate;
      case platform::FaultInstruction::Unknown:
        return TrapDecision::Trap;
    }
  }
  return TrapDecision::Trap;
}

std::uint32_t FailureAddress() { return gTrap.failureAddress; }

std::string FailureAddressText(std::uint32_t address) {
  return HexDigits(static_cast<std::uint16_t>(address >> 16), 4) + ":" +
         HexDigits(static_cast<std::uint16_t>(address & 0xFFFFu), 4);
}

std::string FailureAddressText() { return FailureAddressText(gTrap.failureAddress); }

std::uint16_t TakeIoResult() {
  const std::uint16_t result = gTrap.pendingIoResult;
  gTrap.pendingIoResult = 0;
  return result;
}

std::uint8_t DosVersionMajor() { return gTrap.dosVersionMajor; }

void SetDosVersionMajorForTesting(std::uint8_t major) { gTrap.dosVersionMajor = major; }

std::uint16_t DosExtendedError(std::uint8_t& errorClass, std::uint8_t& action,
                               std::uint8_t& locus) {
  if (gTrap.dosVersionMajor < 3) return kNoExtendedError;
  const platform::ExtendedError error = platform::LastExtendedError();
  errorClass = error.errorClass;
  action = error.action;
  locus = error.locus;
  return error.code;
}

void ResetFailureTrapForTesting() {
  // Restored only while this trap's procedure is the current one; otherwise a procedure set later
  // would be lost.
  if (gTrap.installed && platform::GetExitProc() == TrapExitProcedure) {
    platform::SetExitProc(gTrap.savedExitProc);
  }
  platform::RemoveFailureSignals();
  gTrap = TrapState{};  // the context with it
}

}  // namespace velm::support

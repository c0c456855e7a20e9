// The run-time failure trap. Every failure the host reports (see
// platform/failure_signals.h) passes through it: the ones a dialog cannot
// help with (stack and heap overflow, codes of 208 and above, floating-point
// faults) go on to the standard termination and its "Runtime error" line;
// the others are recorded (code as the exit code, and the failure address)
// and handed to the installed FailureHandler. The error context describes
// the failure to the dialog that shows it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/failure_signals.h"

namespace velm::support {

// True: the failure is handled and execution goes on where it failed;
// false: the program ends the standard way with the failure's code.
using FailureHandler = bool (*)();

struct ErrorContextRecord {
  std::string errorSource;   // what failed; for a run-time failure its address (<= 79)
  std::string errorAction;   // advice for the user; empty: no advice line (<= 79)
  bool retryAllowed = false;  // the dialog offers Retry and Abort and may return
  std::uint16_t errorCode = 0;  // 0: the code comes from the failure itself
};

// The one context of the program; empty until someone sets it.
ErrorContextRecord& ErrorContext();
// Copies source and action (cut to 79 characters) and the flag; the code
// becomes 0.
void SetErrorContext(std::string_view source, std::string_view action, bool retryAllowed);
// Empty source and action, retry off, code 0 (the start-up state).
void ClearErrorContext();

// Start-up: attaches the trap to the host's failures and switches it on
// without a handler. Failures end the standard way if the host refuses.
void InstallFailureTrap();
// On: failures go to handler (nullptr: they are ignored where that is
// possible) and the exit code becomes 0. Off: every failure ends the
// standard way. Nothing happens before InstallFailureTrap succeeded.
void ActivateFailureTrap(bool on, FailureHandler handler);
bool FailureTrapInstalled();
// Set by the first floating-point fault and never cleared: from then on
// every failure ends the standard way.
bool FpuFaultSeen();

enum class TrapDecision { Terminate, Trap };
// Whether a failure goes on to the standard termination or is trapped. An
// integer division by zero has its address moved past the instruction.
TrapDecision DecideFailure(platform::HostFailure& failure, bool fpuFaultSeen);

// Where the last trapped failure happened, counted from the program image.
std::uint32_t FailureAddress();
// "0A3C:01F2": the high and the low 16 bits in upper-case hexadecimal.
std::string FailureAddressText(std::uint32_t address);
std::string FailureAddressText();

// The pending input/output result (of a checked input/output failure),
// read and cleared.
std::uint16_t TakeIoResult();

// The DOS major version, read once at start-up. Before DOS 3 there are no
// extended errors.
std::uint8_t DosVersionMajor();
void SetDosVersionMajorForTesting(std::uint8_t major);

// What DosExtendedError answers when DOS cannot tell (before DOS 3).
inline constexpr std::uint16_t kNoExtendedError = 0xFFFD;
// The extended error of the last failed DOS call with its class, suggested
// action and locus (1 unknown, 2 block device, 3 network, 4 serial device,
// 5 memory); before DOS 3 kNoExtendedError, the three bytes untouched.
std::uint16_t DosExtendedError(std::uint8_t& errorClass, std::uint8_t& action,
                               std::uint8_t& locus);

// Detaches the trap and forgets its state, the context included (for tests).
void ResetFailureTrapForTesting();

}  // namespace velm::support

// Where the host's run-time failures come in: the failing instructions
// (on POSIX the signals SIGFPE, SIGSEGV, SIGBUS, caught on an alternate stack
// so that a stack overflow still reaches us; on Windows the exceptions of a
// vectored handler), an exception that nothing handled, and
// failures the program raises itself (a range check, a checked input/output
// result). Each becomes a run-time failure code with the address of the
// failing code and is handed to one hook, which decides whether execution
// goes on. What the hook does not take ends the standard way: the exit
// procedures run, the terminal is restored, "Runtime error NNN at XXXX:YYYY."
// goes to standard error and the process ends with the code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace velm::platform {

// Run-time failure codes the host failures map to.
inline constexpr std::uint16_t kDivisionByZero = 200;
inline constexpr std::uint16_t kRangeCheckError = 201;
inline constexpr std::uint16_t kStackOverflow = 202;
inline constexpr std::uint16_t kHeapOverflow = 203;
inline constexpr std::uint16_t kInvalidPointer = 204;
inline constexpr std::uint16_t kFloatOverflow = 205;
inline constexpr std::uint16_t kFloatUnderflow = 206;
inline constexpr std::uint16_t kInvalidFloatOperation = 207;

// What kind of instruction failed, as far as the trap needs to know.
enum class FaultInstruction : std::uint8_t {
  Unknown,        // not an instruction (a raised failure), or none we recognise
  IntegerDivide,  // the integer multiply/divide group; its length is known
  Coprocessor,    // a floating-point (x87) instruction
};

struct FaultInstructionInfo {
  FaultInstruction kind = FaultInstruction::Unknown;
  std::uint8_t length = 0;  // bytes, prefixes included; set for IntegerDivide
};

// Decodes the x86-64 machine code at a failing instruction: the F6h/F7h group
// with its prefixes, ModR/M, SIB and displacement, and the x87 escapes.
// Fewer than the needed bytes available gives Unknown.
FaultInstructionInfo ClassifyFaultInstruction(const std::uint8_t* code, std::size_t available);

struct HostFailure {
  std::uint16_t code = 0;     // 200 division by zero, 201 range, 204 invalid pointer, ...
  std::uint32_t address = 0;  // of the failing code, counted from the image's load address
  FaultInstruction instruction = FaultInstruction::Unknown;
  std::uint8_t instructionLength = 0;
  std::uint16_t ioCode = 0;   // the input/output result of a checked input/output failure
  bool coprocessor = false;   // raised by a floating-point exception
  // Execution can go on after the failure: a raised failure returns to its
  // caller; a division fault resumes at address, which the hook may move
  // past the instruction.
  bool canResume = false;
};

// Decides a failure. True: execution goes on (honoured only when canResume);
// false: the standard termination with the failure's code and address, which
// the hook may change.
using FailureHook = bool (*)(HostFailure& failure);

// Installs the signal handlers (through the signal owner, first in turn)
// and the terminate handler, remembering what was there before, and sets
// the hook. False when
// the host refuses; nothing stays installed then.
bool InstallFailureSignals(FailureHook hook);
// Puts the previous signal handlers and terminate handler back.
void RemoveFailureSignals();
bool FailureSignalsInstalled();
// nullptr: every failure ends the standard way.
void SetFailureHook(FailureHook hook);

// A failure the program raises itself, at the address of the call. Returns
// when the hook lets execution go on.
void RaiseRunTimeFailure(std::uint16_t code);
// An input/output result (non-zero) that the caller does not handle; it
// reaches the hook with its own code.
void RaiseIoFailure(std::uint16_t ioCode);
// The range check of a checked index or conversion.
[[gnu::always_inline]] inline void RangeCheck(bool inRange) {
  if (!inRange) RaiseRunTimeFailure(kRangeCheckError);
}

// Exceptions that reach the failure path with their own code when nothing
// catches them. Each remembers where it was thrown.
class RangeFailure : public std::out_of_range {
 public:
  [[gnu::noinline]] explicit RangeFailure(const std::string& what = "range check error");
  std::uint32_t address() const { return address_; }

 private:
  std::uint32_t address_;
};

class IoFailure : public std::runtime_error {
 public:
  [[gnu::noinline]] explicit IoFailure(std::uint16_t ioCode);
  std::uint16_t ioCode() const { return ioCode_; }
  std::uint32_t address() const { return address_; }

 private:
  std::uint16_t ioCode_;
  std::uint32_t address_;
};

// Whether an invalid access at fault, with the stack pointer at sp, is the
// stack running out: close below the stack pointer, or in the guard area
// under the stack [stackLow, stackHigh) (0, 0 when unknown). The lowest
// 64 KiB (null pointers with an offset) never are.
bool LooksLikeStackOverflow(std::uintptr_t fault, std::uintptr_t sp, std::uintptr_t stackLow,
                            std::uintptr_t stackHigh);

// The offset of a code address from the program image's load address, cut to
// 32 bits (an address outside the image wraps).
std::uint32_t ImageOffset(const void* codeAddress);

// "Runtime error 200 at 0000:1234." (no line end).
std::string RuntimeErrorLine(std::uint16_t code, std::uint32_t address);

// Runs the exit procedures, restores the terminal, writes the run-time error
// line to standard error and ends the process with the exit code (the code,
// unless an exit procedure changed it).
[[noreturn]] void StandardTermination(std::uint16_t code, std::uint32_t address);

}  // namespace velm::platform

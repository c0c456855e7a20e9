/*
 * Checks how faults and raised failures are classified, reported and turned into exit codes. The
 * first tests call functions on byte sequences and numbers alone. The next group installs a hook
 * in the test process, provokes a failure and examines the copy which the hook left in globals;
 * there the handlers are installed first and removed before the first result is asserted. The
 * death tests let a child process fail and match its exit code and its standard error.
 */
#include "platform/failure_signals.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cfenv>
#include <cstdio>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/runtime.h"

namespace p = velm::platform;
using p::FaultInstruction;

namespace {

// One instruction and its expected classification. The length is compared for integer divisions
// only, so the 0 in the other rows is not checked.
struct InstructionCase {
  const char* what;
  std::vector<std::uint8_t> bytes;
  FaultInstruction kind;
  int length;
};

// The middle three bits of the ModR/M byte tell the F6/F7 group apart: F9h holds 7 (idiv), F1h
// holds 6 (div) and C0h holds 0 (test), which cannot fail. The addressing form gives the length:
// F7 BD is opcode, ModR/M and a 4-byte displacement, 6 in all; F7 34 25 adds a SIB byte without a
// base, so 1 + 1 + 1 + 4 = 7.
TEST(ClassifyFaultInstructionTest, MeasuresTheDivideGroupAndKnowsTheCoprocessor) {
  const InstructionCase cases[] = {
      {"idiv ecx", {0xF7, 0xF9}, FaultInstruction::IntegerDivide, 2},
      {"idiv rcx (REX.W)", {0x48, 0xF7, 0xF9}, FaultInstruction::IntegerDivide, 3},
      {"div cx (operand size)", {0x66, 0xF7, 0xF1}, FaultInstruction::IntegerDivide, 3},
      {"div cl", {0xF6, 0xF1}, FaultInstruction::IntegerDivide, 2},
      {"idiv [rbp-14h], disp8", {0xF7, 0x7D, 0xEC}, FaultInstruction::IntegerDivide, 3},
      {"idiv [rbp-0F0h], disp32", {0xF7, 0xBD, 0x10, 0xFF, 0xFF, 0xFF},
       FaultInstruction::IntegerDivide, 6},
      {"div [rip+0]", {0xF7, 0x35, 0, 0, 0, 0}, FaultInstruction::IntegerDivide, 6},
      {"div [rsp], SIB", {0xF7, 0x34, 0x24}, FaultInstruction::IntegerDivide, 3},
      {"div [rsp+8], SIB disp8", {0xF7, 0x74, 0x24, 0x08}, FaultInstruction::IntegerDivide, 4},
      {"div [abs32], SIB no base", {0xF7, 0x34, 0x25, 0, 0, 0, 0},
       FaultInstruction::IntegerDivide, 7},
      {"fs: idiv [r8], prefix and REX", {0x64, 0x41, 0xF7, 0x38}, FaultInstruction::IntegerDivide,
       4},
      {"fld qword [rbp-8]", {0xDD, 0x45, 0xF8}, FaultInstruction::Coprocessor, 0},
      {"fwait", {0x9B}, FaultInstruction::Coprocessor, 0},
      {"test eax, imm32 never fails", {0xF7, 0xC0, 1, 0, 0, 0}, FaultInstruction::Unknown, 0},
      {"mov eax, [rax]", {0x8B, 0x00}, FaultInstruction::Unknown, 0},
      {"opcode without its ModR/M", {0xF7}, FaultInstruction::Unknown, 0},
      {"displacement cut off", {0xF7, 0xBD, 0x10, 0xFF}, FaultInstruction::Unknown, 0},
      {"nothing", {}, FaultInstruction::Unknown, 0},
  };
  for (const InstructionCase& c : cases) {
    SCOPED_TRACE(c.what);
    // For the empty row the size is 0 and data() may be null, so the size has to be respected
    // before a byte is read.
    const p::FaultInstructionInfo info = p::ClassifyFaultInstruction(c.bytes.data(), c.bytes.size());
    EXPECT_EQ(info.kind, c.kind);
    if (c.kind == FaultInstruction::IntegerDivide) {
      EXPECT_EQ(info.length, c.length);
    }
  }
}

// The upper 16 bits go before the colon and the lower 16 after it; 1234h has nothing in the upper
// half, which must still show as four zeros.
TEST(RuntimeErrorLineTest, ShowsTheAddressAsTwoFourDigitHexHalves) {
  EXPECT_EQ(p::RuntimeErrorLine(200, 0x0A3C01F2u), "Runtime error 200 at 0A3C:01F2.");
  EXPECT_EQ(p::RuntimeErrorLine(5, 0x1234u), "Runtime error 5 at 0000:1234.");
}

// --- Failures provoked in this process ------------------------------------

// Written by the hook from a signal handler.
p::HostFailure seen;
// Volatile makes the test read the count again after the failure instead of assuming the 0 it has
// just stored.
volatile int hookCalls = 0;

// Copies the failure before moving the address, so the tests see where it happened and not where
// execution goes on. Returning true asks to resume.
bool StepOverHook(p::HostFailure& failure) {
  seen = failure;
  hookCalls = hookCalls + 1;
  failure.address += failure.instructionLength;
  return true;
}

// A volatile target keeps the division from being dropped as a result nobody uses.
volatile int quotient = 0;

// Volatile operands force a real divide at run time, and the attribute stops the sanitizer from
// catching the zero first. Without inlining the function keeps an address range of its own, which
// the test relies on.
[[gnu::noinline, gnu::no_sanitize("integer-divide-by-zero")]] void Divide(int a, int b) {
  volatile int x = a;
  volatile int y = b;
  quotient = x / y;
}

TEST(FailureSignalsTest, AnIntegerDivisionByZeroResumesPastTheInstruction) {
  ASSERT_TRUE(p::InstallFailureSignals(StepOverHook));
  hookCalls = 0;
  Divide(7, 0);
  // Divide has no visible effect on seen, which is not volatile; the fence keeps the compiler from
  // reading it too early.
  std::atomic_signal_fence(std::memory_order_seq_cst);
  const int calls = hookCalls;
  const p::HostFailure failure = seen;
  // A failing ASSERT leaves the test at once, so the handlers are removed before the first one.
  p::RemoveFailureSignals();

  ASSERT_EQ(calls, 1);
  EXPECT_EQ(failure.code, p::kDivisionByZero);
  EXPECT_EQ(failure.instruction, FaultInstruction::IntegerDivide);
  EXPECT_GE(failure.instructionLength, 2);
  EXPECT_TRUE(failure.canResume);
  EXPECT_FALSE(failure.coprocessor);
  // Reported addresses are offsets in the image, so the function pointer is converted before
  // comparing. The 256 bytes are a generous bound for the body of Divide.
  const std::uint32_t start = p::ImageOffset(reinterpret_cast<const void*>(&Divide));
  EXPECT_GE(failure.address, start);
  EXPECT_LT(failure.address, start + 256);
}

volatile int afterRaise = 0;

[[gnu::noinline]] void RaiseFromHere() {
  p::RaiseIoFailure(152);
  afterRaise = 1;  // keeps the call from becoming a jump
}

TEST(FailureSignalsTest, ARaisedFailureComesBackFromTheHookWithTheCallersAddress) {
  ASSERT_TRUE(p::InstallFailureSignals(StepOverHook));
  hookCalls = 0;
  RaiseFromHere();
  const int calls = hookCalls;
  const p::HostFailure failure = seen;
  p::RemoveFailureSignals();

  ASSERT_EQ(calls, 1);
  EXPECT_EQ(failure.code, 152);
  EXPECT_EQ(failure.ioCode, 152);
  EXPECT_TRUE(failure.canResume);
  const std::uint32_t start = p::ImageOffset(reinterpret_cast<const void*>(&RaiseFromHere));
  // Strictly greater here: a return address follows its call instruction, so it cannot be the
  // first byte of the function.
  EXPECT_GT(failure.address, start);
  EXPECT_LT(failure.address, start + 64);
}

// --- Failures that end the process (death tests) --------------------------

[[gnu::noinline, gnu::no_sanitize("address", "undefined")]] void TouchInvalidPointer() {
  // Address 16 lies in the unmapped lowest page. The pointer itself is volatile, which hides the
  // constant from the compiler.
  volatile int* volatile bad = reinterpret_cast<int*>(16);
  *bad = 1;
}

// Stays false, but as a volatile it obliges the compiler to allow for an end to the recursion.
volatile bool stopRecursion = false;

// Each level needs 512 bytes for frame, and reading it after the inner call prevents a tail call
// that would use no further stack.
[[gnu::noinline]] int Recurse(int n) {
  if (stopRecursion) return 0;
  volatile char frame[512];
  frame[n % 512] = static_cast<char>(n);
  return Recurse(n + 1) + frame[(n + 1) % 512];
}

// Floating point traps are normally masked, and 1e308 squared would quietly become infinity;
// enabling the overflow trap turns it into a signal.
[[gnu::noinline]] void OverflowFloat() {
  feenableexcept(FE_OVERFLOW);
  volatile double big = 1e308;
  volatile double result = big * big;
  (void)result;
}

// Outside a death test's own catch: an exception leaving a noexcept
// function goes straight to the terminate handler.
void Uncaught(void (*thrower)()) noexcept { thrower(); }

// Starts the child without a hook and with a fresh exit chain. If installing fails, abort ends it
// by a signal, which no expected exit code can match.
void Install() {
  p::ResetRuntimeForTesting();
  if (!p::InstallFailureSignals(nullptr)) std::abort();
}

// The action is a plain function pointer, so the lambdas in the table cannot capture anything.
struct EndCase {
  const char* what;
  void (*provoke)();
  int code;
};

TEST(FailureSignalsDeathTest, EachHostFailureEndsWithItsCodeAndTheRuntimeErrorLine) {
  const EndCase cases[] = {
      {"invalid pointer", [] { TouchInvalidPointer(); }, 204},
      {"stack overflow", [] { Recurse(0); }, 202},
      {"division by zero", [] { Divide(1, 0); }, 200},
      {"floating point overflow", [] { OverflowFloat(); }, 205},
      {"raised range check", [] { p::RangeCheck(false); }, 201},
      {"uncaught RangeFailure", [] { Uncaught([] { throw p::RangeFailure(); }); }, 201},
      {"uncaught out_of_range", [] { Uncaught([] { (void)std::vector<int>().at(3); }); }, 201},
      {"uncaught IoFailure", [] { Uncaught([] { throw p::IoFailure(152); }); }, 152},
      {"uncaught bad_alloc", [] { Uncaught([] { throw std::bad_alloc(); }); }, 203},
      {"any other exception", [] { Uncaught([] { throw std::runtime_error("x"); }); }, 204},
  };
  for (const EndCase& c : cases) {
    SCOPED_TRACE(c.what);
    // The statement runs in a child process, so neither the handlers nor the exit chain of one
    // case reach the next.
    EXPECT_EXIT(
        {
          Install();
          c.provoke();
        },
        ::testing::ExitedWithCode(c.code),
        "Runtime error " + std::to_string(c.code) + " at [0-9A-F]{4}:[0-9A-F]{4}\\.");
  }
}

void SayExitProcedure() { std::fputs("exit procedure ran\n", stderr); }

TEST(FailureSignalsDeathTest, TheExitProceduresRunBeforeTheLine) {
  EXPECT_EXIT(
      {
        Install();
        p::SetExitProc(SayExitProcedure);
        TouchInvalidPointer();
      },
      ::testing::ExitedWithCode(204), "exit procedure ran\nRuntime error 204 at ");
}

// Agrees to go on but leaves the address alone; repeating the same write would only fault again.
bool ResumeAnything(p::HostFailure&) { return true; }

bool FaultAgain(p::HostFailure&) {
  TouchInvalidPointer();
  return true;
}

TEST(FailureSignalsDeathTest, AFaultThatCannotBeSteppedOverEndsEvenWhenTheHookResumes) {
  EXPECT_EXIT(
      {
        Install();
        p::SetFailureHook(ResumeAnything);
        TouchInvalidPointer();
      },
      ::testing::ExitedWithCode(204), "Runtime error 204 at ");
}

// The division alone would end with 200. Expecting 204 shows that the second failure, raised while
// the hook handles the first, decides the exit code.
TEST(FailureSignalsDeathTest, AFailureInsideTheHookEndsInsteadOfLooping) {
  EXPECT_EXIT(
      {
        Install();
        p::SetFailureHook(FaultAgain);
        Divide(3, 0);
      },
      ::testing::ExitedWithCode(204), "Runtime error 204 at ");
}

}  // namespace

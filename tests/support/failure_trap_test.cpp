/*
 * Checks the failure trap from its bare decision rule up to failures that end the process. A table
 * drives the rule directly; the fixture tests then install the trap, cause a real failure and read
 * back the recorded code, address and input/output result. Failures that end the process run under
 * EXPECT_EXIT in a child, where the exit code tells whether a handler took over. The runtime, the
 * trap and the handler counters are shared by the whole process, so the fixture resets them around
 * each test.
 */
#include "support/failure_trap.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>

#include "platform/dos.h"
#include "platform/failure_signals.h"
#include "platform/runtime.h"

namespace p = velm::platform;
using p::FaultInstruction;
using velm::support::TrapDecision;

namespace {

// One row of the rule table: the failure as reported, then the decision and the address expected
// afterwards. An address that differs from the input means the instruction was stepped over, as in
// 0x100 + 3 = 0x103.
struct DecisionCase {
  const char* what;
  std::uint16_t code;
  std::uint32_t address;
  bool fpuFaultSeen;
  FaultInstruction instruction;
  std::uint8_t length;
  velm::support::TrapDecision decision;
  std::uint32_t addressAfter;
};

// Several rows satisfy two rules at once to show which one wins. Code 200 on a divide instruction
// would normally step and trap, yet with address 0 it terminates, and the address stays 0 instead
// of becoming 2.
TEST(DecideFailureTest, FollowsTheOrderOfItsRules) {
  constexpr auto T = velm::support::TrapDecision::Trap;
  constexpr auto E = velm::support::TrapDecision::Terminate;
  constexpr auto U = FaultInstruction::Unknown;
  constexpr auto D = FaultInstruction::IntegerDivide;
  constexpr auto C = FaultInstruction::Coprocessor;
  const DecisionCase cases[] = {
      {"no address: a halt or a break, even for a trapped code", 201, 0, false, U, 0, E, 0},
      {"no address wins over a division", 200, 0, false, D, 2, E, 0},
      {"after a coprocessor fault everything terminates", 201, 0x100, true, U, 0, E, 0x100},
      {"stack overflow", 202, 0x100, false, U, 0, E, 0x100},
      {"heap overflow", 203, 0x100, false, U, 0, E, 0x100},
      {"208 and above", 208, 0x100, false, U, 0, E, 0x100},
      {"far above", 10070, 0x100, false, U, 0, E, 0x100},
      {"integer division steps over the instruction", 200, 0x100, false, D, 3, T, 0x103},
      {"a float code on a divide instruction steps too", 207, 0x100, false, D, 6, T, 0x106},
      {"division on a coprocessor instruction", 200, 0x100, false, C, 0, E, 0x100},
      {"float overflow on a coprocessor instruction", 205, 0x100, false, C, 0, E, 0x100},
      {"division elsewhere keeps its address", 200, 0x100, false, U, 0, T, 0x100},
      {"DOS code", 2, 0x100, false, U, 0, T, 0x100},
      {"input/output code", 152, 0x100, false, U, 0, T, 0x100},
      {"199", 199, 0x100, false, U, 0, T, 0x100},
      {"range check", 201, 0x100, false, U, 0, T, 0x100},
      {"invalid pointer", 204, 0x100, false, U, 0, T, 0x100},
  };
  for (const DecisionCase& c : cases) {
    SCOPED_TRACE(c.what);
    p::HostFailure failure;
    failure.code = c.code;
    failure.address = c.address;
    failure.instruction = c.instruction;
    failure.instructionLength = c.length;
    EXPECT_EQ(velm::support::DecideFailure(failure, c.fpuFaultSeen), c.decision);
    // The call above may advance the address in place, so this comparison has to follow it.
    EXPECT_EQ(failure.address, c.addressAfter);
  }
}

// The upper 16 bits go before the colon and the lower 16 after it, each padded to four digits.
TEST(FailureAddressTextTest, ShowsSegmentAndOffsetHalvesInUpperCaseHex) {
  EXPECT_EQ(velm::support::FailureAddressText(0x0A3C01F2u), "0A3C:01F2");
  EXPECT_EQ(velm::support::FailureAddressText(0x000000ABu), "0000:00AB");
  EXPECT_EQ(velm::support::FailureAddressText(0xFFFFFFFFu), "FFFF:FFFF");
}

TEST(ErrorContextTest, SetCutsTheTextsAndClearsTheCode) {
  velm::support::ResetFailureTrapForTesting();
  // A code left over from before shows that setting a new context clears it.
  velm::support::ErrorContext().errorCode = 152;
  velm::support::SetErrorContext(std::string(100, 's'), std::string(80, 'a'), true);
  // Held by reference, so the checks after ClearErrorContext read the live record and not a
  // snapshot.
  const velm::support::ErrorContextRecord& c = velm::support::ErrorContext();
  EXPECT_EQ(c.errorSource, std::string(79, 's'));
  EXPECT_EQ(c.errorAction, std::string(79, 'a'));
  EXPECT_TRUE(c.retryAllowed);
  EXPECT_EQ(c.errorCode, 0);
  velm::support::ClearErrorContext();
  EXPECT_TRUE(c.errorSource.empty());
  EXPECT_FALSE(c.retryAllowed);
}

// --- The trap attached to real failures -----------------------------------

volatile int handlerCalls = 0;
// The answer CountingHandler gives: true lets the program go on after the failure, false would
// decline it.
bool handlerAnswer = true;

bool CountingHandler() {
  handlerCalls = handlerCalls + 1;
  return handlerAnswer;
}

bool LoudHandler() {
  // Goes to stderr because that is the stream a death test matches.
  std::fputs("handler called\n", stderr);
  return false;
}

// Shows in the exit code that a failure reached the handler.
bool ExitingHandler() { std::_Exit(99); }

// Volatile, so the compiler must keep the store and with it the division.
volatile int quotient = 0;

// Not inlined, so that the recorded address can be measured from the function's own start. The
// sanitizer is kept off so that it does not report the division before the trap sees it, and the
// volatile operands stop the compiler from folding a division by a known zero.
[[gnu::noinline, gnu::no_sanitize("integer-divide-by-zero")]] void Divide(int a, int b) {
  volatile int x = a;
  volatile int y = b;
  quotient = x / y;
}

void SaySecondProcedure() { std::fputs("earlier procedure\n", stderr); }

class FailureTrapTest : public ::testing::Test {
 protected:
  void SetUp() override {
    p::ResetRuntimeForTesting();
    velm::support::ResetFailureTrapForTesting();
    handlerCalls = 0;
    handlerAnswer = true;
  }
  void TearDown() override {
    velm::support::ResetFailureTrapForTesting();
    p::ResetRuntimeForTesting();
  }
};

TEST_F(FailureTrapTest, ATrappedFailureRecordsItsCodeAddressAndIoResultForTheHandler) {
  velm::support::InstallFailureTrap();
  ASSERT_TRUE(velm::support::FailureTrapInstalled());
  EXPECT_EQ(p::ExitCode(), 0);
  velm::support::ActivateFailureTrap(true, CountingHandler);

  // Control comes back here because the handler answers true; with false the process would end
  // with code 152.
  p::RaiseIoFailure(152);

  EXPECT_EQ(handlerCalls, 1);
  EXPECT_EQ(p::ExitCode(), 152);
  EXPECT_NE(velm::support::FailureAddress(), 0u);
  EXPECT_EQ(velm::support::TakeIoResult(), 152);
  EXPECT_EQ(velm::support::TakeIoResult(), 0);  // read and cleared
}

TEST_F(FailureTrapTest, WithoutAHandlerADivisionIsSteppedOverAndIgnored) {
  velm::support::InstallFailureTrap();
  Divide(9, 0);
  // The trap may run as a signal handler on this same thread, so the fence keeps the compiler from
  // moving the reads below across the division.
  std::atomic_signal_fence(std::memory_order_seq_cst);
  EXPECT_EQ(p::ExitCode(), 200);
  const std::uint32_t start = p::ImageOffset(reinterpret_cast<const void*>(&Divide));
  // Strictly above the start, since the recorded address lies past the divide instruction; the
  // next check bounds it to the first 256 bytes.
  EXPECT_GT(velm::support::FailureAddress(), start);
  EXPECT_LT(velm::support::FailureAddress(), start + 256);
  EXPECT_EQ(velm::support::TakeIoResult(), 0);
}

TEST_F(FailureTrapTest, TheExitProcedureDetachesTheTrapAndPutsTheChainBack) {
  // Has to be set before the trap is installed, so that the trap finds an earlier procedure to put
  // back.
  p::SetExitProc(SaySecondProcedure);
  velm::support::InstallFailureTrap();
  const p::ExitProcedure head = p::GetExitProc();
  ASSERT_NE(head, nullptr);
  ASSERT_NE(head, SaySecondProcedure);
  head();
  EXPECT_EQ(p::GetExitProc(), SaySecondProcedure);
  EXPECT_FALSE(velm::support::FailureTrapInstalled());
  EXPECT_FALSE(p::FailureSignalsInstalled());
}

TEST(DosExtendedErrorTest, AnswersTheMarkerBeforeDos3AndLeavesTheBytesAlone) {
  velm::support::ResetFailureTrapForTesting();
  p::RecordExtendedError(p::kAccessDenied);
  // The filler 0xEE tells an untouched byte from a written one.
  std::uint8_t errorClass = 0xEE, action = 0xEE, locus = 0xEE;
  velm::support::SetDosVersionMajorForTesting(2);
  EXPECT_EQ(velm::support::DosExtendedError(errorClass, action, locus), velm::support::kNoExtendedError);
  EXPECT_EQ(errorClass, 0xEE);
  EXPECT_EQ(action, 0xEE);
  EXPECT_EQ(locus, 0xEE);
  velm::support::SetDosVersionMajorForTesting(3);
  EXPECT_EQ(velm::support::DosExtendedError(errorClass, action, locus), p::kAccessDenied);
  EXPECT_EQ(locus, p::LastExtendedError().locus);
  velm::support::ResetFailureTrapForTesting();
}

// --- Failures that end the process ----------------------------------------

void Install(velm::support::FailureHandler handler) {
  // Runs in the child process of a death test, so nothing is put back afterwards.
  p::ResetRuntimeForTesting();
  velm::support::InstallFailureTrap();
  velm::support::ActivateFailureTrap(true, handler);
}

// An exception that escapes a noexcept function calls std::terminate. Without this wrapper the
// death test itself would catch the exception and the trap would not see it.
void Uncaught(void (*thrower)()) noexcept { thrower(); }

TEST(FailureTrapDeathTest, AHandlerThatDeclinesEndsWithTheFailuresOwnCode) {
  EXPECT_EXIT(
      {
        Install(LoudHandler);
        p::RaiseIoFailure(152);
      },
      ::testing::ExitedWithCode(152), "handler called\n(.|\n)*Runtime error 152 at ");
}

// The handler would exit with 99, so code 203 proves that it was passed by.
TEST(FailureTrapDeathTest, OverflowsPassTheHandlerBy) {
  EXPECT_EXIT(
      {
        Install(ExitingHandler);
        Uncaught([] { throw std::bad_alloc(); });
      },
      ::testing::ExitedWithCode(203), "Runtime error 203 at [0-9A-F]{4}:[0-9A-F]{4}\\.");
}

TEST(FailureTrapDeathTest, SwitchedOffEveryFailureEndsTheStandardWay) {
  EXPECT_EXIT(
      {
        Install(ExitingHandler);
        velm::support::ActivateFailureTrap(false, nullptr);
        p::RangeCheck(false);
      },
      ::testing::ExitedWithCode(201), "Runtime error 201 at ");
}

}  // namespace

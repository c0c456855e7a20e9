// The signal owner: handlers in their turn whatever the order they came in,
// what was there before called when none takes a signal and put back when
// the last handler goes, and one alternate stack for all.
#include <gtest/gtest.h>

#include <signal.h>

#include <vector>

#include "platform/failure_signals.h"
#include "platform/posix/signal_owner.h"

namespace velm::testing {
namespace {

namespace p = velm::platform;

// What the handlers saw, in the order they ran.
std::vector<char> gCalls;
// Slot 0 is filled by SIGUSR1 and slot 1 by any other signal, here SIGUSR2. The array starts
// zeroed, so a handler that never ran leaves SS_ONSTACK unset and its check fails.
stack_t gStackSeen[2];
// What TrapTurn returns: true takes the signal and ends the chain, false passes it on.
bool gTake = false;

bool TrapTurn(int, siginfo_t*, void*) {
  gCalls.push_back('T');
  return gTake;
}
// Always declines, so a 'K' in gCalls shows that its turn came but never stops what follows.
bool TerminalTurn(int, siginfo_t*, void*) {
  gCalls.push_back('K');
  return false;
}
// Called with a null new stack, sigaltstack only reports the current one. Asked from inside the
// handler, it sets SS_ONSTACK if the handler is running on the alternate stack. Returning true
// keeps the earlier action out of it.
bool RecordStack(int sig, siginfo_t*, void*) {
  ::sigaltstack(nullptr, &gStackSeen[sig == SIGUSR1 ? 0 : 1]);
  return true;
}
void Previous(int, siginfo_t*, void*) { gCalls.push_back('P'); }

// The flags a program sets (the C library adds its own on the way).
constexpr int kUserFlags = SA_SIGINFO | SA_RESTART | SA_ONSTACK | SA_NODEFER | SA_RESETHAND;

// A null new action makes sigaction read the current one without changing it.
struct sigaction Query(int sig) {
  struct sigaction now {};
  ::sigaction(sig, nullptr, &now);
  return now;
}

// SA_SIGINFO is always added because the handler is stored in sa_sigaction and takes three
// arguments.
void SetPrevious(int sig, int flags) {
  struct sigaction previous {};
  previous.sa_sigaction = Previous;
  previous.sa_flags = SA_SIGINFO | flags;
  sigemptyset(&previous.sa_mask);
  ::sigaction(sig, &previous, nullptr);
}

class SignalOwner : public ::testing::Test {
 protected:
  // Both signals get a known action before the owner touches them: SIGUSR1 a handler that leaves a
  // 'P', SIGUSR2 being ignored. The tests compare against these.
  void SetUp() override {
    gCalls.clear();
    gTake = false;
    SetPrevious(SIGUSR1, SA_RESTART);
    ::signal(SIGUSR2, SIG_IGN);
  }
  // The owner is reset first, so the default actions set afterwards are the ones that remain for
  // the next test.
  void TearDown() override {
    p::ResetSignalOwnerForTesting();
    ::signal(SIGUSR1, SIG_DFL);
    ::signal(SIGUSR2, SIG_DFL);
  }
};

TEST_F(SignalOwner, HandlersRunInTheirTurnWhateverTheOrderTheyCameIn) {
  for (bool trapFirst : {true, false}) {
    SCOPED_TRACE(trapFirst ? "trap registered first" : "terminal registered first");
    gCalls.clear();
    if (trapFirst) {
      ASSERT_TRUE(p::TakeSignal(SIGUSR1, TrapTurn, p::SignalTurn::FailureTrap, 0));
      ASSERT_TRUE(p::TakeSignal(SIGUSR1, TerminalTurn, p::SignalTurn::Terminal, 0));
    } else {
      ASSERT_TRUE(p::TakeSignal(SIGUSR1, TerminalTurn, p::SignalTurn::Terminal, 0));
      ASSERT_TRUE(p::TakeSignal(SIGUSR1, TrapTurn, p::SignalTurn::FailureTrap, 0));
    }
    // Registering again changes nothing about the order.
    ASSERT_TRUE(p::TakeSignal(SIGUSR1, TrapTurn, p::SignalTurn::FailureTrap, 0));
    ::raise(SIGUSR1);
    // gTake is false, so the trap declines, the terminal's handler declines and the earlier
    // handler comes last. One 'T' also shows that the repeated registration did not add a second
    // call.
    EXPECT_EQ(std::string(gCalls.begin(), gCalls.end()), "TKP");
    // Without this the second pass would find both handlers still registered and would not test
    // the other order.
    p::ResetSignalOwnerForTesting();
  }
}

TEST_F(SignalOwner, ThePreviousHandlerRunsOnlyWhenNoneTakesTheSignal) {
  ASSERT_TRUE(p::TakeSignal(SIGUSR1, TrapTurn, p::SignalTurn::FailureTrap, 0));
  ASSERT_TRUE(p::TakeSignal(SIGUSR1, TerminalTurn, p::SignalTurn::Terminal, 0));
  gTake = true;
  ::raise(SIGUSR1);
  // A taken signal stops at once: neither the later handler nor the earlier action is called.
  EXPECT_EQ(std::string(gCalls.begin(), gCalls.end()), "T");
  gCalls.clear();
  gTake = false;
  ::raise(SIGUSR1);
  EXPECT_EQ(std::string(gCalls.begin(), gCalls.end()), "TKP");
}

TEST_F(SignalOwner, ASignalNobodyTakesGetsTheDefaultActionWhenThatWasThere) {
  // The statement runs in a child process, as the signal is meant to kill it. The _exit(0) is
  // reached only if the signal did not, and then the check fails.
  EXPECT_EXIT(
      {
        ::signal(SIGUSR1, SIG_DFL);
        p::TakeSignal(SIGUSR1, TerminalTurn, p::SignalTurn::Terminal, 0);
        ::raise(SIGUSR1);
        ::_exit(0);
      },
      ::testing::KilledBySignal(SIGUSR1), "");
  // An ignored signal stays ignored.
  ASSERT_TRUE(p::TakeSignal(SIGUSR2, TerminalTurn, p::SignalTurn::Terminal, 0));
  ::raise(SIGUSR2);
  // Being ignored before does not keep the signal from the registered handler. Getting past the
  // raise matters too, since the default action of SIGUSR2 would end the test program.
  EXPECT_EQ(std::string(gCalls.begin(), gCalls.end()), "K");
}

TEST_F(SignalOwner, TheLastReleasePutsBackTheActionAndTheStackThatWereThere) {
  stack_t before{};
  ASSERT_EQ(::sigaltstack(nullptr, &before), 0);
  // Only this handler asks for SA_NODEFER, so the flag can be seen to come and go with it.
  ASSERT_TRUE(p::TakeSignal(SIGUSR1, TrapTurn, p::SignalTurn::FailureTrap, SA_NODEFER));
  ASSERT_TRUE(p::TakeSignal(SIGUSR1, TerminalTurn, p::SignalTurn::Terminal, 0));
  EXPECT_NE(Query(SIGUSR1).sa_sigaction, Previous);
  EXPECT_TRUE(Query(SIGUSR1).sa_flags & SA_NODEFER);
  EXPECT_EQ(p::ActionBeforeOwner(SIGUSR1).sa_sigaction, Previous);

  p::ReleaseSignal(SIGUSR1, TrapTurn);
  // One handler is left, so the owner's action has to stay in place.
  EXPECT_NE(Query(SIGUSR1).sa_sigaction, Previous);
  EXPECT_FALSE(Query(SIGUSR1).sa_flags & SA_NODEFER);  // only the trap asked for it
  p::ReleaseSignal(SIGUSR1, TerminalTurn);
  const struct sigaction after = Query(SIGUSR1);
  EXPECT_EQ(after.sa_sigaction, Previous);
  // These are the flags from SetUp; the mask drops any the C library added.
  EXPECT_EQ(after.sa_flags & kUserFlags, SA_SIGINFO | SA_RESTART);
  stack_t now{};
  ASSERT_EQ(::sigaltstack(nullptr, &now), 0);
  EXPECT_EQ(now.ss_sp, before.ss_sp);
  EXPECT_EQ(now.ss_flags & SS_DISABLE, before.ss_flags & SS_DISABLE);

  // The failure signals go the same way.
  const struct sigaction segvBefore = Query(SIGSEGV);
  ASSERT_TRUE(p::InstallFailureSignals(nullptr));
  EXPECT_NE(Query(SIGSEGV).sa_sigaction, segvBefore.sa_sigaction);
  p::RemoveFailureSignals();
  EXPECT_EQ(Query(SIGSEGV).sa_sigaction, segvBefore.sa_sigaction);
  EXPECT_EQ(Query(SIGSEGV).sa_flags & kUserFlags, segvBefore.sa_flags & kUserFlags);
}

TEST_F(SignalOwner, EveryHandlerRunsOnTheOneAlternateStack) {
  ASSERT_TRUE(p::InstallFailureSignals(nullptr));
  stack_t installed{};
  ASSERT_EQ(::sigaltstack(nullptr, &installed), 0);
  ASSERT_FALSE(installed.ss_flags & SS_DISABLE);
  ASSERT_TRUE(p::TakeSignal(SIGUSR1, RecordStack, p::SignalTurn::Terminal, 0));
  ASSERT_TRUE(p::TakeSignal(SIGUSR2, RecordStack, p::SignalTurn::FailureTrap, 0));
  ::raise(SIGUSR1);
  ::raise(SIGUSR2);
  for (const stack_t& seen : gStackSeen) {
    EXPECT_TRUE(seen.ss_flags & SS_ONSTACK);
    EXPECT_EQ(seen.ss_sp, installed.ss_sp);
    EXPECT_EQ(seen.ss_size, installed.ss_size);
  }
  // The two RecordStack handlers are still registered here and go with the reset in TearDown.
  p::RemoveFailureSignals();
}

}  // namespace
}  // namespace velm::testing

// The exit chain, the exit code, the closing line and the heap budget.
#include "platform/runtime.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "platform/memory.h"

namespace p = velm::platform;

namespace {

// Each exit procedure puts back the link that was current before it was installed. The links sit
// at namespace scope because an exit procedure takes no arguments.
p::ExitProcedure savedByFirst = nullptr;
p::ExitProcedure savedBySecond = nullptr;

void FirstExit() {
  p::SetExitProc(savedByFirst);
  std::fprintf(stderr, "first(%d) ", p::ExitCode());
}
// Printing comes before the code changes, so after Halt(3) this shows 3, while FirstExit, the
// restore hook and the process status all see 7.
void SecondExit() {
  p::SetExitProc(savedBySecond);
  std::fprintf(stderr, "second(%d) ", p::ExitCode());
  p::SetExitCode(7);
}
// No trailing space here, unlike the exit procedures: the hook's output comes last and the
// patterns anchor on its closing parenthesis.
void Restore() { std::fprintf(stderr, "restore(%d)", p::ExitCode()); }

TEST(HaltDeathTest, RunsTheChainNewestFirstThenRestoresAndExitsWithTheCode) {
  EXPECT_EXIT(
      {
        p::ResetRuntimeForTesting();
        savedByFirst = p::GetExitProc();
        p::SetExitProc(FirstExit);
        savedBySecond = p::GetExitProc();
        p::SetExitProc(SecondExit);
        p::SetTerminalRestore(Restore);
        p::Halt(3);
      },
      ::testing::ExitedWithCode(7), "^second\\(3\\) first\\(7\\) restore\\(7\\)$");
}

#ifndef _WIN32  // wine gives a death test's child no standard error to read
TEST(HaltDeathTest, TheClosingLineComesAfterTheTerminalIsRestored) {
  // The line is code page 437: B1h is the medium shade.
  EXPECT_EXIT(
      {
        p::ResetRuntimeForTesting();
        p::SetTerminalRestore(Restore);
        p::SetClosingLine("prog: done \xB1");
        p::Halt(0);
      },
      ::testing::ExitedWithCode(0), "^restore\\(0\\)prog: done \u2592\n$");
}
#endif

// Relinks the chain before halting, so the nested Halt goes on to FirstExit instead of entering
// this procedure again. The new code 9 replaces the 1 of the outer Halt.
void HaltsAgain() {
  p::SetExitProc(savedBySecond);
  p::Halt(9);
}

TEST(HaltDeathTest, AProcedureThatHaltsAgainLetsTheRestOfTheChainRunOnce) {
  EXPECT_EXIT(
      {
        p::ResetRuntimeForTesting();
        savedByFirst = nullptr;
        p::SetExitProc(FirstExit);
        savedBySecond = p::GetExitProc();
        p::SetExitProc(HaltsAgain);
        p::SetTerminalRestore(Restore);
        p::Halt(1);
      },
      ::testing::ExitedWithCode(9), "^first\\(9\\) restore\\(9\\)$");
}

// Both codes are multiples of 256 (512 is 2 * 256, 0x2800 is 40 * 256), so each is expected to end
// as 1. A plain 0 must still end as 0.
TEST(HaltDeathTest, ACodeWhoseLowByteIsZeroNeverEndsAsSuccess) {
  // The host keeps the low byte only: 512 would be reported as 0.
  for (const int code : {512, 0x2800}) {
    SCOPED_TRACE(code);
    EXPECT_EXIT(
        {
          p::ResetRuntimeForTesting();
          p::Halt(code);
        },
        ::testing::ExitedWithCode(1), "");
  }
  EXPECT_EXIT(
      {
        p::ResetRuntimeForTesting();
        p::Halt(0);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(Runtime, ResetForgetsChainCodeAndHook) {
  p::SetExitProc(FirstExit);
  p::SetExitCode(5);
  p::ResetRuntimeForTesting();
  EXPECT_EQ(p::GetExitProc(), nullptr);
  EXPECT_EQ(p::ExitCode(), 0);
}

TEST(HeapBudget, BlocksTakenLowerTheLargestFreeBlock) {
  p::SetHeapBudgetForTesting(0);
  const std::size_t start = p::LargestFreeBlock();
  EXPECT_LE(start, 640u * 1024);
  // Asserted, not just expected: releasing a block that was never taken would upset the count for
  // the steps below.
  ASSERT_TRUE(p::TakeBlock(64000));
  EXPECT_EQ(p::LargestFreeBlock(), start - 64000);
  p::ReleaseBlock(64000);
  EXPECT_EQ(p::LargestFreeBlock(), start);

  p::SetHeapBudgetForTesting(1000);
  EXPECT_EQ(p::LargestFreeBlock(), 1000u);
  // A refused request must take nothing, or the full 1000 asked for next would not fit.
  EXPECT_FALSE(p::TakeBlock(1001));
  ASSERT_TRUE(p::TakeBlock(1000));
  EXPECT_EQ(p::LargestFreeBlock(), 0u);
  EXPECT_FALSE(p::TakeBlock(1));
  p::SetHeapBudgetForTesting(500);  // below what is held: nothing free, no wrap
  EXPECT_EQ(p::LargestFreeBlock(), 0u);
  p::ReleaseBlock(1000);
  EXPECT_EQ(p::LargestFreeBlock(), 500u);
  // Zero brings back the default budget. Matching the starting figure also shows that every block
  // taken was given back.
  p::SetHeapBudgetForTesting(0);
  EXPECT_EQ(p::LargestFreeBlock(), start);
}

}  // namespace

// Telling a stack overflow from an invalid pointer by the faulting address.
#include <gtest/gtest.h>

#include <cstdint>

#include "platform/failure_signals.h"

namespace p = velm::platform;

namespace {

TEST(LooksLikeStackOverflow, NearTheStackOrItsGuardButNeverTheNullRegion) {
  constexpr std::uintptr_t kMiB = 1024 * 1024;
  // A stack low in the address space, as Windows places the main thread's.
  constexpr std::uintptr_t low = 0x30000, high = 0x130000;
  const struct {
    std::uintptr_t fault, sp, low, high;
    bool overflow;
  } cases[] = {
      {16, 0x30100, low, high, false},          // a write to address 16: a null pointer
      {0, 0x30100, low, high, false},
      {0xFFFF, 0, low, high, false},            // the last byte of the null region
      {0x30000 - 8, 0x30010, low, high, true},  // just below the stack pointer
      {0x2F000, 0, low, high, true},            // in the guard area under the stack
      {0x7FFF0000, 0, 0x7FFF1000, 0x7FFF1000 + kMiB, true},
      {0x50000000, 0x7FFF2000, 0x7FFF1000, 0x7FFF1000 + kMiB, false},  // far from it
      {0x2F000, 0, 0, 0, false},                // bounds unknown, no stack pointer
  };
  for (const auto& c : cases) {
    EXPECT_EQ(p::LooksLikeStackOverflow(c.fault, c.sp, c.low, c.high), c.overflow) << std::hex << c.fault;
  }
}

}  // namespace

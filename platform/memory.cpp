// The heap budget behind the program's largest-free-block decisions.
#include "platform/memory.h"

namespace velm::platform {

namespace {

constexpr std::size_t kDefaultBudget = 640 * 1024;
std::size_t g_budget = kDefaultBudget;
std::size_t g_held = 0;

}  // namespace

std::size_t LargestFreeBlock() { return g_held >= g_budget ? 0 : g_budget - g_held; }

bool TakeBlock(std::size_t size) {
  if (size > LargestFreeBlock()) return false;
  g_held += size;
  return true;
}

void ReleaseBlock(std::size_t size) { g_held = size > g_held ? 0 : g_held - size; }

void SetHeapBudgetForTesting(std::size_t bytes) { g_budget = bytes == 0 ? kDefaultBudget : bytes; }

}  // namespace velm::platform

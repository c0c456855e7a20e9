// The heap budget behind the program's largest-free-block decisions.
#include "platform/memory.h"

namespace velm::platform {

namespace {

constexpr std::size_t kDefaultBudget = 640 * 1024;
struct HeapBudget {
  std::size_t budget = kDefaultBudget;
  std::size_t held = 0;
};
HeapBudget gHeap;

}  // namespace

// Compares before subtracting because tests may set the budget below what is already held; the
// unsigned difference would otherwise wrap to a huge value.
std::size_t LargestFreeBlock() { return gHeap.held >= gHeap.budget ? 0 : gHeap.budget - gHeap.held; }

bool TakeBlock(std::size_t size) {
  if (size > LargestFreeBlock()) return false;
  gHeap.held += size;
  return true;
}

// Giving back more than is held leaves zero instead of wrapping.
void ReleaseBlock(std::size_t size) { gHeap.held = size > gHeap.held ? 0 : gHeap.held - size; }

void SetHeapBudgetForTesting(std::size_t bytes) { gHeap.budget = bytes == 0 ? kDefaultBudget : bytes; }

}  // namespace velm::platform

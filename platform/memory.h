// The heap as the program sees it: the largest block it may still take.
#pragma once

#include <cstddef>

namespace velm::platform {

// The largest free heap block (MaxAvail). The host gives no such figure, so
// this is a budget: by default 640 KiB less what the program holds through
// TakeBlock; tests may lower it.
std::size_t LargestFreeBlock();
// Takes and gives back counted blocks (buffers the program keeps for long).
bool TakeBlock(std::size_t size);
void ReleaseBlock(std::size_t size);
void SetHeapBudgetForTesting(std::size_t bytes);  // 0 puts the default back

}  // namespace velm::platform

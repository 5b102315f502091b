// The test program's own operator new and delete: they count allocations and live blocks and
// can make one chosen allocation fail, so that a test can fail each allocation of a scenario
// in turn and check the status and that nothing leaks.
#pragma once

#include <cstdint>

namespace allocfail {

// Makes the allocation `index` (0 = the next one) fail; further ones succeed.
void FailAt(int64_t index);
void Disarm();
// Allocations since the last FailAt or ResetCount.
int64_t AllocationCount();
void ResetCount();
// True when the armed failure has happened.
bool Injected();
// Blocks allocated through operator new and not yet freed.
int64_t LiveBlocks();
// The largest size asked for since the last ResetLargest.
uint64_t LargestRequest();
void ResetLargest();

}  // namespace allocfail

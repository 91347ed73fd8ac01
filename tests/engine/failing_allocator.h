// A replaced global allocator for this test program: a test arms it to make
// the n-th allocation from now on fail with std::bad_alloc, once; and it
// counts the blocks that are allocated and not yet freed, so that a test can
// tell whether everything a piece of code allocated was released again.
#pragma once

#include <cstdint>

namespace tqtest {

// Arms the allocator: the n-th allocation (1-based) on this thread fails.
// 0 disarms it.
void FailNthAllocation(std::int64_t n);
// True when the armed failure has happened since the last FailNthAllocation.
bool AllocationFailed();
// Allocations counted on this thread since the last FailNthAllocation.
std::int64_t AllocationsSinceArmed();
// Blocks from operator new (any thread) not yet given to operator delete.
std::int64_t LiveBlocks();

}  // namespace tqtest

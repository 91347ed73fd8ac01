// A replaced global allocator for this test program: a test arms it to make
// the n-th allocation from now on fail with std::bad_alloc, once.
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

}  // namespace tqtest

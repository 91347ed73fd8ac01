#include "failing_allocator.h"

#include <cstdlib>
#include <new>

namespace tqtest {
namespace {

// Plain thread_local integers: constant-initialized, so reading them never
// allocates.
thread_local std::int64_t t_countdown = 0;
thread_local std::int64_t t_count = 0;
thread_local bool t_failed = false;

void* Allocate(std::size_t size) {
  ++t_count;
  if (t_countdown > 0 && --t_countdown == 0) {
    t_failed = true;
    throw std::bad_alloc();
  }
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}

}  // namespace

void FailNthAllocation(std::int64_t n) {
  t_countdown = n;
  t_count = 0;
  t_failed = false;
}

bool AllocationFailed() { return t_failed; }

std::int64_t AllocationsSinceArmed() { return t_count; }

}  // namespace tqtest

void* operator new(std::size_t size) { return tqtest::Allocate(size); }
void* operator new[](std::size_t size) { return tqtest::Allocate(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

#include "failing_allocator.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace tqtest {
namespace {

// Plain thread_local integers: constant-initialized, so reading them never
// allocates.
thread_local std::int64_t t_countdown = 0;
thread_local std::int64_t t_count = 0;
thread_local bool t_failed = false;
// Constant-initialized as well, so it is ready before any allocation.
std::atomic<std::int64_t> g_live{0};

void* Allocate(std::size_t size) {
  ++t_count;
  if (t_countdown > 0 && --t_countdown == 0) {
    t_failed = true;
    throw std::bad_alloc();
  }
  if (void* p = std::malloc(size ? size : 1)) {
    g_live.fetch_add(1, std::memory_order_relaxed);
    return p;
  }
  throw std::bad_alloc();
}

void Free(void* p) noexcept {
  if (p == nullptr) return;
  g_live.fetch_sub(1, std::memory_order_relaxed);
  std::free(p);
}

}  // namespace

void FailNthAllocation(std::int64_t n) {
  t_countdown = n;
  t_count = 0;
  t_failed = false;
}

bool AllocationFailed() { return t_failed; }

std::int64_t AllocationsSinceArmed() { return t_count; }

std::int64_t LiveBlocks() { return g_live.load(std::memory_order_relaxed); }

}  // namespace tqtest

void* operator new(std::size_t size) { return tqtest::Allocate(size); }
void* operator new[](std::size_t size) { return tqtest::Allocate(size); }
void operator delete(void* p) noexcept { tqtest::Free(p); }
void operator delete[](void* p) noexcept { tqtest::Free(p); }
void operator delete(void* p, std::size_t) noexcept { tqtest::Free(p); }
void operator delete[](void* p, std::size_t) noexcept { tqtest::Free(p); }
// The nothrow forms too (the standard library's temporary buffers take
// them), so that every block is allocated and freed by the same pair.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return tqtest::Allocate(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return tqtest::Allocate(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void operator delete(void* p, const std::nothrow_t&) noexcept { tqtest::Free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { tqtest::Free(p); }

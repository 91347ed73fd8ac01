// The library's count of live objects.
#include "module/objects.h"

#include <atomic>

namespace tqhyjz {
namespace {

std::atomic<std::int64_t> g_live_objects{0};

}  // namespace

void LockModule() noexcept { g_live_objects.fetch_add(1, std::memory_order_relaxed); }

void UnlockModule() noexcept { g_live_objects.fetch_sub(1, std::memory_order_acq_rel); }

std::int64_t LiveObjects() noexcept { return g_live_objects.load(std::memory_order_acquire); }

}  // namespace tqhyjz

// The process-wide interrupt state and the list of open sessions that an
// interrupt reaches.
#include "ado/interrupt.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

#include "open_sessions.h"

namespace ado {
namespace {

std::atomic<bool> g_interrupted{false};
static_assert(std::atomic<bool>::is_always_lock_free,
              "RequestInterrupt must be callable from a signal handler");

std::mutex& SessionsMutex() {
  static std::mutex mutex;
  return mutex;
}

std::vector<ProviderSession*>& Sessions() {
  static std::vector<ProviderSession*> sessions;
  return sessions;
}

}  // namespace

namespace internal {

void AddOpenSession(ProviderSession* session) {
  std::lock_guard lock(SessionsMutex());
  Sessions().push_back(session);
}

void RemoveOpenSession(ProviderSession* session) {
  // Taking the lock also waits for a Cancel of this session to return, so
  // that the session is never destroyed under it.
  std::lock_guard lock(SessionsMutex());
  auto& all = Sessions();
  all.erase(std::remove(all.begin(), all.end(), session), all.end());
}

}  // namespace internal

void RequestInterrupt() noexcept { g_interrupted.store(true); }

void InterruptRunningStatements() {
  RequestInterrupt();
  std::lock_guard lock(SessionsMutex());
  for (ProviderSession* session : Sessions()) session->Cancel();
}

bool InterruptRequested() noexcept { return g_interrupted.load(); }

void ClearInterrupt() noexcept { g_interrupted.store(false); }

void RaiseInterrupted() {
  automation::Raise(kErrInterrupted, automation::Text(kInterruptedDescription));
}

}  // namespace ado

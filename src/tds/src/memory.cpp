// SQLite's allocator with per-thread budgets (see memory.h).
//
// Each allocation carries a header naming the account it was charged to and
// its size, so that freeing it credits the right account from any thread.
// An account lives while its owner (the MemoryBudget) or any allocation
// charged to it does: memory a session's thread allocated may outlive it
// (the library's caches), and is then still credited correctly.

#include "tds/memory.h"

#include <sqlite3.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace tds {

struct MemoryBudget::Account {
  explicit Account(std::int64_t l) : limit(l) {}
  const std::int64_t limit;
  std::atomic<std::int64_t> used{0};
  std::atomic<std::int64_t> peak{0};
  std::atomic<std::int64_t> refs{1};  // the owner, and one per allocation
};

namespace {

using Account = MemoryBudget::Account;

thread_local Account* current_account = nullptr;

// 16 bytes keep the caller's memory aligned as malloc's is.
struct alignas(16) Header {
  Account* account;
  std::uint64_t size;
};

void Release(Account* a) {
  if (a != nullptr && a->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete a;
}

// Charges `n` more bytes to `a`; false (nothing charged) past its limit.
bool Charge(Account* a, std::int64_t n) {
  if (a == nullptr || n <= 0) return true;
  const std::int64_t now = a->used.fetch_add(n, std::memory_order_relaxed) + n;
  if (now > a->limit) {
    a->used.fetch_sub(n, std::memory_order_relaxed);
    return false;
  }
  std::int64_t peak = a->peak.load(std::memory_order_relaxed);
  while (now > peak && !a->peak.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
  }
  return true;
}

void Credit(Account* a, std::int64_t n) {
  if (a != nullptr && n > 0) a->used.fetch_sub(n, std::memory_order_relaxed);
}

Header* HeaderOf(void* p) { return reinterpret_cast<Header*>(static_cast<char*>(p) - sizeof(Header)); }

void* Malloc(int n) {
  Account* a = current_account;
  if (n < 0 || !Charge(a, n)) return nullptr;
  void* raw = std::malloc(sizeof(Header) + static_cast<std::size_t>(n));
  if (raw == nullptr) {
    Credit(a, n);
    return nullptr;
  }
  if (a != nullptr) a->refs.fetch_add(1, std::memory_order_relaxed);
  auto* h = new (raw) Header{a, static_cast<std::uint64_t>(n)};
  return h + 1;
}

void Free(void* p) {
  if (p == nullptr) return;
  Header* h = HeaderOf(p);
  Account* a = h->account;
  const auto n = static_cast<std::int64_t>(h->size);
  std::free(h);
  Credit(a, n);
  Release(a);
}

void* Realloc(void* p, int n) {
  if (p == nullptr) return Malloc(n);
  Header* h = HeaderOf(p);
  Account* a = h->account;
  const auto old = static_cast<std::int64_t>(h->size);
  const std::int64_t grow = n - old;
  if (n < 0 || !Charge(a, grow)) return nullptr;
  void* raw = std::realloc(h, sizeof(Header) + static_cast<std::size_t>(n));
  if (raw == nullptr) {
    Credit(a, grow);
    return nullptr;
  }
  auto* moved = static_cast<Header*>(raw);
  moved->size = static_cast<std::uint64_t>(n);
  Credit(a, -grow);
  return moved + 1;
}

int Size(void* p) { return p == nullptr ? 0 : static_cast<int>(HeaderOf(p)->size); }
int Roundup(int n) { return (n + 7) & ~7; }
int Init(void*) { return SQLITE_OK; }
void Shutdown(void*) {}

}  // namespace

bool InstallMemoryBudgets() {
  static const sqlite3_mem_methods methods = {Malloc, Free, Realloc, Size, Roundup, Init, Shutdown, nullptr};
  static const bool installed = sqlite3_config(SQLITE_CONFIG_MALLOC, &methods) == SQLITE_OK;
  // Initialized here, on a thread without a budget: what the library keeps
  // for the process is charged to no session.
  return sqlite3_initialize() == SQLITE_OK && installed;
}

MemoryBudget::MemoryBudget(std::int64_t limit_bytes)
    : account_(new Account(limit_bytes)), previous_(current_account) {
  current_account = account_;
}

MemoryBudget::~MemoryBudget() {
  current_account = previous_;
  Release(account_);
}

std::int64_t MemoryBudget::used() const { return account_->used.load(std::memory_order_relaxed); }
std::int64_t MemoryBudget::peak() const { return account_->peak.load(std::memory_order_relaxed); }

}  // namespace tds

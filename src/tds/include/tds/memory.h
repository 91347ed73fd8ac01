// Memory budgets: a bound on what SQLite may allocate for the work of one
// thread, so that one session of a server process (each runs on a thread of
// its own) cannot take the memory of the others.
//
// InstallMemoryBudgets replaces SQLite's allocator, once per process and
// before SQLite is first used, with one that charges every allocation to
// the budget bound to the allocating thread (none: no bound) and credits it
// back when the allocation is freed, on whatever thread. An allocation past
// the budget fails, which SQLite reports as "out of memory" for that
// statement only (see the provider's error for it); the session stays
// usable once the statement's memory is given back.
#pragma once

#include <cstdint>

namespace tds {

// Installs the allocator and initializes SQLite. False when SQLite was
// already in use (the budgets are then not enforced).
bool InstallMemoryBudgets();

// Binds a budget of `limit_bytes` to the calling thread for its lifetime
// (the thread's earlier budget, if any, comes back at its end).
class MemoryBudget {
 public:
  explicit MemoryBudget(std::int64_t limit_bytes);
  ~MemoryBudget();
  MemoryBudget(const MemoryBudget&) = delete;
  MemoryBudget& operator=(const MemoryBudget&) = delete;

  std::int64_t used() const;
  // The most that was in use at one time.
  std::int64_t peak() const;

  struct Account;

 private:
  Account* account_;
  Account* previous_;
};

}  // namespace tds

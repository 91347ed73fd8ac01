// The observers' slots and the scopes that lend them to the connections
// opened inside them (observer.h).
#include "ado/observer.h"

#include <utility>

namespace ado {
namespace {

// The innermost scope of this thread; each thread has its own, so a scope
// never reaches the connections that other threads open meanwhile.
thread_local std::shared_ptr<ObserverSlot> t_current_scope;

}  // namespace

const char* OperationName(Operation op) {
  switch (op) {
    case Operation::kOpen:
      return "open";
    case Operation::kBegin:
      return "begin";
    case Operation::kExecute:
      return "execute";
    case Operation::kQuery:
      return "query";
    case Operation::kCommit:
      return "commit";
    case Operation::kRollback:
      return "rollback";
    case Operation::kClose:
      return "close";
  }
  return "unknown";
}

std::shared_ptr<Observer> ObserverSlot::Get() const {
  std::lock_guard lock(mutex_);
  return observer_;
}

void ObserverSlot::Empty() {
  std::shared_ptr<Observer> released;
  {
    std::lock_guard lock(mutex_);
    released = std::move(observer_);
  }
  // The observer may be destroyed here, outside the lock: its destructor
  // may use connections of its own.
}

ObserverScope::ObserverScope(std::shared_ptr<Observer> observer)
    : slot_(std::make_shared<ObserverSlot>(std::move(observer))),
      outer_(std::exchange(t_current_scope, slot_)) {}

ObserverScope::~ObserverScope() {
  slot_->Empty();
  t_current_scope = std::move(outer_);
}

std::shared_ptr<const ObserverSlot> ObserverScope::Current() { return t_current_scope; }

}  // namespace ado

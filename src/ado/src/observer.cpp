// The process's operation observer.
#include "ado/observer.h"

#include <mutex>
#include <utility>

namespace ado {
namespace {

// The observer is installed by the host at start-up and read by every
// operation of every connection, possibly on several threads.
std::mutex& ObserverMutex() {
  static std::mutex mutex;
  return mutex;
}

std::shared_ptr<Observer>& ObserverSlot() {
  static std::shared_ptr<Observer> slot;
  return slot;
}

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

void SetObserver(std::shared_ptr<Observer> observer) {
  std::lock_guard<std::mutex> lock(ObserverMutex());
  ObserverSlot() = std::move(observer);
}

std::shared_ptr<Observer> GetObserver() {
  std::lock_guard<std::mutex> lock(ObserverMutex());
  return ObserverSlot();
}

}  // namespace ado

// The operation observer: sees the operations of the ADO Connections that
// report to it (open, begin, execute, query, commit, rollback, close), with
// the statement text exactly as the caller passed it. The host program uses
// it for its trace and its progress display; nothing in ADO depends on it.
//
// Which observer a connection reports to belongs to the connection:
// - Connection::SetObserver gives it one of its own (nullptr: none), for
//   good: from then on no scope changes it, also across later Opens.
// - Otherwise the connection takes, each time it opens, the observer of the
//   innermost ObserverScope alive on the thread that opens it (none outside
//   every scope), and reports to it for as long as that scope lives: once
//   the scope has ended, the connections that took it report nothing more,
//   even while they stay open (and their later Close goes unreported).
// A scope covers its own thread only. Connections opened meanwhile on other
// threads take their own thread's scope, or none, so a program can read
// through connections of its own on several threads while a component's
// connections are observed; a connection opened inside the scope and then
// used on another thread still reports to the scope's observer.
//
// Thread safety: scopes, slots, and SetObserver on different connections
// may be used from any number of threads at once (a connection itself, as
// every ADO object, is used by one thread at a time). The observer is called on the
// thread that ran the operation, so one that several threads' connections
// report to must be thread-safe itself. Each operation takes its observer
// as it begins: one that is running when its scope ends still reports its
// end; none that begins later does.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "automation/export.h"
#include "automation/text.h"

namespace ado TQ_API {

enum class Operation { kOpen, kBegin, kExecute, kQuery, kCommit, kRollback, kClose };

// "open", "begin", "execute", "query", "commit", "rollback", "close".
const char* OperationName(Operation op);

struct OperationEvent {
  Operation op;
  automation::Text database;              // the connection's catalog
  automation::Text sql;                   // execute and query only; as sent
  std::int64_t rows = 0;                  // rows affected or returned
  double ms = 0;                          // wall time of the operation
  std::optional<automation::Text> error;  // the error's description, if it failed
};

class Observer {
 public:
  virtual ~Observer() = default;
  // Called after each operation, on the thread that ran it. Must not throw.
  virtual void OnOperation(const OperationEvent& event) noexcept = 0;
  // Called before each execute or query, so a progress display can show
  // what is running now. Must not throw.
  virtual void OnStart(Operation /*op*/, const automation::Text& /*database*/,
                       const automation::Text& /*sql*/) noexcept {}
};

// The observer that connections report to, shared by whoever set it (a
// scope, Connection::SetObserver) and those connections. Thread-safe.
class ObserverSlot {
 public:
  explicit ObserverSlot(std::shared_ptr<Observer> observer) : observer_(std::move(observer)) {}
  ObserverSlot(const ObserverSlot&) = delete;
  ObserverSlot& operator=(const ObserverSlot&) = delete;

  // The observer now; nullptr once emptied (or when it was set to none).
  std::shared_ptr<Observer> Get() const;
  // No connection of this slot reports anything from now on.
  void Empty();

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<Observer> observer_;
};

// While it lives, the connections that open on this thread and have no
// observer of their own report to `observer` (nullptr: to none, also inside
// an outer scope). Scopes nest; each must end on the thread that made it,
// inner before outer, as a local variable does.
class ObserverScope {
 public:
  explicit ObserverScope(std::shared_ptr<Observer> observer);
  ~ObserverScope();
  ObserverScope(const ObserverScope&) = delete;
  ObserverScope& operator=(const ObserverScope&) = delete;

  // The slot of the innermost scope alive on this thread; nullptr outside
  // every scope. What Connection::Open takes.
  static std::shared_ptr<const ObserverSlot> Current();

 private:
  std::shared_ptr<ObserverSlot> slot_;
  std::shared_ptr<ObserverSlot> outer_;  // the scope that was current before
};

}  // namespace ado

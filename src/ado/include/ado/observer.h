// The operation observer: sees every operation of every ADO Connection in the
// process (open, begin, execute, query, commit, rollback, close), with the
// statement text exactly as the caller passed it. The host program uses it
// for its trace and its progress display; nothing in ADO depends on it.
#pragma once

#include <cstdint>
#include <memory>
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

// Installs the process's observer (nullptr removes it). Set it before the
// connections it should see are used.
void SetObserver(std::shared_ptr<Observer> observer);
std::shared_ptr<Observer> GetObserver();

}  // namespace ado

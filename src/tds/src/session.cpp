// A client's session (see session.h).

#include "session.h"

#include <algorithm>
#include <limits>
#include <string>

#include "automation/error.h"
#include "sqlserver/server.h"

namespace tds {
namespace {

using automation::Text;

// The embedded server's lock wait in seconds for a SET LOCK_TIMEOUT value.
std::int64_t LockSeconds(std::int64_t ms) {
  constexpr std::int64_t kDay = 86400;
  if (ms < 0) return kDay;
  return std::min(kDay, (ms + 999) / 1000);
}

[[noreturn]] void Refuse(const std::string& text) {
  automation::Raise(automation::kErrDatabase, Text(text));
}

}  // namespace

Session::Session(ServerIdentity identity)
    : identity_(std::move(identity)), lock_timeout_ms_(identity_.lock_timeout_ms) {
  // The descriptors of one connection differ from those of others, so that
  // a client quoting another connection's descriptor is noticed.
  next_descriptor_ = (static_cast<std::uint64_t>(identity_.spid) << 32) + 1;
}

Session::~Session() {
  std::lock_guard<std::mutex> lock(engine_mutex_);
  if (engine_) engine_->Close();  // rolls back what is still open
}

void Session::Reopen(const Text& database, std::int64_t lock_timeout_ms) {
  ado::ConnectionString props;
  props.Set(Text("Provider"), Text("SQLite"));
  props.Set(Text("Data Source"), Text(identity_.dir.string()));
  props.Set(Text("Initial Catalog"), database);
  props.Set(Text("Lock Timeout"), Text(std::to_string(LockSeconds(lock_timeout_ms))));
  if (identity_.part_bytes > 0) {
    props.Set(Text("Max Value Size"),
              Text(std::to_string(std::min<std::int64_t>(identity_.part_bytes, std::numeric_limits<int>::max()))));
  }
  // An Interrupt from before this open was meant for what ran then; the
  // attention watcher repeats its own until the request has ended.
  open_cancelled_ = false;
  auto fresh = ado::OpenSession(props, open_cancelled_);
  std::unique_ptr<ado::ProviderSession> old;
  {
    std::lock_guard<std::mutex> lock(engine_mutex_);
    old = std::move(engine_);
    engine_ = std::move(fresh);
  }
  if (old) old->Close();
}

void Session::Use(const Text& database) {
  if (engine_in_transaction_) {
    Refuse("unsupported Transact-SQL: USE inside a transaction (a session of the embedded server "
           "belongs to one database)");
  }
  Reopen(database, lock_timeout_ms_);
  // The name as the server folder spells it.
  database_ = sqlserver::DatabasePath(identity_.dir, database).stem().string();
}

void Session::SetLockTimeout(std::int64_t milliseconds) {
  if (milliseconds < -1) Refuse("Invalid value " + std::to_string(milliseconds) + " for SET LOCK_TIMEOUT.");
  if (LockSeconds(milliseconds) == LockSeconds(lock_timeout_ms_)) {
    lock_timeout_ms_ = milliseconds;
    return;
  }
  if (engine_in_transaction_) {
    Refuse("unsupported Transact-SQL: SET LOCK_TIMEOUT inside a transaction");
  }
  Reopen(database_, milliseconds);
  lock_timeout_ms_ = milliseconds;
}

ado::ProviderSession& Session::engine() {
  if (transaction_count_ > 0 && !engine_in_transaction_) {
    engine_->Begin();
    engine_in_transaction_ = true;
  }
  return *engine_;
}

void Session::Begin() {
  if (transaction_count_ == 0) descriptor_ = next_descriptor_++;
  ++transaction_count_;
}

void Session::Commit() {
  if (transaction_count_ == 0) {
    Refuse("The COMMIT TRANSACTION request has no corresponding BEGIN TRANSACTION.");
  }
  if (transaction_count_ == 1) {
    try {
      if (engine_in_transaction_) engine_->Commit();
    } catch (...) {
      // A transaction the engine ended on its own stays counted: the client
      // sees it in @@TRANCOUNT and must roll it back, as the embedded
      // server refuses every statement until then. Any other failed commit
      // leaves nothing open.
      if (xact_state() != -1) TransactionLost();
      throw;
    }
    engine_in_transaction_ = false;
    descriptor_ = 0;
  }
  --transaction_count_;
}

void Session::Rollback() {
  if (transaction_count_ == 0) {
    Refuse("The ROLLBACK TRANSACTION request has no corresponding BEGIN TRANSACTION.");
  }
  transaction_count_ = 0;
  descriptor_ = 0;
  if (engine_in_transaction_) {
    engine_in_transaction_ = false;
    engine_->Rollback();
  }
}

void Session::TransactionLost() {
  if (transaction_count_ == 0) return;
  transaction_count_ = 0;
  descriptor_ = 0;
  if (!engine_in_transaction_) return;
  engine_in_transaction_ = false;
  try {
    engine_->Rollback();  // nothing left to undo; clears the engine's note of the loss
  } catch (const automation::Error&) {
    // Already ended either way.
  }
}

void Session::Interrupt() {
  open_cancelled_ = true;
  std::lock_guard<std::mutex> lock(engine_mutex_);
  if (engine_) engine_->Cancel();
}

int Session::xact_state() {
  if (transaction_count_ == 0) return 0;
  if (!engine_in_transaction_) return 1;
  return engine_->TransactionOpen() ? 1 : -1;
}

}  // namespace tds

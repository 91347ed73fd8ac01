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

Session::Session(ServerIdentity identity, const Text& database)
    : identity_(std::move(identity)), database_(database) {
  // The descriptors of one connection differ from those of others, so that
  // a client quoting another connection's descriptor is noticed.
  next_descriptor_ = (static_cast<std::uint64_t>(identity_.spid) << 32) + 1;
  // SQL Server waits for locks without limit unless told otherwise; the
  // embedded server's longest wait is a day.
  engine_ = Open(database, lock_timeout_ms_);
}

Session::~Session() {
  std::lock_guard<std::mutex> lock(engine_mutex_);
  if (engine_) engine_->Close();  // rolls back what is still open
}

std::unique_ptr<ado::ProviderSession> Session::Open(const Text& database, std::int64_t lock_timeout_ms) const {
  ado::ConnectionString props;
  props.Set(Text("Provider"), Text("SQLite"));
  props.Set(Text("Data Source"), Text(identity_.dir.string()));
  props.Set(Text("Initial Catalog"), database);
  props.Set(Text("Lock Timeout"), Text(std::to_string(LockSeconds(lock_timeout_ms))));
  if (identity_.part_bytes > 0) {
    props.Set(Text("Max Value Size"),
              Text(std::to_string(std::min<std::int64_t>(identity_.part_bytes, std::numeric_limits<int>::max()))));
  }
  return ado::OpenSession(props);
}

void Session::Use(const Text& database) {
  if (engine_in_transaction_) {
    Refuse("unsupported Transact-SQL: USE inside a transaction (a session of the embedded server "
           "belongs to one database)");
  }
  auto fresh = Open(database, lock_timeout_ms_);
  std::unique_ptr<ado::ProviderSession> old;
  {
    std::lock_guard<std::mutex> lock(engine_mutex_);
    old = std::move(engine_);
    engine_ = std::move(fresh);
  }
  old->Close();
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
  auto fresh = Open(database_, milliseconds);
  std::unique_ptr<ado::ProviderSession> old;
  {
    std::lock_guard<std::mutex> lock(engine_mutex_);
    old = std::move(engine_);
    engine_ = std::move(fresh);
  }
  old->Close();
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
  std::lock_guard<std::mutex> lock(engine_mutex_);
  if (engine_) engine_->Cancel();
}

int Session::xact_state() {
  if (transaction_count_ == 0) return 0;
  if (!engine_in_transaction_) return 1;
  return engine_->TransactionOpen() ? 1 : -1;
}

}  // namespace tds

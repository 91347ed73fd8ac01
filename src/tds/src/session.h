// One client's session: a session of the embedded server plus the state
// that SQL Server keeps per connection and the embedded server does not
// (transaction nesting and descriptor, NOCOUNT, implicit transactions, the
// lock timeout of SET LOCK_TIMEOUT).
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>

#include "ado/provider_interface.h"
#include "automation/text.h"

namespace tds {

struct ServerIdentity {
  std::filesystem::path dir;  // the server folder
  std::uint16_t spid = 0;     // this connection's session id
  // The most one value, stored row or statement may take in the engine,
  // and the rows a result holds back (0: the engine's own limits).
  std::int64_t part_bytes = 0;
  std::uint32_t tds_version = 0;  // the one the login agreed
  // The session's lock timeout until the client sets one with SET
  // LOCK_TIMEOUT (ServerConfig::lock_timeout_ms); it also bounds the wait
  // of the login's open.
  std::int64_t lock_timeout_ms = 0;
};

class Session {
 public:
  // A session without a database yet: the login opens one with Use (while
  // it waits, Interrupt ends the wait).
  explicit Session(ServerIdentity identity);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // The engine, for a statement: an open transaction that has not reached
  // the engine yet begins there first (see Begin).
  ado::ProviderSession& engine();
  const automation::Text& database() const { return database_; }
  std::uint16_t spid() const { return identity_.spid; }
  std::int64_t part_bytes() const { return identity_.part_bytes; }
  std::uint32_t tds_version() const { return identity_.tds_version; }

  // USE, and the login's open: opens `database` instead; refused inside a
  // transaction that has run a statement (the embedded server's sessions
  // belong to one database). Raises automation::Error when it cannot open
  // it, the session keeping the database it had.
  void Use(const automation::Text& database);
  // SET LOCK_TIMEOUT: milliseconds, -1 for no limit (the embedded server
  // waits in whole seconds, at most a day); reopens the database with it.
  // Refused like USE.
  void SetLockTimeout(std::int64_t milliseconds);
  // What the session waits for a lock now: the client's SET LOCK_TIMEOUT, or
  // the server's until then.
  std::int64_t lock_timeout_ms() const { return lock_timeout_ms_; }

  // Transactions, nested as in Transact-SQL: only the outermost begin and
  // commit reach the engine; a rollback undoes all of them. The outermost
  // begin reaches the engine with the transaction's first statement, as
  // SQL Server takes locks only when statements run: a client with
  // autocommit off is always in a transaction (each commit begins the
  // next), and would otherwise hold the embedded server's write lock, which
  // its begin takes, from one commit to the next.
  void Begin();
  void Commit();
  void Rollback();
  int transaction_count() const { return transaction_count_; }
  // XACT_STATE(): 0 without a transaction, 1 for one that can commit (also
  // one that has not reached the engine yet), -1 for one the engine ended
  // on its own, which can only be rolled back.
  int xact_state();
  // The descriptor the client quotes in ALL_HEADERS while a transaction is
  // open (0 when none).
  std::uint64_t transaction_descriptor() const { return descriptor_; }
  // Forgets the transaction after a commit failed without leaving it for
  // the client to roll back.
  void TransactionLost();

  bool nocount = false;
  bool implicit_transactions = false;
  std::int32_t text_size = 2147483647;

  // From the attention watcher's thread: stops the running statement, or
  // the wait for a lock of an open that Use or SetLockTimeout runs.
  void Interrupt();

 private:
  // Opens `database`, waiting for a lock up to `lock_timeout_ms` or until
  // Interrupt, and puts it in the place of the engine it had.
  void Reopen(const automation::Text& database, std::int64_t lock_timeout_ms);

  ServerIdentity identity_;
  automation::Text database_;
  std::int64_t lock_timeout_ms_;
  int transaction_count_ = 0;
  bool engine_in_transaction_ = false;
  std::uint64_t descriptor_ = 0;
  std::uint64_t next_descriptor_ = 0;
  std::mutex engine_mutex_;  // guards engine_ against Interrupt while it is replaced
  std::unique_ptr<ado::ProviderSession> engine_;
  std::atomic<bool> open_cancelled_{false};  // Interrupt ends the wait of the open running
};

}  // namespace tds

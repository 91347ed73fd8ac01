// A session's transactions: begin, commit and rollback (session.h).

#include "session.h"

#include <cstddef>
#include <string>

namespace sqlserver::internal {

void Session::Begin() {
  Require();
  functions_.row_count = 0;
  GuardScope server(&guard_, Access::kServer);
  if (in_txn_) Fail("a transaction is already open on this connection");
  // The begin may wait for another connection's write lock: a Cancel
  // ends that wait as it ends a statement's.
  {
    std::lock_guard<std::mutex> lock(cancel_mutex_);
    beginning_ = true;
    cancelled_ = false;
  }
  struct Begun {
    Session* s;
    ~Begun() {
      std::lock_guard<std::mutex> lock(s->cancel_mutex_);
      s->beginning_ = false;
    }
  } begun{this};
  BeginImmediate();
  in_txn_ = true;
}

void Session::Commit() {
  Require();
  functions_.row_count = 0;
  if (!in_txn_) Fail("The COMMIT TRANSACTION request has no corresponding BEGIN TRANSACTION.");
  if (sqlite3_get_autocommit(db_)) RaiseLost();
  GuardScope server(&guard_, Access::kServer);
  committing_ = true;
  ending_ = true;
  try {
    Exec("COMMIT", {});
  } catch (...) {
    committing_ = false;
    ending_ = false;
    throw;
  }
  committing_ = false;
  ending_ = false;
  EndTransaction();
}

void Session::Rollback() {
  Require();
  functions_.row_count = 0;
  if (!in_txn_) {
    Fail("The ROLLBACK TRANSACTION request has no corresponding BEGIN TRANSACTION.");
  }
  // The engine may have rolled the transaction back already (after a full
  // disk, an interrupt): then nothing is left to undo.
  GuardScope server(&guard_, Access::kServer);
  if (!sqlite3_get_autocommit(db_)) {
    ending_ = true;
    try {
      Exec("ROLLBACK", {});
    } catch (...) {
      ending_ = false;
      throw;
    }
    ending_ = false;
  }
  EndTransaction();
}

// SQLite leaves autocommit mode at BEGIN and returns to it when the
// transaction ends, by COMMIT, ROLLBACK or the engine's own rollback.
bool Session::TransactionOpen() {
  Require();
  return in_txn_ && !sqlite3_get_autocommit(db_);
}

[[noreturn]] void Session::RaiseLost() const {
  automation::Raise(automation::kErrDatabase,
                    ado::TransactionLostDescription(lost_to_.value_or(Text())));
}

// Opens a transaction holding the write lock on the session's own
// database from its first moment.
//
// SQLite waits (through the busy handler, bounded by Lock Timeout) only
// for a lock taken by a connection that holds none on that database yet.
// A transaction that has read a database and then writes it while another
// connection writes there is refused at once (SQLITE_BUSY without waiting:
// the other writer could in turn wait for this reader to finish, forever).
// Taking the write lock up front means the own database, which a
// transaction reads and writes in every order, is waited for instead.
// Attachments are detached first so that BEGIN IMMEDIATE, which write-locks
// every attached database, locks only the own one; the others are
// attached again when a statement names them and locked as it uses them.
// The limit that stays: a transaction that reads another database and then
// writes it while another connection writes that database fails with the
// deadlock-victim error instead of waiting.
// A detach the engine refuses fails the begin, with the engine's message:
// beginning with the database still attached would lock it too.
void Session::BeginImmediate() {
  for (std::size_t k = attached_.size(); k-- > 0;) {
    const Text name = attached_[k].name;
    std::string why;
    if (!Detach(k, &why)) {
      Fail("Cannot begin a transaction on database \"" + catalog_.ToUtf8() + "\": database \"" +
           name.ToUtf8() + "\" cannot be detached: " + why);
    }
  }
  Exec("BEGIN IMMEDIATE", {}, {catalog_});
}

void Session::EndTransaction() {
  in_txn_ = false;
  lost_to_.reset();
  for (Attachment& a : attached_) a.used_in_txn = false;
}

}  // namespace sqlserver::internal

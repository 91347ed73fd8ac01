// Opening and closing a session of the embedded server (session.h).

#include "session.h"

#include <sys/stat.h>

#include <string>
#include <vector>

#include "checksum_functions.h"
#include "sqlserver/server.h"

namespace sqlserver::internal {
namespace {

// SQLite keeps memory statistics by default, under one process-wide mutex
// taken on every allocation; in a build without lookaside memory that is
// every value a statement reads. Sessions that read side by side on their
// own threads (the host's forecast, the TDS front end's connections) would
// queue on it. The server reads no statistics, so it switches them off,
// once, when the library is loaded: before any connection is opened, which
// is the only time SQLite takes the setting (later it refuses, harmlessly).
const bool kMemoryStatisticsOff = [] {
  (void)sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
  return true;
}();

}  // namespace

[[noreturn]] void Fail(const std::string& description) {
  automation::Raise(automation::kErrDatabase, Text(description));
}

bool FileWriteProtected(const std::filesystem::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && (st.st_mode & 0222) == 0;
}

Session::Session(std::filesystem::path dir, Text catalog, int lock_timeout_seconds, int max_value_bytes,
                 const std::atomic<bool>* open_cancel)
    : dir_(std::move(dir)), catalog_(std::move(catalog)), lock_timeout_(lock_timeout_seconds),
      open_cancel_(open_cancel) {
  const std::filesystem::path path = DatabasePath(dir_, catalog_);
  // A transaction that a killed writer left open in any database of the
  // server (it may have spanned this one) is rolled back before this
  // connection reads anything.
  RecoverInterruptedTransactions(dir_);
  if (FileWriteProtected(path)) ReadOnly(catalog_);
  const int rc = sqlite3_open_v2(DatabaseUri(path).c_str(), &db_,
                                 SQLITE_OPEN_READWRITE | SQLITE_OPEN_URI, nullptr);
  if (rc != SQLITE_OK) {
    const std::string msg = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
    CloseHandle();
    Fail("Cannot open database \"" + catalog_.ToUtf8() + "\": " + msg);
  }
  // Both fail only on a handle that is not open; this one is.
  (void)sqlite3_extended_result_codes(db_, 1);
  (void)sqlite3_busy_handler(db_, &Session::OnBusy, this);
  // Confined before its first statement: no client statement ever runs
  // on an engine without its defences and the authorizer.
  functions_.database = catalog_.ToUtf8();
  functions_.list_databases = [this] {
    std::vector<std::string> names;
    for (const Text& name : ListDatabases(dir_)) names.push_back(name.ToUtf8());
    return names;
  };
  int confined = internal::HardenConnection(db_);
  if (confined == SQLITE_OK) confined = guard_.Install(db_);
  if (confined == SQLITE_OK) confined = internal::InstallFunctions(db_, &functions_);
  if (confined == SQLITE_OK) confined = internal::InstallChecksumFunctions(db_);
  if (confined != SQLITE_OK) {
    CloseHandle();
    Fail("Cannot open database \"" + catalog_.ToUtf8() +
         "\": the engine refused to confine the connection: " + sqlite3_errstr(confined));
  }
  if (sqlite3_db_readonly(db_, "main") == 1) {
    CloseHandle();
    ReadOnly(catalog_);
  }
  try {
    GuardScope server(&guard_, Access::kServer);
    // Its first read, where the open waits for a lock.
    PrepareSchema("main", catalog_);
  } catch (...) {
    CloseHandle();
    throw;
  }
  open_cancel_ = nullptr;
  max_attached_ = sqlite3_limit(db_, SQLITE_LIMIT_ATTACHED, -1);
  // One value, one stored row and one statement's text stay within
  // Max Value Size: the engine refuses to make anything longer.
  if (max_value_bytes > 0) {
    (void)sqlite3_limit(db_, SQLITE_LIMIT_LENGTH, max_value_bytes);
    (void)sqlite3_limit(db_, SQLITE_LIMIT_SQL_LENGTH, max_value_bytes);
  }
}

[[noreturn]] void Session::ReadOnly(const Text& name) {
  Fail("Cannot open database \"" + name.ToUtf8() +
       "\": the database file is read-only, and the server writes to every database it "
       "opens.");
}

void Session::Require() const {
  if (db_ == nullptr) automation::Raise(automation::kErrAdoClosed);
}

// Closing never fails: a rollback the engine refuses is done by the close
// itself (closing a connection rolls back its transaction), and
// sqlite3_close_v2 always succeeds, finishing later should a statement
// still be open.
void Session::CloseHandle() noexcept {
  if (db_ == nullptr) return;
  GuardScope server(&guard_, Access::kServer);
  if (in_txn_ || !sqlite3_get_autocommit(db_)) {
    (void)sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  }
  in_txn_ = false;
  (void)sqlite3_close_v2(db_);
  db_ = nullptr;
}

}  // namespace sqlserver::internal

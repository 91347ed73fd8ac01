// The host program's direct SQLite connection to the server's files
// (native_db.h): opening read-only or read-write, attaching, bounded waits
// for locks, and statements with their result codes checked.
#include "native_db.h"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <utility>

#include "automation/error.h"

namespace cli {

namespace {

// The server's URI of `file`, absolute, so that "mode=ro" holds for
// attached files too.
std::string FileUri(const std::filesystem::path& file, NativeDb::Mode mode) {
  return sqlserver::DatabaseUri(std::filesystem::absolute(file), mode == NativeDb::Mode::kReadOnly);
}

std::int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

int NativeDb::OnBusy(void* self, int /*attempt*/) {
  const auto* db = static_cast<const NativeDb*>(self);
  const std::int64_t left = db->deadline_ms_ - NowMs();
  if (left <= 0) return 0;
  std::this_thread::sleep_for(std::chrono::milliseconds(std::min<std::int64_t>(left, 10)));
  return 1;
}

NativeDb::NativeDb(const std::filesystem::path& file, Mode mode, int busy_ms)
    : name_(file.filename().string()), mode_(mode) {
  // One thread uses a connection: no mutexes.
  int flags = SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX |
              (mode == Mode::kReadOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE);
  int rc = sqlite3_open_v2(FileUri(file, mode).c_str(), &db_, flags, nullptr);
  if (rc != SQLITE_OK) {
    std::string msg = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
    (void)sqlite3_close(db_);  // a handle that failed to open holds nothing
    db_ = nullptr;
    automation::Raise(automation::kErrDatabase, name_ + ": " + msg);
  }
  deadline_ms_ = NowMs() + busy_ms;
  // Both fail only on a handle that is not open; this one is.
  (void)sqlite3_busy_handler(db_, &NativeDb::OnBusy, this);
  (void)sqlite3_extended_result_codes(db_, 1);
  // A bounded page cache (16 MiB) for the scans and key lookups of the
  // counts: enough to keep index pages hot, and flat however big the files.
  // Only the speed depends on it: should the engine refuse, the counts are
  // the same with its default cache.
  (void)sqlite3_exec(db_, "pragma cache_size=-16384", nullptr, nullptr, nullptr);
}

// sqlite3_close_v2 always succeeds (it finishes later should a statement
// still be open), and so does sqlite3_finalize of a statement whose last
// step was looked at.
NativeDb::~NativeDb() { (void)sqlite3_close_v2(db_); }

void NativeDb::Fail(int rc) const { Fail(rc, name_); }

void NativeDb::Fail(int rc, const std::string& names) const {
  std::string msg = sqlite3_errmsg(db_);
  if ((rc & 0xff) == SQLITE_BUSY || (rc & 0xff) == SQLITE_LOCKED)
    msg = "the database is locked by another process (" + msg + ")";
  automation::Raise(automation::kErrDatabase, names + ": " + msg);
}

void NativeDb::Attach(const std::filesystem::path& file, const std::string& schema) {
  // Each file's schema is read here, so that a file that is not a database
  // (or is locked) is named as the one at fault.
  QueryInt("select count(*) from main.sqlite_master");
  const std::string sql = "attach database " + QuoteSqliteText(FileUri(file, mode_)) + " as " +
                          QuoteSqliteName(schema) + "; select count(*) from " +
                          QuoteSqliteName(schema) + ".sqlite_master";
  const int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) Fail(rc, file.filename().string());
  // From here on a failure may be either file's.
  name_ += ", " + file.filename().string();
}

void NativeDb::Exec(const std::string& sql) {
  char* err = nullptr;
  int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err);
  sqlite3_free(err);
  if (rc != SQLITE_OK) Fail(rc);
}

NativeStatement NativeDb::Prepare(const std::string& sql) {
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v2(db_, sql.c_str(), static_cast<int>(sql.size()), &stmt, nullptr);
  if (rc != SQLITE_OK) Fail(rc);
  return NativeStatement(*this, stmt);
}

std::int64_t NativeDb::QueryInt(const std::string& sql) {
  NativeStatement st = Prepare(sql);
  return st.Step() ? st.Int(0) : 0;
}

NativeStatement::NativeStatement(NativeStatement&& o) noexcept
    : db_(o.db_), stmt_(std::exchange(o.stmt_, nullptr)) {}

NativeStatement::~NativeStatement() { (void)sqlite3_finalize(stmt_); }

// A bind the engine refuses (a parameter the statement lacks, a value past
// its length limit) fails with the engine's message.
void NativeStatement::Bind(int index, std::int64_t value) {
  Check(sqlite3_bind_int64(stmt_, index, value));
}
void NativeStatement::Bind(int index, double value) {
  Check(sqlite3_bind_double(stmt_, index, value));
}
void NativeStatement::Bind(int index, std::string_view text) {
  Check(sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()),
                          SQLITE_TRANSIENT));
}
void NativeStatement::BindBlob(int index, const void* data, int size) {
  Check(sqlite3_bind_blob(stmt_, index, data, size, SQLITE_TRANSIENT));
}
void NativeStatement::BindNull(int index) { Check(sqlite3_bind_null(stmt_, index)); }

void NativeStatement::Check(int rc) const {
  if (rc != SQLITE_OK) db_->Fail(rc);
}

bool NativeStatement::Step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  db_->Fail(rc);
}

void NativeStatement::Run() {
  while (Step()) {
  }
  Reset();
}

// sqlite3_reset repeats the last step's failure, which Step has raised
// already; clearing the bindings cannot fail.
void NativeStatement::Reset() {
  (void)sqlite3_reset(stmt_);
  (void)sqlite3_clear_bindings(stmt_);
}

int NativeStatement::ColumnCount() const { return sqlite3_column_count(stmt_); }
int NativeStatement::ColumnType(int i) const { return sqlite3_column_type(stmt_, i); }
std::int64_t NativeStatement::Int(int i) const { return sqlite3_column_int64(stmt_, i); }
double NativeStatement::Real(int i) const { return sqlite3_column_double(stmt_, i); }
std::string_view NativeStatement::TextAt(int i) const {
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, i));
  return p ? std::string_view(p, sqlite3_column_bytes(stmt_, i)) : std::string_view();
}
std::string_view NativeStatement::BlobAt(int i) const {
  const auto* p = static_cast<const char*>(sqlite3_column_blob(stmt_, i));
  return p ? std::string_view(p, sqlite3_column_bytes(stmt_, i)) : std::string_view();
}

}  // namespace cli

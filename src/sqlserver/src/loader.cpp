// Loading a database in bulk (sqlserver/loader.h): one connection of its
// own, one transaction, nothing synced, each insert prepared once.
#include "sqlserver/loader.h"

#include <sqlite3.h>

#include <utility>

#include "automation/error.h"
#include "sqlserver/server.h"
#include "sqlserver/translate.h"

namespace sqlserver {

struct DatabaseLoader::State {
  automation::Text name;
  sqlite3* db = nullptr;
  bool open = false;  // the transaction is open

  // Raises SQLite's error of the last call, naming the database.
  [[noreturn]] void Fail(int rc) const {
    const std::string message = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    automation::Raise(automation::kErrDatabase,
                      "Cannot load database '" + name.ToUtf8() + "': " + message);
  }
  void Exec(const std::string& sql) {
    const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) Fail(rc);
  }
  void RequireOpen() const {
    if (!open)
      automation::Raise(automation::kErrDatabase,
                        "Cannot load database '" + name.ToUtf8() + "': it was committed");
  }
};

DatabaseLoader::DatabaseLoader(const std::filesystem::path& server_dir,
                               const automation::Text& name)
    : state_(std::make_unique<State>()) {
  state_->name = name;
  const std::filesystem::path file = DatabasePath(server_dir, name);
  const std::string uri = DatabaseUri(file);
  int rc = sqlite3_open_v2(uri.c_str(), &state_->db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_URI,
                           nullptr);
  if (rc != SQLITE_OK) {
    State& s = *state_;
    const std::string message = s.db ? sqlite3_errmsg(s.db) : sqlite3_errstr(rc);
    (void)sqlite3_close_v2(s.db);  // always succeeds
    s.db = nullptr;
    automation::Raise(automation::kErrDatabase,
                      "Cannot load database '" + name.ToUtf8() + "': " + message);
  }
  try {
    // A database being built: durability buys nothing until it is a
    // server's, and a large cache keeps the tables' pages in memory.
    state_->Exec("PRAGMA synchronous=OFF; PRAGMA cache_size=-65536; BEGIN");
    state_->open = true;
  } catch (...) {
    (void)sqlite3_close_v2(state_->db);
    throw;
  }
}

DatabaseLoader::~DatabaseLoader() {
  // Closing with the transaction open rolls it back.
  (void)sqlite3_close_v2(state_->db);
}

void DatabaseLoader::Execute(const automation::Text& tsql) {
  state_->RequireOpen();
  state_->Exec(Translate(tsql, state_->name).sqlite);
}

void DatabaseLoader::ExecuteNative(const std::string& sqlite_script) {
  state_->RequireOpen();
  state_->Exec(sqlite_script);
}

DatabaseLoader::Rows DatabaseLoader::Insert(const automation::Text& table,
                                            const std::vector<automation::Text>& columns) {
  state_->RequireOpen();
  std::string names, marks;
  for (const automation::Text& column : columns) {
    names += (names.empty() ? "" : ",") + QuoteSqliteName(column.ToUtf8());
    marks += marks.empty() ? "?" : ",?";
  }
  const std::string sql =
      "INSERT INTO " + QuoteSqliteName(table.ToUtf8()) + "(" + names + ") VALUES (" + marks + ")";
  sqlite3_stmt* stmt = nullptr;
  const int rc =
      sqlite3_prepare_v2(state_->db, sql.c_str(), static_cast<int>(sql.size()), &stmt, nullptr);
  if (rc != SQLITE_OK) {
    (void)sqlite3_finalize(stmt);  // nothing was prepared
    state_->Fail(rc);
  }
  return Rows(*this, stmt, columns.size());
}

void DatabaseLoader::Commit() {
  state_->RequireOpen();
  state_->Exec("COMMIT");
  state_->open = false;
}

DatabaseLoader::Rows::Rows(DatabaseLoader& loader, void* statement, std::size_t columns)
    : loader_(&loader), statement_(statement), columns_(columns) {}

DatabaseLoader::Rows::Rows(Rows&& other) noexcept
    : loader_(other.loader_),
      statement_(std::exchange(other.statement_, nullptr)),
      columns_(other.columns_) {}

DatabaseLoader::Rows::~Rows() { (void)sqlite3_finalize(static_cast<sqlite3_stmt*>(statement_)); }

void DatabaseLoader::Rows::Add(std::span<const Value> values) {
  State& s = *loader_->state_;
  s.RequireOpen();
  if (values.size() != columns_)
    automation::Raise(automation::kErrDatabase,
                      "Cannot load database '" + s.name.ToUtf8() + "': a row of " +
                          std::to_string(values.size()) + " values for " +
                          std::to_string(columns_) + " columns");
  auto* stmt = static_cast<sqlite3_stmt*>(statement_);
  for (std::size_t i = 0; i < values.size(); ++i) {
    const int index = static_cast<int>(i) + 1;
    const Value& v = values[i];
    int rc;
    if (const auto* n = std::get_if<std::int64_t>(&v))
      rc = sqlite3_bind_int64(stmt, index, *n);
    else if (const auto* d = std::get_if<double>(&v))
      rc = sqlite3_bind_double(stmt, index, *d);
    else if (const auto* t = std::get_if<std::string>(&v))
      // The text outlives the step below.
      rc = sqlite3_bind_text(stmt, index, t->data(), static_cast<int>(t->size()), SQLITE_STATIC);
    else
      rc = sqlite3_bind_null(stmt, index);
    if (rc != SQLITE_OK) s.Fail(rc);
  }
  const int rc = sqlite3_step(stmt);
  (void)sqlite3_reset(stmt);  // its error is the step's, raised below
  if (rc != SQLITE_DONE) s.Fail(rc);
}

}  // namespace sqlserver

// NativeDb: the host program's own direct connection to a database file of
// the embedded server.
//
// Only the sample server's builder (`demo`) uses it; a run reads and checks
// everything through the run's own provider (host_db.h), so that it works
// alike on a SQL Server. Every failure raises automation::Error with
// SQLite's message and the files' names (never the statement, which is the
// host's own business).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "sqlserver/server.h"

struct sqlite3;
struct sqlite3_stmt;

namespace cli {

class NativeStatement;

class NativeDb {
 public:
  enum class Mode { kReadOnly, kReadWrite };
  // The server's own default lock timeout.
  static constexpr int kDefaultBusyMs = sqlserver::kDefaultLockTimeoutSeconds * 1000;

  // Opens an existing file; never creates one. `busy_ms` bounds the time that
  // this connection waits for other processes' locks, in all over its life:
  // one bound per check, however many statements the check runs.
  NativeDb(const std::filesystem::path& file, Mode mode, int busy_ms = kDefaultBusyMs);
  ~NativeDb();
  NativeDb(const NativeDb&) = delete;
  NativeDb& operator=(const NativeDb&) = delete;

  // Attaches another existing file under `schema`, with this connection's mode.
  void Attach(const std::filesystem::path& file, const std::string& schema);
  // Runs a script (several statements allowed).
  void Exec(const std::string& sql);
  NativeStatement Prepare(const std::string& sql);
  // The first column of the first row as an integer (0 when no row).
  std::int64_t QueryInt(const std::string& sql);

  sqlite3* Handle() const { return db_; }
  const std::string& Name() const { return name_; }
  [[noreturn]] void Fail(int rc) const;
  // The same, naming `names` as the files at fault.
  [[noreturn]] void Fail(int rc, const std::string& names) const;

 private:
  static int OnBusy(void* self, int attempt);

  sqlite3* db_ = nullptr;
  std::string name_;  // the file's name, then those of attached files
  Mode mode_;
  std::int64_t deadline_ms_ = 0;  // steady clock, when waiting stops
};

// A prepared statement; finalized on destruction.
class NativeStatement {
 public:
  NativeStatement(NativeDb& db, sqlite3_stmt* stmt) : db_(&db), stmt_(stmt) {}
  NativeStatement(NativeStatement&& o) noexcept;
  ~NativeStatement();

  void Bind(int index, std::int64_t value);
  void Bind(int index, double value);
  void Bind(int index, std::string_view text);
  void BindBlob(int index, const void* data, int size);
  void BindNull(int index);
  // True while a row is available.
  bool Step();
  // Runs a statement that returns no row, then resets it for the next binding.
  void Run();
  void Reset();

  int ColumnCount() const;
  int ColumnType(int i) const;  // SQLITE_INTEGER, ... SQLITE_NULL
  std::int64_t Int(int i) const;
  double Real(int i) const;
  std::string_view TextAt(int i) const;
  std::string_view BlobAt(int i) const;

 private:
  // Raises the engine's error for a result code other than SQLITE_OK.
  void Check(int rc) const;

  NativeDb* db_;
  sqlite3_stmt* stmt_;
};

// The host's own statements quote names and texts by the server's rule.
using sqlserver::QuoteSqliteName;
using sqlserver::QuoteSqliteText;

}  // namespace cli

// The session of the embedded server: one connection to one database of a
// server directory, reaching the server's other databases by attaching them
// on demand. Its members are defined by concern: opening and closing
// (session.cpp), the client's statements (session_statements.cpp), its
// transactions (session_transactions.cpp), the attached databases
// (session_attachments.cpp), the errors a statement reports
// (session_errors.cpp), the trigger switch (session_triggers.cpp), and the
// values it reads and binds (session_values.cpp); the statement bounds, which
// the busy and progress handlers and Cancel share, are here.
//
// Journal: every database of a session, the main one and each attached one,
// runs in rollback-journal mode (journal_mode=DELETE) with synchronous=FULL,
// never WAL. A transaction that writes several files then commits through a
// super-journal, which makes the commit atomic across all of them: after a
// crash either every database shows the transaction or none does. In WAL
// mode each database commits on its own and a crash can leave one file
// committed and another not, which would break a carry-forward that writes
// the account, the system and the workflow databases in one transaction.

#pragma once

#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "ado/interrupt.h"
#include "ado/provider_interface.h"
#include "automation/error.h"
#include "confinement.h"
#include "functions.h"
#include "sqlserver/translate.h"

namespace sqlserver::internal {

using automation::Text;
using automation::Variant;
using Clock = std::chrono::steady_clock;
using GuardScope = EngineGuard::Scope;

// An allocation past the budget of the session's thread (see
// tds/memory.h, which tqsqlserver installs) fails the statement with this.
inline constexpr char kSessionMemoryExhausted[] =
    "There is insufficient memory for this session to run the query: it reached the memory the "
    "server allows one session.";

[[noreturn]] void Fail(const std::string& description);

// Finalizes on every path. The code sqlite3_finalize returns repeats the
// last step's failure, which the step's caller has already looked at.
struct StmtDeleter {
  void operator()(sqlite3_stmt* s) const noexcept { sqlite3_finalize(s); }
};
using Stmt = std::unique_ptr<sqlite3_stmt, StmtDeleter>;

// Whether the file at `path` has every write permission bit cleared.
bool FileWriteProtected(const std::filesystem::path& path);

class Session final : public ado::ProviderSession {
 public:
  // Opens `catalog` of the server folder `dir`. A wait for another
  // connection's lock while it opens ends when `open_cancel` (when given;
  // read only until the constructor returns) turns true, and the open fails
  // as a cancelled statement does.
  Session(std::filesystem::path dir, Text catalog, int lock_timeout_seconds, int max_value_bytes,
          const std::atomic<bool>* open_cancel = nullptr);

  ~Session() override { CloseHandle(); }

  Text Catalog() const override { return catalog_; }

  std::int64_t Execute(const Text& sql, std::int32_t timeout_seconds) override;
  ado::ResultSet Query(const Text& sql, std::int32_t timeout_seconds) override;

  void Stream(const Text& sql, std::int32_t timeout_seconds, const ColumnsSink& on_columns,
              const RowSink& on_row) override;
  void BindParameters(std::vector<ado::Parameter> parameters) override;
  void Begin() override;
  void Commit() override;
  void Rollback() override;
  bool TransactionOpen() override;

  void Close() override { CloseHandle(); }

  // From another thread: stops the statement running on the handle
  // (sqlite3_interrupt) and ends a lock wait of that statement or of a
  // begin (the busy handler sees `cancelled_`). Only a statement's
  // (StartStatement to EndStatement) or a begin's: a commit or rollback,
  // which runs outside those bounds, is left to end, and the handle is never
  // closed while a statement runs.
  void Cancel() noexcept override {
    std::lock_guard<std::mutex> lock(cancel_mutex_);
    if (in_statement_ || beginning_) cancelled_ = true;
    if (in_statement_) sqlite3_interrupt(db_);
  }

 private:
  struct Attachment {
    Text name;  // as first written; SQLite's schema name
    std::uint64_t last_use = 0;
    bool used_in_txn = false;  // a DETACH would fail until the transaction ends
  };

  // Runs one statement of the caller's. Once the engine has ended the
  // transaction the caller began (SQLite rolls back on its own after a full
  // disk, an interrupt, "on conflict rollback"), every statement is refused
  // until Rollback: run in autocommit, it would commit alone.
  template <class F>
  std::int64_t Statement(F&& run) {
    Require();
    if (in_txn_ && sqlite3_get_autocommit(db_)) {
      // While the run is being interrupted, its statements keep failing as
      // interrupted: that is the error the caller's error path looks for.
      if (ado::InterruptRequested()) ado::RaiseInterrupted();
      RaiseLost();
    }
    try {
      return run();
    } catch (const automation::Error& e) {
      if (in_txn_ && sqlite3_get_autocommit(db_) && !lost_to_) lost_to_ = e.Description();
      throw;
    }
  }

  [[noreturn]] void RaiseLost() const;
  Translation TranslateStatement(const Text& sql);
  [[noreturn]] static void ReadOnly(const Text& name);
  void Require() const;
  void CloseHandle() noexcept;
  void PrepareSchema(const std::string& schema, const Text& name);

  Stmt Prepare(const std::string& sql, const std::vector<Text>& databases = {},
               const std::string& prefix = {});

  void Bind(const Stmt& stmt, const std::vector<std::string>& args,
            const std::vector<Text>& databases = {}, const std::string& prefix = {});

  void Exec(const std::string& sql, const std::vector<std::string>& args,
            const std::vector<Text>& databases = {}, const std::string& prefix = {});
  std::vector<Text> AllDatabases() const;
  void BeginImmediate();
  void EndTransaction();
  [[noreturn]] void Raise(int rc, const std::vector<Text>& databases, const std::string& prefix);
  std::string LockedNames(const std::vector<Text>& databases);
  static bool WriterInThisProcess(const std::filesystem::path& path);

  // Waits for another connection's lock: a few short sleeps, then longer
  // ones, for at most Lock Timeout seconds per wait and never past the
  // statement's own deadline. An interrupt of the process or a Cancel of
  // this session ends every wait (a statement's, a begin's, an open's)
  // except a commit's or a rollback's, which are never cut short.
  static int OnBusy(void* self, int count) {
    auto* s = static_cast<Session*>(self);
    const auto now = Clock::now();
    if (count == 0) s->busy_since_ = now;
    s->waited_ = true;
    if (!s->ending_ && ado::InterruptRequested()) {
      s->interrupted_ = true;
      return 0;
    }
    if (!s->ending_ && (s->cancelled_.load() || (s->open_cancel_ != nullptr && s->open_cancel_->load()))) {
      s->wait_cancelled_ = true;
      return 0;
    }
    if (s->deadline_ && now >= *s->deadline_) {
      s->timed_out_ = true;
      return 0;
    }
    if (now - s->busy_since_ >= std::chrono::seconds(s->lock_timeout_)) return 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(count < 10 ? 1 : 10));
    return 1;
  }

  // Runs every thousand steps of a statement's program: stops it when its
  // time is up or when the run was interrupted. Commits run without it.
  static int OnProgress(void* self) {
    auto* s = static_cast<Session*>(self);
    if (ado::InterruptRequested()) {
      s->interrupted_ = true;
      return 1;
    }
    if (s->deadline_ && Clock::now() >= *s->deadline_) {
      s->timed_out_ = true;
      return 1;
    }
    return 0;
  }

  // A statement begins: it may stop for its time limit (0: none) or for
  // an interrupt, also while it waits for a lock.
  void StartStatement(std::int32_t timeout_seconds) noexcept {
    timed_out_ = false;
    waited_ = false;
    interrupted_ = false;
    wait_cancelled_ = false;
    {
      std::lock_guard<std::mutex> lock(cancel_mutex_);
      in_statement_ = true;
      cancelled_ = false;
    }
    if (timeout_seconds > 0) {
      deadline_ = Clock::now() + std::chrono::seconds(timeout_seconds);
    } else {
      deadline_.reset();
    }
    sqlite3_progress_handler(db_, 1000, &Session::OnProgress, this);
  }

  void EndStatement() noexcept {
    {
      std::lock_guard<std::mutex> lock(cancel_mutex_);
      in_statement_ = false;
    }
    deadline_.reset();
    sqlite3_progress_handler(db_, 0, nullptr, nullptr);
  }

  void Attach(const std::vector<Text>& names);
  bool Detach(std::size_t index, std::string* why = nullptr);
  void Evict(const std::vector<Text>& needed, const Text& wanted);
  void RefuseRowVersionValues(const Translation& tr);

  // Holds a statement's deadline and its stop on an interrupt while it
  // runs; the operations after it (commit, say) run without either.
  class DeadlineScope {
   public:
    DeadlineScope(Session* s, std::int32_t timeout_seconds) : s_(s) {
      s_->StartStatement(timeout_seconds);
    }
    ~DeadlineScope() { s_->EndStatement(); }
    DeadlineScope(const DeadlineScope&) = delete;
    DeadlineScope& operator=(const DeadlineScope&) = delete;

   private:
    Session* s_;
  };

  // Where the rows of a streamed read go instead of into a ResultSet.
  struct Streaming {
    const ColumnsSink* on_columns;
    const RowSink* on_row;
  };

  std::int64_t Run(const Translation& tr, std::int32_t timeout_seconds, ado::ResultSet* result,
                   const Streaming* streaming = nullptr);
  Stmt PrepareTranslation(const Translation& tr, const std::vector<Text>& involved);
  void ReadRows(sqlite3_stmt* stmt, const std::vector<Text>& involved, ado::ResultSet* result,
                const Streaming* streaming, std::int64_t* rows);

  // Sets @@ROWCOUNT when a statement ends, however it ends: `value` once
  // it succeeded, else 0.
  struct RowCountScope {
    explicit RowCountScope(std::int64_t* slot) : slot_(slot) {}
    ~RowCountScope() { *slot_ = std::uncaught_exceptions() > exceptions_ ? 0 : value; }
    RowCountScope(const RowCountScope&) = delete;
    RowCountScope& operator=(const RowCountScope&) = delete;
    std::int64_t value = 0;

   private:
    std::int64_t* slot_;
    int exceptions_ = std::uncaught_exceptions();
  };

  void SwitchTriggers(const Text& table, bool disable);

  std::vector<std::pair<std::string, std::string>> Rows2(const std::string& sql,
                                                         const std::vector<std::string>& args);
  void DisableTriggers(const std::string& table);

  // The columns of the trigger store, as it is created and as the schema
  // then keeps it.
  static constexpr char kTriggerStoreColumns[] =
      "(table_name TEXT NOT NULL COLLATE NOCASE, trigger_name TEXT NOT NULL, definition TEXT NOT "
      "NULL)";

  bool HasTriggerStore();
  void EnableTriggers(const std::string& table);

  void RecreateTrigger(const std::string& table, const std::string& trigger,
                       const std::string& definition);

  sqlite3* db_ = nullptr;
  std::filesystem::path dir_;
  Text catalog_;
  int lock_timeout_;
  int max_attached_ = 10;
  std::vector<Attachment> attached_;
  std::uint64_t clock_ = 0;
  bool in_txn_ = false;
  // What BindParameters bound, and their names in lower case.
  std::vector<ado::Parameter> parameters_;
  std::vector<std::string> parameter_names_;
  std::optional<Text> lost_to_;  // the error after which the engine ended in_txn_'s transaction
  bool committing_ = false;  // the COMMIT is running (for the lock message)
  bool ending_ = false;      // a COMMIT or ROLLBACK is running: its lock wait is never cut short
  std::optional<Clock::time_point> deadline_;
  Clock::time_point busy_since_;
  bool timed_out_ = false;
  bool waited_ = false;        // the busy handler ran for the current statement
  bool in_statement_ = false;  // a statement runs (not a commit or rollback); set under cancel_mutex_
  bool beginning_ = false;     // Begin runs; set under cancel_mutex_
  // A Cancel came during the current statement or begin: its lock wait ends.
  std::atomic<bool> cancelled_{false};
  const std::atomic<bool>* open_cancel_ = nullptr;  // the opener's, while the constructor runs
  std::mutex cancel_mutex_;    // held by Cancel while it interrupts the statement
  bool interrupted_ = false;   // the current statement stopped for an interrupt
  bool wait_cancelled_ = false;  // a Cancel ended the current statement's or begin's lock wait
  internal::EngineGuard guard_;  // the connection's authorizer
  internal::FunctionSettings functions_;  // the settings its functions read
};

}  // namespace sqlserver::internal

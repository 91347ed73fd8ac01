// HostDb: the host program's own reads and checks around a run, through
// the same ADO provider as the run and in Transact-SQL that SQL Server
// accepts, so that they hold alike on the embedded server and on a SQL
// Server.
//
// Its sessions are ADO connections that report to no observer, wherever
// they are opened: the run's observer (its trace and progress display) sees
// the component's operations only. Every failure raises automation::Error
// with the provider's description, the password masked (as ADO masks it).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ado/ado.h"
#include "automation/text.h"

namespace cli {

// One session of the provider on one database: an ADO connection without a
// time limit on its statements (the server's lock timeout bounds the waits)
// and without an observer. An interrupt of the process (ado/interrupt.h)
// stops its running statement as it stops every connection's.
class HostSession {
 public:
  explicit HostSession(automation::Ref<ado::Connection> connection);
  ~HostSession();
  HostSession(const HostSession&) = delete;
  HostSession& operator=(const HostSession&) = delete;

  std::int64_t Execute(const std::string& sql);
  ado::ResultSet Query(const std::string& sql);
  // The first column of the first row as an integer (0 without a row or
  // for Null).
  std::int64_t QueryInt(const std::string& sql);
  // A forward-only read that holds one row at a time
  // (ado::Connection::Stream).
  void Stream(const std::string& sql, const ado::Connection::ColumnsSink& on_columns,
              const ado::Connection::RowSink& on_row);
  void Begin();
  // Ends a transaction that Begin opened, undoing it; never raises (a
  // destructor calls it).
  void Rollback() noexcept;

 private:
  automation::Ref<ado::Connection> connection_;
};

class HostDb {
 public:
  // `connection_string` names the provider and the run's login database;
  // `password` is the one the run is given (empty for none).
  HostDb(const std::string& connection_string, automation::Text password);
  // A session on `database` of the same server, opened on first use and
  // kept. Raises the provider's error when the database cannot be opened.
  HostSession& On(const std::string& database);
  // Opens a fresh session on `database`, not kept.
  std::unique_ptr<HostSession> Open(const std::string& database) const;

  // Runs every task once, side by side on up to `max_sessions` sessions of
  // `database` (the kept one and further ones, opened on first use and kept
  // for the next call), each session on one thread
  // and one task at a time, the tasks taken in their order. For reads that
  // each cover a table of their own: on a server with several processors
  // they take about as long as the longest of them instead of their sum.
  // Fewer sessions are used where the process may run on fewer processors, or
  // where a further session or thread cannot be had. Once every task has
  // ended, raises the error of the first task (in their order) that
  // failed.
  using Task = std::function<void(HostSession&)>;
  void RunSideBySide(const std::string& database, const std::vector<Task>& tasks,
                     std::size_t max_sessions);
  // Closes the further sessions RunSideBySide kept (the sessions of On
  // stay), so that they take no room on a server that takes few.
  void CloseFurtherSessions() noexcept { helper_sessions_.clear(); }

 private:
  ado::ConnectionString props_;  // the run's, without the password
  automation::Text secret_;
  std::map<std::string, std::unique_ptr<HostSession>> sessions_;
  // RunSideBySide's further sessions per database, by thread; a slot is
  // empty until its session could be had.
  std::map<std::string, std::vector<std::unique_ptr<HostSession>>> helper_sessions_;
};

// The processors this process may run on (taskset, a container's cpuset),
// which may be fewer than the machine has: how many reads are worth running
// side by side.
std::size_t UsableProcessors();

// Runs body(0) on this thread and body(1) to body(count - 1) on further
// threads side by side, and returns when all have returned. Where a thread
// cannot be had, fewer run: each body takes its work from what is shared,
// so those that run do all of it.
void OnThreads(std::size_t count, const std::function<void(std::size_t)>& body);

// Transact-SQL spellings: a name in brackets, a Unicode string literal, a
// table of another database ([db]..[table]).
std::string Bracket(std::string_view name);
std::string NLiteral(std::string_view text);
std::string TableOf(std::string_view database, std::string_view table);

}  // namespace cli

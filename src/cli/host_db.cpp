#include "host_db.h"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <functional>
#include <thread>
#include <utility>

#include "ado/sql_text.h"
#include "automation/error.h"

namespace cli {

using automation::Text;

HostSession::HostSession(automation::Ref<ado::Connection> connection)
    : connection_(std::move(connection)) {}

// Closing the connection rolls back a transaction left open; a failure
// there changes nothing that was read.
HostSession::~HostSession() {
  try {
    connection_->Close();
  } catch (...) {  // a destructor never throws
  }
}

std::int64_t HostSession::Execute(const std::string& sql) {
  return connection_->Execute(Text(sql));
}

ado::ResultSet HostSession::Query(const std::string& sql) { return connection_->Query(Text(sql)); }

std::int64_t HostSession::QueryInt(const std::string& sql) {
  const ado::ResultSet r = Query(sql);
  if (r.rows.empty() || r.rows[0].empty() || !r.rows[0][0].IsNumeric()) return 0;
  return r.rows[0][0].ToInt64();
}

void HostSession::Stream(const std::string& sql, const ado::Connection::ColumnsSink& on_columns,
                         const ado::Connection::RowSink& on_row) {
  connection_->Stream(Text(sql), on_columns, on_row);
}

void HostSession::Begin() { connection_->BeginTrans(); }

void HostSession::Rollback() noexcept {
  if (!connection_->InTransaction()) return;
  try {
    connection_->RollbackTrans();
  } catch (...) {  // closing the connection rolls back what is left
  }
}

HostDb::HostDb(const std::string& connection_string, Text password)
    : props_(ado::ConnectionString::Parse(Text(connection_string))), secret_(std::move(password)) {
  // The server's log and its sessions name the program that connected.
  if (!props_.Get(u"Application Name")) props_.Set(u"Application Name", Text("carryforward"));
}

std::unique_ptr<HostSession> HostDb::Open(const std::string& database) const {
  ado::ConnectionString props = props_;
  props.Set(u"Initial Catalog", Text(database));
  auto connection = automation::MakeRef<ado::Connection>();
  // The program's own reads: never the run's, whatever scope is open.
  connection->SetObserver(nullptr);
  // Short reads and checks: no time limit of their own (the server's lock
  // timeout bounds the waits).
  connection->SetCommandTimeout(0);
  connection->Open(props.ToText(false), Text(), secret_);
  return std::make_unique<HostSession>(std::move(connection));
}

HostSession& HostDb::On(const std::string& database) {
  auto it = sessions_.find(database);
  if (it == sessions_.end()) it = sessions_.emplace(database, Open(database)).first;
  return *it->second;
}

std::size_t UsableProcessors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
    return static_cast<std::size_t>(CPU_COUNT(&set));
  return std::max(1u, std::thread::hardware_concurrency());
}

void OnThreads(std::size_t count, const std::function<void(std::size_t)>& body) {
  std::vector<std::thread> threads;
  threads.reserve(count);
  for (std::size_t k = 1; k < count; ++k) {
    try {
      threads.emplace_back(body, k);
    } catch (...) {
      break;  // no further thread: those started and this one share the work
    }
  }
  body(0);
  for (auto& t : threads) t.join();
}

void HostDb::RunSideBySide(const std::string& database, const std::vector<Task>& tasks,
                           std::size_t max_sessions) {
  const std::size_t wanted = std::min({max_sessions, tasks.size(), UsableProcessors()});
  HostSession& kept = On(database);

  std::atomic<std::size_t> next{0};
  std::vector<std::exception_ptr> failed(tasks.size());
  auto work = [&](HostSession& session) {
    for (std::size_t i; (i = next.fetch_add(1)) < tasks.size();) {
      try {
        tasks[i](session);
      } catch (...) {
        failed[i] = std::current_exception();
      }
    }
  };
  // Each further thread has a session of its own, opened by the thread the
  // first time, so that the logins overlap the work, and kept for the next
  // reads (the forecast, the reconciliation), which then log in no more.
  // One whose session cannot be had (a server that takes no more) leaves
  // the tasks to the others.
  std::vector<std::unique_ptr<HostSession>>& helpers = helper_sessions_[database];
  if (helpers.size() < wanted) helpers.resize(wanted);
  auto helper = [&](std::size_t k) {
    if (!helpers[k]) {
      try {
        helpers[k] = Open(database);
      } catch (...) {
        return;
      }
    }
    work(*helpers[k]);
  };
  OnThreads(wanted, [&](std::size_t k) { k == 0 ? work(kept) : helper(k); });
  for (const auto& e : failed)
    if (e) std::rethrow_exception(e);
}

std::string Bracket(std::string_view name) { return ado::QuoteName(Text::FromUtf8(name)).ToUtf8(); }
std::string NLiteral(std::string_view text) {
  return "N" + ado::QuoteLiteral(Text::FromUtf8(text)).ToUtf8();
}

std::string TableOf(std::string_view database, std::string_view table) {
  return Bracket(database) + ".." + Bracket(table);
}

}  // namespace cli

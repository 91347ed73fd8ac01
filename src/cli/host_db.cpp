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

namespace {

// `e` with every password masked, the literal `secret` too.
automation::Error Masked(const automation::Error& e, const Text& secret) {
  return automation::Error(e.Number(), ado::MaskSecrets(e.Description(), secret), e.Source());
}

}  // namespace

HostSession::HostSession(std::unique_ptr<ado::ProviderSession> session, Text secret)
    : session_(std::move(session)), secret_(std::move(secret)) {}

HostSession::~HostSession() {
  Rollback();
  if (!session_) return;
  try {
    session_->Close();
  } catch (...) {  // a destructor never throws; nothing was changed
  }
}

template <class F>
auto HostSession::Guarded(F&& body) {
  try {
    return body();
  } catch (const automation::Error& e) {
    throw Masked(e, secret_);
  }
}

// The program's statements are short reads and checks: no time limit of
// their own (the server's lock timeout bounds the waits).
constexpr std::int32_t kNoTimeout = 0;

std::int64_t HostSession::Execute(const std::string& sql) {
  return Guarded([&] { return session_->Execute(Text(sql), kNoTimeout); });
}

ado::ResultSet HostSession::Query(const std::string& sql) {
  return Guarded([&] { return session_->Query(Text(sql), kNoTimeout); });
}

std::int64_t HostSession::QueryInt(const std::string& sql) {
  const ado::ResultSet r = Query(sql);
  if (r.rows.empty() || r.rows[0].empty() || !r.rows[0][0].IsNumeric()) return 0;
  return r.rows[0][0].ToInt64();
}

void HostSession::Stream(const std::string& sql,
                         const ado::ProviderSession::ColumnsSink& on_columns,
                         const ado::ProviderSession::RowSink& on_row) {
  Guarded([&] { session_->Stream(Text(sql), kNoTimeout, on_columns, on_row); });
}

void HostSession::Begin() {
  Guarded([&] { session_->Begin(); });
  in_transaction_ = true;
}

void HostSession::Rollback() noexcept {
  if (!in_transaction_) return;
  in_transaction_ = false;
  try {
    session_->Rollback();
  } catch (...) {  // closing the session rolls back what is left
  }
}

HostDb::HostDb(const std::string& connection_string, Text password)
    : props_(ado::ConnectionString::Parse(Text(connection_string))), secret_(std::move(password)) {
  if (!secret_.IsEmpty()) props_.Set(u"Password", secret_);
  // The server's log and its sessions name the program that connected.
  if (!props_.Get(u"Application Name")) props_.Set(u"Application Name", Text("carryforward"));
}

std::unique_ptr<HostSession> HostDb::Open(const std::string& database) const {
  ado::ConnectionString props = props_;
  props.Set(u"Initial Catalog", Text(database));
  std::unique_ptr<ado::ProviderSession> session;
  try {
    session = ado::OpenSession(props);
  } catch (const automation::Error& e) {
    throw Masked(e, secret_);
  }
  return std::make_unique<HostSession>(std::move(session), secret_);
}

HostSession& HostDb::On(const std::string& database) {
  auto it = sessions_.find(database);
  if (it == sessions_.end()) it = sessions_.emplace(database, Open(database)).first;
  return *it->second;
}

namespace {

// The processors this process may run on (taskset, a container's cpuset),
// which may be fewer than the machine has.
std::size_t UsableProcessors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
    return static_cast<std::size_t>(CPU_COUNT(&set));
  return std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace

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
  std::vector<std::thread> threads;
  threads.reserve(wanted);
  for (std::size_t k = 1; k < wanted; ++k) {
    try {
      threads.emplace_back(helper, k);
    } catch (...) {
      break;  // no further thread: those started and this one share the tasks
    }
  }
  work(kept);
  for (auto& t : threads) t.join();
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

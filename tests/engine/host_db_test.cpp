// The host program's reads (HostDb) on the real embedded server, in-process
// and through the TDS front end: the side-by-side reads run every task once,
// on no more sessions than asked for and never two at a time on one
// session, a failing task lets the others finish and the first failure in
// the tasks' order is raised; the program's sessions report to no observer;
// an interrupt stops a read that is running.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ado/ado.h"
#include "ado/interrupt.h"
#include "ado/observer.h"
#include "automation/error.h"
#include "front_end_process.h"
#include "host_db.h"
#include "odbc/odbc_provider.h"
#include "operation_lines.h"
#include "scratch_dir.h"
#include "temp_server.h"

namespace tqtest {
namespace {

TEST(HostDbSideBySide, RunsEveryTaskOnceAndRaisesTheFirstFailure) {
  TempServer server;
  server.CreateDatabase(u"ACCT001_2026",
                        "create table t(a int);"
                        "with recursive n(i) as (select 1 union all select i + 1 from n "
                        "where i < 2000) insert into t select i from n;");
  struct Case {
    const char* name;
    std::size_t max_sessions;
    std::vector<std::size_t> failing;  // tasks that read a table that does not exist
  };
  const Case cases[] = {
      {"one session", 1, {}},
      {"several sessions", 4, {}},
      {"more sessions than tasks", 64, {}},
      {"two failures, the earlier raised", 4, {13, 5}},
      {"a failure on one session", 1, {7}},
  };
  constexpr std::size_t kTasks = 24;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    cli::HostDb db(server.ConnectionString(u"ACCT001_2026").ToUtf8(), automation::Text());
    std::vector<std::int64_t> counts(kTasks, -1);
    std::vector<int> runs(kTasks, 0);
    std::mutex mutex;
    std::set<const cli::HostSession*> used, busy;
    bool overlapped = false;
    std::vector<cli::HostDb::Task> tasks;
    for (std::size_t i = 0; i < kTasks; ++i) {
      tasks.push_back([&, i](cli::HostSession& session) {
        {
          std::lock_guard lock(mutex);
          ++runs[i];
          used.insert(&session);
          overlapped = overlapped || !busy.insert(&session).second;
        }
        struct Leave {
          std::mutex& m;
          std::set<const cli::HostSession*>& busy;
          const cli::HostSession* s;
          ~Leave() {
            std::lock_guard lock(m);
            busy.erase(s);
          }
        } leave{mutex, busy, &session};
        const bool fails =
            std::find(c.failing.begin(), c.failing.end(), i) != c.failing.end();
        counts[i] = session.QueryInt(fails ? "select count(*) from missing_" + std::to_string(i)
                                           : "select count(*) from t where a <= " +
                                                 std::to_string(i * 50));
      });
    }
    std::string raised;
    try {
      db.RunSideBySide("ACCT001_2026", tasks, c.max_sessions);
    } catch (const automation::Error& e) {
      raised = e.what();
    }
    if (c.failing.empty()) {
      EXPECT_EQ(raised, "");
    } else {
      const std::size_t first = *std::min_element(c.failing.begin(), c.failing.end());
      EXPECT_NE(raised.find("missing_" + std::to_string(first)), std::string::npos) << raised;
    }
    for (std::size_t i = 0; i < kTasks; ++i) {
      EXPECT_EQ(runs[i], 1) << "task " << i;
      if (std::find(c.failing.begin(), c.failing.end(), i) == c.failing.end()) {
        EXPECT_EQ(counts[i], static_cast<std::int64_t>(i * 50)) << "task " << i;
      }
    }
    EXPECT_LE(used.size(), c.max_sessions);
    EXPECT_FALSE(overlapped) << "a session ran two tasks at once";
  }
}

// The program's checks run while nothing of the run is observed, but its
// sessions stay unobserved also inside the run's scope, on the scope's
// thread and on the side-by-side threads, where a connection of the
// component's is observed.
TEST(HostDbSessions, ReportToNoObserverEvenInsideTheRunsScope) {
  TempServer server;
  server.CreateDatabase(u"ACCT001_2026", "create table t(a int); insert into t values (1), (2);");
  auto observer = std::make_shared<OperationLines>();
  const ado::ObserverScope scope(observer);
  auto component = automation::MakeRef<ado::Connection>();
  component->Open(server.ConnectionString(u"ACCT001_2026"));
  component->Execute(u"update t set a = a");

  cli::HostDb db(server.ConnectionString(u"ACCT001_2026").ToUtf8(), automation::Text());
  cli::HostSession& kept = db.On("ACCT001_2026");
  EXPECT_EQ(kept.QueryInt("select count(*) from t"), 2);
  std::int64_t streamed = 0;
  kept.Stream("select a from t", [](auto&) {}, [&](auto&) { ++streamed; });
  EXPECT_EQ(streamed, 2);
  {
    const std::unique_ptr<cli::HostSession> fresh = db.Open("ACCT001_2026");
    fresh->Begin();
    fresh->Execute("delete from t where 1 = 0");
    fresh->Rollback();
  }
  std::vector<cli::HostDb::Task> tasks(8, [](cli::HostSession& s) { s.Query("select a from t"); });
  db.RunSideBySide("ACCT001_2026", tasks, 4);
  db.CloseFurtherSessions();
  component->Close();
  EXPECT_EQ(observer->Lines(),
            (std::vector<std::string>{"open", "execute update t set a = a", "close"}));
}

// Holds the exclusive lock of a database file, so that every reader of it
// waits, until destroyed.
class ExclusiveLock {
 public:
  explicit ExclusiveLock(const std::filesystem::path& file) {
    EXPECT_EQ(sqlite3_open(file.c_str(), &db_), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db_, "begin exclusive", nullptr, nullptr, nullptr), SQLITE_OK);
  }
  ~ExclusiveLock() { sqlite3_close_v2(db_); }  // the open transaction is rolled back
  ExclusiveLock(const ExclusiveLock&) = delete;
  ExclusiveLock& operator=(const ExclusiveLock&) = delete;

 private:
  sqlite3* db_ = nullptr;
};

std::string FileText(const std::filesystem::path& file) {
  std::ifstream in(file);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Ctrl-C during the program's checks: the interrupt reaches the session of
// a read that waits for a lock, through the provider's own cancel where the
// provider cannot see it otherwise (ODBC, whose driver sends the server an
// attention), and the read fails as interrupted instead of waiting out its
// lock timeout. The session reads again once the interrupt is cleared.
TEST(HostDbSessions, InterruptStopsAReadThatWaitsOnEitherProvider) {
  struct ClearAfter {
    ~ClearAfter() { ado::ClearInterrupt(); }
  } clear_after;
  odbc::RegisterProvider();
  const struct Case {
    const char* name;
    bool tds;
  } cases[] = {{"embedded", false}, {"through TDS", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.tds && odbc::DefaultDriver().empty()) GTEST_SKIP() << "the FreeTDS ODBC driver is not installed";
    TempServer server;
    server.CreateDatabase(u"ACCT001_2026", "create table t(a int); insert into t values (1);");
    ScratchDir logs;
    const std::filesystem::path trace = logs.Path() / "front_end.log";
    std::optional<FrontEnd> front;
    std::string cs = server.ConnectionString(u"ACCT001_2026").ToUtf8();
    automation::Text password;
    if (c.tds) {
      front.emplace(server.Dir(), std::vector<std::string>{"--trace"}, kFrontEndPassword, trace);
      cs = FrontEndConnection(front->port(), "ACCT001_2026");
      password = automation::Text(kFrontEndPassword);
    }
    // Left alone, the read would wait this long and then fail for the lock.
    cli::HostDb db(cs + ";Lock Timeout=30", password);
    cli::HostSession& session = db.On("ACCT001_2026");
    ASSERT_EQ(session.QueryInt("select count(*) from t"), 1);

    const std::string waiting = "select count(*) as waiting_for_the_lock from t";
    std::optional<ExclusiveLock> lock(std::in_place, server.Dir() / "ACCT001_2026.db");
    std::atomic<bool> done{false};
    automation::Error error(0, automation::Text());
    std::thread reader([&] {
      try {
        session.QueryInt(waiting);
      } catch (const automation::Error& e) {
        error = e;
      }
      done = true;
    });
    // Through TDS, the read has reached the server once the front end
    // traced it; in-process, a moment is enough for it to begin waiting.
    if (c.tds) {
      while (!done && FileText(trace).find(waiting) == std::string::npos)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    while (!done) {
      ado::InterruptRunningStatements();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    reader.join();
    lock.reset();
    EXPECT_EQ(error.Number(), ado::kErrInterrupted) << error.Description().ToUtf8();
    ado::ClearInterrupt();
    EXPECT_EQ(session.QueryInt("select count(*) from t"), 1);
  }
}

}  // namespace
}  // namespace tqtest

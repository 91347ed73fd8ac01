// The host program's side-by-side reads (HostDb::RunSideBySide) on the
// real embedded server: every task runs once, on no more sessions than
// asked for and never two at a time on one session; a failing task lets the
// others finish, and the first failure in the tasks' order is raised.
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "automation/error.h"
#include "host_db.h"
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

}  // namespace
}  // namespace tqtest

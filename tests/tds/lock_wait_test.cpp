// The wait for another connection's lock at the login, through the real
// tqsqlserver and an independent client (pytds, Debian's python3-tds): the
// login waits as the server's lock timeout says, fails with the lock
// timeout's error when the database stays locked, and gets in when the
// lock goes before that.

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "front_end.h"
#include "process.h"
#include "sqlite_files.h"
#include "temp_server.h"

namespace tqtest {
namespace {

constexpr char kSystemPython[] = "/usr/bin/python3";

// Logs in with pytds (its login timeout the first argument: pytds tries
// again on a refused login until then) and prints what came of it as JSON.
constexpr char kLogin[] = R"(
import json, os, sys
import pytds
try:
    c = pytds.connect(server='127.0.0.1', port=int(sys.argv[1]), database='ACCT001_2026', user='sa',
                      password=os.environ['TQ_PASSWORD'], autocommit=True, login_timeout=int(sys.argv[2]))
except pytds.Error as e:
    print(json.dumps({'ok': False, 'message': str(e)}))
    sys.exit(0)
cursor = c.cursor()
cursor.execute('select db_name(), @@lock_timeout')
name, timeout = cursor.fetchone()
print(json.dumps({'ok': True, 'database': name, 'lock_timeout': timeout}))
)";

TEST(FrontEndLockWait, ALoginWaitsForALockedDatabaseAsTheServersLockTimeoutSays) {
  if (tqtest::Run({kSystemPython, "-c", "import pytds"}).exit_code != 0) GTEST_SKIP() << "python3-tds is not installed";
  TempServer server;
  server.CreateDatabase(u"ACCT001_2026", "create table t(a int);");
  enum class Lock { kNone, kReleasedAfterHalfASecond, kHeld };  // from before the login
  const struct {
    const char* name;
    std::vector<std::string> server_args;
    Lock lock;
    int login_timeout;  // the client's, in seconds
    bool ok;
    std::string says;               // in the refusal
    std::int64_t lock_timeout = 0;  // @@LOCK_TIMEOUT once in
  } cases[] = {
      // The embedded server's default, until the client sets its own.
      {"no lock, the default lock timeout", {}, Lock::kNone, 15, true, "", 30000},
      {"lock released before the bound", {"--lock-timeout", "20000"}, Lock::kReleasedAfterHalfASecond, 60, true, "",
       20000},
      // (pytds gives a login time to answer of 8% of its login timeout; a
      // bound of 0 answers at once.)
      {"lock held past the bound", {"--lock-timeout", "0"}, Lock::kHeld, 2, false,
       "Lock request time out period exceeded: database \"ACCT001_2026\" is locked by another connection"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FrontEnd front(server.Dir(), c.server_args);
    std::optional<ExclusiveLock> lock;
    if (c.lock != Lock::kNone) lock.emplace(server.Dir() / "ACCT001_2026.db");
    std::thread release;
    if (c.lock == Lock::kReleasedAfterHalfASecond) {
      release = std::thread([&lock] {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        lock->Release();
      });
    }
    const ProcResult r = tqtest::Run({kSystemPython, "-c", kLogin, std::to_string(front.port()), std::to_string(c.login_timeout)},
                             {.env = {std::string("TQ_PASSWORD=") + kFrontEndPassword}});
    if (release.joinable()) release.join();
    ASSERT_EQ(r.exit_code, 0) << r.Describe();
    const nlohmann::json j = nlohmann::json::parse(r.out, nullptr, false);
    ASSERT_TRUE(j.is_object()) << r.Describe();
    ASSERT_EQ(j["ok"], c.ok) << j.dump();
    if (!c.ok) {
      EXPECT_NE(j["message"].get<std::string>().find(c.says), std::string::npos) << j.dump();
      continue;
    }
    EXPECT_EQ(j["database"], "ACCT001_2026");
    EXPECT_EQ(j["lock_timeout"], c.lock_timeout);
  }
}

}  // namespace
}  // namespace tqtest

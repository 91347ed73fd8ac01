// What `carryforward` says when it cannot connect, and which connection
// strings it refuses before it connects: the real program, against the real
// tqsqlserver on a loopback port through unixODBC and the FreeTDS driver, or
// against the embedded server's folder, and against listeners of the test's
// own that accept a connection and never answer a login.
#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <thread>
#include <vector>

#include "cli_support.h"
#include "front_end_process.h"
#include "loopback_listener.h"

namespace clitest {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr const char* kPassword = "Conn-Secret-77";

class ConnectionErrors : public ::testing::Test {
 protected:
  void SetUp() override {
    Outcome o = RunProgram({"demo", Server().string(), "--rows", "20"}, Env(kPassword));
    ASSERT_EQ(o.exit_code, 0) << o.err;
  }

  fs::path Server() const { return tmp_.Path() / "server"; }

  // The program's environment with `password` as CARRYFORWARD_PASSWORD
  // (empty: none).
  std::vector<std::string> Env(const std::string& password) const {
    std::vector<std::string> env = tqtest::ProgramEnv(tmp_.Path());
    env.push_back(std::string("CARRYFORWARD_PASSWORD=") + password);
    return env;
  }

  // A run of account `account` on `connection` with --json; the JSON must
  // say it failed when `exit_code` is not 0.
  Outcome Run(const std::string& connection, const std::string& password,
              const std::string& account = "001") const {
    return RunProgram({"run", "--connection", connection, "--account", account, "--year", "2026",
                       "--yes", "--dry-run", "--no-reconcile", "--json"},
                      Env(password));
  }

  struct Case {
    const char* name;
    std::string connection;
    std::string password;
    std::vector<std::string> says;  // each in the message, in this order
    int exit_code = 1;
    std::string account = "001";
  };

  // Runs every case: its exit status, its message (on standard error, and
  // as the JSON's error), never the registry's wording or the password;
  // a refused run has not even registered the component.
  void Check(const std::vector<Case>& cases) const {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      fs::remove(tqtest::RegistryFile(tmp_.Path()));
      const Outcome o = Run(c.connection, c.password, c.account);
      EXPECT_EQ(o.exit_code, c.exit_code) << o.out << o.err;
      std::size_t at = 0;
      for (const std::string& part : c.says) {
        const std::size_t found = o.err.find(part, at);
        EXPECT_NE(found, std::string::npos) << "'" << part << "' after " << at << " in\n" << o.err;
        if (found != std::string::npos) at = found + part.size();
      }
      if (c.exit_code == 0) continue;
      EXPECT_EQ(o.err.find("registry"), std::string::npos) << o.err;
      EXPECT_NE(o.err.find("Nothing was changed."), std::string::npos) << o.err;
      EXPECT_EQ((o.out + o.err).find(kPassword), std::string::npos) << o.out << o.err;
      json j = json::parse(o.out, nullptr, false);
      ASSERT_FALSE(j.is_discarded()) << o.out;
      EXPECT_EQ(j["result"], false);
      EXPECT_NE(j["error"].get<std::string>().find(c.says.front()), std::string::npos) << j.dump();
      EXPECT_FALSE(fs::exists(tqtest::RegistryFile(tmp_.Path())))
          << "the component was registered before the refusal";
    }
  }

  // The connection string of the front end at `port` with `extra` appended.
  static std::string At(std::uint16_t port, const std::string& extra = {},
                        const std::string& database = "ACCT001_2026") {
    return tqtest::FrontEndConnection(port, database) + extra;
  }

  TempDir tmp_;
};

TEST_F(ConnectionErrors, AConnectionThatCannotBeOpenedIsReportedWithTheServerAndWhatToCheck) {
  tqtest::FrontEnd front(Server(), {}, kPassword);
  const std::uint16_t p = front.port();
  const std::string server = "Cannot connect to the server 127.0.0.1," + std::to_string(p);
  const std::uint16_t closed = tqtest::ClosedLoopbackPort();
  Check({
      {"wrong password", At(p), "Not-The-Password",
       {server + " (database ACCT001_2026, login sa): Login failed for user 'sa'.",
        "Check User ID and the password in CARRYFORWARD_PASSWORD."}},
      {"no password", At(p), "",
       {server + " (database ACCT001_2026, login sa): Login failed for user 'sa'.",
        "CARRYFORWARD_PASSWORD is not set"}},
      // The server's own reason comes before its generic refusal of the login.
      {"database that does not exist", At(p, "", "ACCT009_2026"), kPassword,
       {server + " (database ACCT009_2026, login sa): Cannot open database \"ACCT009_2026\"",
        "Login failed for user 'sa'.", "Check that the database exists"},
       1, "009"},
      {"refused port", At(closed), kPassword,
       {"Cannot connect to the server 127.0.0.1," + std::to_string(closed),
        "Unable to connect to data source.", "accepts TCP connections"}},
      {"unknown host",
       "Provider=SQLOLEDB;Data Source=nosuchhost.invalid;Initial Catalog=ACCT001_2026;User ID=sa",
       kPassword,
       {"Cannot connect to the server nosuchhost.invalid", "Unknown host machine name.",
        "Check that Data Source names the SQL Server's host and port"}},
      // Refused before anything connects.
      {"no User ID",
       "Provider=SQLOLEDB;Data Source=127.0.0.1," + std::to_string(p) +
           ";Initial Catalog=ACCT001_2026",
       kPassword, {"The connection string is refused: User ID: the login is missing"}},
      {"driver that is not installed", At(p, ";Driver=NoSuchDriver"), kPassword,
       {"The connection string is refused: Driver: no ODBC driver 'NoSuchDriver' is registered",
        "(odbcinst -q -d lists them)"}},
      {"integrated login", At(p, ";Integrated Security=SSPI"), kPassword,
       {"The connection string is refused: Integrated Security: integrated (operating-system) "
        "login is not available here"}},
      {"login timeout that is no number", At(p, ";Connect Timeout=abc"), kPassword,
       {"The connection string is refused: Connect Timeout must be a whole number of seconds "
        "from 0 to 86400, not 'abc'."}},
  });
}

TEST_F(ConnectionErrors, TheEmbeddedServersFolderAndDatabaseAreCheckedBeforeAnyConnection) {
  struct Embedded {
    const char* name;
    std::vector<std::string> args;
    std::string says;
  };
  const fs::path missing = tmp_.Path() / "nosuch";
  const Embedded cases[] = {
      {"folder that does not exist", {"--server", missing.string(), "--account", "001"},
       "The server folder " + missing.string() + " does not exist."},
      {"database that does not exist", {"--server", Server().string(), "--account", "009"},
       "There is no database ACCT009_2026 in the server folder " + Server().string()},
  };
  for (const Embedded& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args{"run"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.insert(args.end(), {"--year", "2026", "--yes", "--json"});
    const Outcome o = RunProgram(args, Env(""));
    EXPECT_EQ(o.exit_code, 1) << o.err;
    EXPECT_NE(o.err.find(c.says), std::string::npos) << o.err;
    EXPECT_EQ(o.err.find("registry"), std::string::npos) << o.err;
  }
}

TEST_F(ConnectionErrors, ALoginThatIsNeverAnsweredTimesOutAndSaysSo) {
  // Something that listens on the port but is no SQL Server: one that never
  // says anything, one that answers as a web server does. Each run ends
  // (the test's own time limit guards that) with the login timeout named.
  tqtest::MuteListener silent;
  tqtest::MuteListener web("HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n");
  const auto timed_out = [](std::uint16_t port, const std::string& within) {
    return std::vector<std::string>{
        "Cannot connect to the server 127.0.0.1," + std::to_string(port),
        "Login timeout expired: the server 127.0.0.1," + std::to_string(port) +
            " did not answer the login within " + within + " (Connect Timeout).",
        "allow more time with Connect Timeout."};
  };
  Check({
      {"silent listener", At(silent.port(), ";Connect Timeout=1"), kPassword,
       timed_out(silent.port(), "1 second")},
      {"web server", At(web.port(), ";Connect Timeout=2"), kPassword,
       timed_out(web.port(), "2 seconds")},
      // Without Connect Timeout the login waits as long as SQL Server's own
      // clients do, and no longer.
      {"silent listener, default timeout", At(silent.port()), kPassword,
       timed_out(silent.port(), "15 seconds")},
  });
}

TEST_F(ConnectionErrors, ADatabaseLockedAtTheLoginIsReportedAsLocked) {
  tqtest::ExclusiveLock lock(Server() / "ACCT001_2026.db");
  // tqsqlserver waits for the lock at the login: one second, and its
  // default (30 seconds), longer than the client waits here.
  tqtest::FrontEnd brief(Server(), {"--lock-timeout", "1000"}, kPassword);
  tqtest::FrontEnd patient(Server(), {}, kPassword);
  const std::string server = "Cannot connect to the server 127.0.0.1,";
  Check({
      {"locked past the server's lock timeout", At(brief.port()), kPassword,
       {server + std::to_string(brief.port()) +
            " (database ACCT001_2026, login sa): Lock request time out period exceeded: database "
            "\"ACCT001_2026\" is locked by another connection (waited 1 second).",
        "Login failed for user 'sa'.",
        "Another program holds that database locked: run again once it has finished."}},
      {"locked past the client's login timeout", At(patient.port(), ";Connect Timeout=1"), kPassword,
       {server + std::to_string(patient.port()),
        "did not answer the login within 1 second (Connect Timeout).",
        "no other program holds the database locked"}},
  });
  // A lock that goes before the server's lock timeout lets the login in.
  tqtest::FrontEnd waiting(Server(), {"--lock-timeout", "20000"}, kPassword);
  std::thread release([&lock] {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    lock.Release();
  });
  Check({{"released before the server's lock timeout", At(waiting.port()), kPassword, {"Dry run"}, 0}});
  release.join();
}

TEST_F(ConnectionErrors, UnknownKeysAndMalformedValuesAreRefusedOnBothProviders) {
  tqtest::FrontEnd front(Server(), {}, kPassword);
  const std::uint16_t p = front.port();
  const std::string refused = "The connection string is refused: ";
  const std::string odbc_keys =
      "the SQLOLEDB provider takes: Provider, Data Source, Initial Catalog, User ID";
  const std::string embedded =
      "Provider=SQLite;Data Source=" + Server().string() + ";Initial Catalog=ACCT001_2026";
  Check({
      {"typo of a known key", At(p, ";Conect Timeout=5"), kPassword,
       {refused + "unknown connection-string key 'Conect Timeout' (did you mean 'Connect "
                  "Timeout'?); " +
        odbc_keys}},
      {"key run together", At(p, ";UserID=sa"), kPassword,
       {refused + "unknown connection-string key 'UserID' (did you mean 'User ID'?)"}},
      {"key like no other", At(p, ";Frobnicate=1"), kPassword,
       {refused + "unknown connection-string key 'Frobnicate'; " + odbc_keys}},
      {"unbalanced brace",
       "Provider=SQLOLEDB;Data Source={127.0.0.1," + std::to_string(p) +
           ";Initial Catalog=ACCT001_2026;User ID=sa",
       kPassword, {"the value of 'Data Source' has no closing brace"}},
      {"lock timeout that is no number", At(p, ";Lock Timeout=soon"), kPassword,
       {refused + "Lock Timeout must be a whole number of seconds from 0 to 86400, not 'soon'."}},
      {"negative login timeout", At(p, ";Connect Timeout=-5"), kPassword,
       {refused + "Connect Timeout must be a whole number of seconds"}},
      {"yes-or-no that is neither", At(p, ";Persist Security Info=maybe"), kPassword,
       {refused + "Persist Security Info must be true or false, not 'maybe'."}},
      {"embedded: typo of a known key", embedded + ";Lock Timout=5", kPassword,
       {refused + "unknown connection-string key 'Lock Timout' (did you mean 'Lock Timeout'?); "
                  "the SQLite provider takes: Provider, Data Source"}},
      {"embedded: key like no other", embedded + ";Frobnicate=1", kPassword,
       {refused + "unknown connection-string key 'Frobnicate'; the SQLite provider takes"}},
      {"embedded: lock timeout that is no number", embedded + ";Lock Timeout=x", kPassword,
       {refused + "Lock Timeout must be a whole number of seconds"}},
      // What the providers take runs: a braced value, keys in another case,
      // the keys connection strings commonly carry.
      {"braced value",
       "Provider=SQLOLEDB;Data Source={127.0.0.1," + std::to_string(p) +
           "};Initial Catalog=ACCT001_2026;User ID=sa",
       kPassword, {"Dry run"}, 0},
      {"common keys", At(p, ";connect timeout=20;Persist Security Info=False;Application Name=cf"),
       kPassword, {"Dry run"}, 0},
      {"embedded: common keys", embedded + ";Application Name=cf;lock timeout=5", kPassword,
       {"Dry run"}, 0},
  });
}

}  // namespace
}  // namespace clitest

// What tqsqlserver shares with every other command-line server: its
// version, its exit codes for command lines it does not understand, its
// help, and the log of the logins it refuses.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ado/provider_interface.h"
#include "automation/error.h"
#include "front_end.h"
#include "odbc/odbc_provider.h"
#include "process.h"
#include "temp_server.h"

namespace tqtest {
namespace {

constexpr char kVersionLine[] = "tqsqlserver " TQ_VERSION;

std::string ReadAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(ServerCommandLine, VersionHelpAndUsageErrors) {
  TempServer server;
  const std::string dir = server.Dir().string();
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    const char* text;  // in standard output and error together
  };
  const Case cases[] = {
      {{"--version"}, 0, kVersionLine},
      {{"--help"}, 0, "TQSQLSERVER_PASSWORD"},
      {{"--help"}, 0, "--version"},
      {{dir, "--bogus"}, 2, "unrecognized option --bogus"},
      {{"--bogus"}, 2, "unrecognized option --bogus"},
      {{}, 2, "DIR"},
      {{dir, "--max-connections", "0"}, 2, "--max-connections"},
      {{dir, "--login-timeout", "soon"}, 2, "--login-timeout"},
      {{dir, "--lock-timeout", "-2"}, 2, "--lock-timeout"},
      {{dir, "--lock-timeout", "86400001"}, 2, "--lock-timeout"},
      {{dir, dir}, 2, dir.c_str()},
  };
  for (const Case& c : cases) {
    std::vector<std::string> argv = {TQ_SQLSERVER_PROGRAM};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const ProcResult r = tqtest::Run(argv, {.env = {"TQSQLSERVER_PASSWORD=x"}});
    std::string name = "tqsqlserver";
    for (const std::string& a : c.args) name += " " + a;
    EXPECT_EQ(r.exit_code, c.exit_code) << name << "\n" << r.Describe();
    EXPECT_NE((r.out + r.err).find(c.text), std::string::npos) << name << "\n" << r.Describe();
  }
  // The version is one line on standard output, nothing else.
  std::vector<std::string> argv = {TQ_SQLSERVER_PROGRAM, "--version"};
  EXPECT_EQ(tqtest::Run(argv).out, std::string(kVersionLine) + "\n");
}

class ServerLog : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.CreateDatabase(u"ACCT001_2026", "create table t(a int);");
    log_ = scratch_.Path() / "stderr.txt";
    front_ = std::make_unique<FrontEnd>(server_.Dir(), std::vector<std::string>{},
                                        kFrontEndPassword, log_);
  }
  // What the server has written to standard error so far.
  std::string Log() const { return ReadAll(log_); }

  TempServer server_;
  ScratchDir scratch_;
  std::filesystem::path log_;
  std::unique_ptr<FrontEnd> front_;
};

TEST_F(ServerLog, VersionOfTheProgramIsTheOneItReportsToClients) {
  const std::string out = Tsql(front_->port(), "select @@version\ngo\nexit\n");
  EXPECT_NE(out.find(std::string(kVersionLine) + ":"), std::string::npos) << out;
}

// Without --trace, a refused login still leaves a line naming the user, the
// client's address, its program and why; an accepted one leaves none.
TEST_F(ServerLog, RefusedLoginsAreLoggedWithTheClientsAddressWithoutTrace) {
  int rc = 0;
  Tsql(front_->port(), "select 1\ngo\nexit\n", "not-the-password", "ACCT001_2026", &rc);
  EXPECT_NE(rc, 0);
  Tsql(front_->port(), "select 1\ngo\nexit\n", kFrontEndPassword, "NO_SUCH_DB", &rc);
  Tsql(front_->port(), "select 1\ngo\nexit\n", kFrontEndPassword, "ACCT001_2026", &rc);
  EXPECT_EQ(rc, 0);
  front_->Stop();
  const std::string log = Log();
  const std::string refused = "login refused for user 'sa' from 127.0.0.1:";
  std::size_t lines = 0;
  for (std::size_t at = log.find(refused); at != std::string::npos;
       at = log.find(refused, at + 1))
    ++lines;
  EXPECT_EQ(lines, 2u) << log;
  EXPECT_NE(log.find("wrong user or password"), std::string::npos) << log;
  EXPECT_NE(log.find("database 'NO_SUCH_DB'"), std::string::npos) << log;
  EXPECT_EQ(log.find("Pa55-word"), std::string::npos) << log;
}

// The application name an ADO connection string gives reaches the server,
// through unixODBC and the FreeTDS driver.
TEST_F(ServerLog, TheClientsApplicationNameReachesTheLog) {
  odbc::RegisterProvider();
  ado::ConnectionString props = ado::ConnectionString::Parse(automation::Text(
      "Provider=SQLOLEDB;Data Source=127.0.0.1," + std::to_string(front_->port()) +
      ";Initial Catalog=ACCT001_2026;User ID=sa;Application Name=year-end check"));
  props.Set(u"Password", automation::Text("wrong"));
  EXPECT_THROW(ado::FindProvider(u"SQLOLEDB")->Open(props), automation::Error);
  front_->Stop();
  EXPECT_NE(Log().find("(app 'year-end check'"), std::string::npos) << Log();
}

}  // namespace
}  // namespace tqtest

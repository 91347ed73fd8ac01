// SQL Server drivers that are not the project's, against the real
// tqsqlserver on a loopback port: tedious (node) and jTDS (Java), each
// through its harness here (tedious_client.js, JtdsClient.java), which runs
// a list of steps on one connection. More cases are more steps; more
// drivers are more harnesses and a line in Drivers().

#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "front_end_process.h"
#include "process.h"
#include "temp_server.h"

namespace tqtest {
namespace {

using nlohmann::json;

bool Available(const std::string& program) {
  return tqtest::Run({"/bin/sh", "-c", "command -v " + program + " >/dev/null"}).exit_code == 0;
}

constexpr char kJtdsJar[] = "/usr/share/java/jtds.jar";

struct Driver {
  const char* name;
  const char* cancelled;  // the code the driver reports a cancelled statement with
  // Why the driver cannot run here, or empty.
  std::string (*missing)();
  // The harness's command line for the server at `port`.
  std::vector<std::string> (*command)(std::uint16_t port);
};

const Driver kDrivers[] = {
    {"Tedious", "ECANCEL",
     [] {
       if (!Available("node")) return std::string("node is not installed");
       if (!std::filesystem::exists(std::filesystem::path(TQ_CLIENTS_NODE_DIR) / "node_modules/tedious")) {
         return std::string("the fixture clients.setup did not install tedious into ") + TQ_CLIENTS_NODE_DIR;
       }
       return std::string();
     },
     [](std::uint16_t port) {
       return std::vector<std::string>{"/usr/bin/env", "NODE_PATH=" TQ_CLIENTS_NODE_DIR "/node_modules", "node",
                                       TQ_CLIENTS_SOURCE_DIR "/tedious_client.js", std::to_string(port),
                                       "ACCT001_2026"};
     }},
    {"Jtds", "HY008",
     [] {
       if (!Available("java")) return std::string("java is not installed");
       if (!std::filesystem::exists(kJtdsJar)) return std::string("libjtds-java is not installed");
       return std::string();
     },
     [](std::uint16_t port) {
       return std::vector<std::string>{"/usr/bin/env", "java", "-cp", kJtdsJar,
                                       TQ_CLIENTS_SOURCE_DIR "/JtdsClient.java", std::to_string(port),
                                       "ACCT001_2026"};
     }},
};

// One step of a harness: the statement, and when to cancel it ("" never,
// "first-row" when its first row arrives, or milliseconds after it was sent).
struct Step {
  std::string cancel;
  std::string sql;
};

void PrintTo(const Driver& d, std::ostream* os) { *os << d.name; }

class ClientsTest : public ::testing::TestWithParam<Driver> {
 protected:
  void SetUp() override {
    const std::string missing = GetParam().missing();
    // Only a driver's own program missing skips; a harness that should have
    // been installed fails.
    if (!missing.empty() && missing.find("fixture") == std::string::npos) {
      GTEST_SKIP() << GetParam().name << " cannot run: " << missing;
    }
    ASSERT_TRUE(missing.empty()) << missing;
    server_.CreateDatabase(u"ACCT001_2026",
                           "create table big(n int);"
                           "with recursive k(i) as (select 1 union all select i + 1 from k where i < 1000)"
                           "  insert into big select i from k;");
    front_ = std::make_unique<FrontEnd>(server_.Dir());
  }

  // Runs `steps` on one connection of the driver; returns one object per
  // step, then {"closed": ...}.
  std::vector<json> RunSteps(const std::vector<Step>& steps) {
    std::string input;
    for (const Step& s : steps) input += s.cancel + "\t" + s.sql + "\n";
    const ProcResult r = tqtest::Run(GetParam().command(front_->port()),
                                     {.env = {std::string("TQ_PASSWORD=") + kFrontEndPassword}, .input = input});
    EXPECT_EQ(r.exit_code, 0) << r.Describe();
    std::vector<json> out;
    std::size_t at = 0;
    while (at < r.out.size()) {
      const std::size_t end = r.out.find('\n', at);
      const std::string line = r.out.substr(at, end == std::string::npos ? std::string::npos : end - at);
      if (!line.empty()) out.push_back(json::parse(line));
      if (end == std::string::npos) break;
      at = end + 1;
    }
    return out;
  }

  TempServer server_;
  std::unique_ptr<FrontEnd> front_;
};

// A cancel stops the running query, the driver gets its acknowledgement
// and reports the cancel, and keeps the connection: the next queries on it
// answer.
TEST_P(ClientsTest, ACancelledQueryLeavesTheConnectionUsable) {
  const struct {
    const char* name;
    Step step;
  } cases[] = {
      // Rows stream when the cancel comes (10^9 of them).
      {"while rows stream", {"first-row", "select a.n from big a, big b, big c"}},
      // Nothing has been sent yet (10^12 rows to count).
      {"before the first row", {"300", "select count(*) from big a, big b, big c, big d"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<json> out = RunSteps({c.step, {"", "select 41 + 1"}, {"", "select 7"}});
    ASSERT_EQ(out.size(), 4u);
    EXPECT_EQ(out[0]["code"], GetParam().cancelled) << out[0].dump();
    EXPECT_TRUE(out[1]["ok"].get<bool>()) << out[1].dump();
    EXPECT_EQ(out[1]["rows"], json::parse(R"([["42"]])")) << out[1].dump();
    EXPECT_EQ(out[2]["rows"], json::parse(R"([["7"]])")) << out[2].dump();
    EXPECT_FALSE(out[3]["closed"].get<bool>()) << out[3].dump();
  }
}

// What each driver's login and plain queries meet: the version it speaks
// (jTDS: TDS 7.1), rows of numbers, texts and Nulls, and an error that
// leaves the connection.
TEST_P(ClientsTest, QueriesAnswerWithTheirRowsAndErrors) {
  const std::vector<json> out = RunSteps({{"", "select n, N'行', null from big where n <= 2 order by n"},
                                          {"", "select * from no_such_table"},
                                          {"", "select count(*) from big"}});
  ASSERT_EQ(out.size(), 4u);
  EXPECT_EQ(out[0]["rows"], json::parse(R"([["1", "行", null], ["2", "行", null]])")) << out[0].dump();
  EXPECT_FALSE(out[1]["ok"].get<bool>()) << out[1].dump();
  EXPECT_NE(out[1]["message"].get<std::string>().find("no_such_table"), std::string::npos) << out[1].dump();
  EXPECT_EQ(out[2]["rows"], json::parse(R"([["1000"]])")) << out[2].dump();
  EXPECT_FALSE(out[3]["closed"].get<bool>()) << out[3].dump();
}

INSTANTIATE_TEST_SUITE_P(Drivers, ClientsTest, ::testing::ValuesIn(kDrivers),
                         [](const ::testing::TestParamInfo<Driver>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tqtest

// SQL Server drivers that are not the project's, against the real
// tqsqlserver on a loopback port: tedious (node), through the harness
// script tedious_client.js, which runs a list of steps on one connection.
// More cases are more steps; more drivers are more harness scripts here.

#include <filesystem>
#include <memory>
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

class TediousTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!Available("node")) GTEST_SKIP() << "node is not installed: the tedious cases cannot run";
    ASSERT_TRUE(std::filesystem::exists(std::filesystem::path(TQ_CLIENTS_NODE_DIR) / "node_modules/tedious"))
        << "the fixture clients.setup did not install the harness's packages into " << TQ_CLIENTS_NODE_DIR;
    server_.CreateDatabase(u"ACCT001_2026",
                           "create table big(n int);"
                           "with recursive k(i) as (select 1 union all select i + 1 from k where i < 1000)"
                           "  insert into big select i from k;");
    front_ = std::make_unique<FrontEnd>(server_.Dir());
  }

  // Runs `steps` (tedious_client.js's input) on one tedious connection;
  // returns one object per step, then {"closed": ...}.
  std::vector<json> Tedious(const json& steps) {
    const ProcResult r = tqtest::Run({"/usr/bin/env", "node", std::string(TQ_CLIENTS_SOURCE_DIR) + "/tedious_client.js",
                              std::to_string(front_->port()), "ACCT001_2026"},
                             {.env = {std::string("TQ_PASSWORD=") + kFrontEndPassword,
                                      std::string("NODE_PATH=") + TQ_CLIENTS_NODE_DIR + "/node_modules"},
                              .input = steps.dump()});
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
// and keeps the connection: the next query on it answers.
TEST_F(TediousTest, ACancelledQueryLeavesTheConnectionUsable) {
  const struct {
    const char* name;
    json step;
  } cases[] = {
      // Rows stream when the cancel comes (10^9 of them).
      {"while rows stream", {{"sql", "select a.n from big a, big b, big c"}, {"cancel", "first-row"}}},
      // Nothing has been sent yet (10^12 rows to count).
      {"before the first row", {{"sql", "select count(*) from big a, big b, big c, big d"}, {"cancel", 300}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<json> out = Tedious(json::array({c.step, {{"sql", "select 41 + 1"}}, {{"sql", "select 7"}}}));
    ASSERT_EQ(out.size(), 4u);
    EXPECT_EQ(out[0]["code"], "ECANCEL") << out[0].dump();
    EXPECT_TRUE(out[1]["ok"].get<bool>()) << out[1].dump();
    EXPECT_EQ(out[1]["rows"], json::parse(R"([["42"]])")) << out[1].dump();
    EXPECT_EQ(out[2]["rows"], json::parse(R"([["7"]])")) << out[2].dump();
    EXPECT_FALSE(out[3]["closed"].get<bool>()) << out[3].dump();
  }
}

}  // namespace
}  // namespace tqtest

// The reconciliation of the real `carryforward` sees values exactly: a money
// value at the edge of what a double tells apart, a decimal beyond a
// double's digits and datetimes between two three-hundredths of a second
// give the same checksum in-process and through the real tqsqlserver.

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "cli_support.h"
#include "front_end_process.h"

namespace clitest {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using tqtest::Engine;

constexpr const char* kPassword = "Exact#7;v";

// The checksums of each carried table of one run (previous year | new
// year), and the run's outcome.
struct Reconciled {
  int exit_code = -1;
  bool reconciled = false;
  std::map<std::string, std::string> checksums;
  std::string output;
};

// A run on `engine` of a demo server whose previous year holds the values
// at the edges.
Reconciled RunWithEdgeValues(const fs::path& scratch, Engine engine) {
  const fs::path server = scratch / "server";
  std::vector<std::string> env = tqtest::ProgramEnv(scratch);
  env.push_back("NO_COLOR=1");
  env.push_back(std::string("CARRYFORWARD_PASSWORD=") + kPassword);
  Outcome demo = RunProgram({"demo", server.string(), "--rows", "60"}, env);
  EXPECT_EQ(demo.exit_code, 0) << demo.err;
  Native(server / "ACCT001_2025.db",
         "update HY_MODetails set iUnitPrice = 922337203685.4775, iMoney = -922337203685.4774, "
         "iQuantity = 123456789012345678, dArriveDate = '2025-03-04 05:06:07.005' "
         "where MODetailsID = (select min(MODetailsID) from HY_MODetails);"
         "update hyoperationprice set iUnitPrice = 1234567890.123456, "
         "dStartDate = '1753-01-01 00:00:00.001' "
         "where AutoID = (select min(AutoID) from hyoperationprice);");
  std::unique_ptr<tqtest::FrontEnd> front;
  std::vector<std::string> args{"run"};
  if (engine == Engine::kEmbedded) {
    args.insert(args.end(), {"--server", server.string()});
  } else {
    front = std::make_unique<tqtest::FrontEnd>(server, std::vector<std::string>{}, kPassword);
    args.insert(args.end(), {"--connection", tqtest::FrontEndConnection(front->port(), "ACCT001_2026")});
  }
  args.insert(args.end(), {"--account", "001", "--year", "2026", "--yes", "--json"});
  Outcome o = RunProgram(args, env);
  Reconciled r;
  r.exit_code = o.exit_code;
  r.output = o.out + o.err;
  try {
    const json j = json::parse(o.out);
    r.reconciled = j.value("reconciled", false);
    for (const auto& t : j["tables"]) {
      r.checksums[t["table"].get<std::string>()] = t["previous_year"]["checksum"].get<std::string>() +
                                                   " | " + t["new_year"]["checksum"].get<std::string>();
    }
  } catch (const std::exception& e) {
    ADD_FAILURE() << "standard output is not one JSON document: " << e.what() << "\n" << r.output;
  }
  return r;
}

TEST(ValuesReconcileTest, EdgeValuesChecksumTheSameOnBothEngines) {
  TempDir embedded_dir, tds_dir;
  const Reconciled embedded = RunWithEdgeValues(embedded_dir.Path(), Engine::kEmbedded);
  const Reconciled tds = RunWithEdgeValues(tds_dir.Path(), Engine::kTds);
  for (const Reconciled* r : {&embedded, &tds}) {
    EXPECT_EQ(r->exit_code, 0) << r->output;
    EXPECT_TRUE(r->reconciled) << r->output;
  }
  ASSERT_FALSE(embedded.checksums.empty()) << embedded.output;
  EXPECT_EQ(embedded.checksums, tds.checksums);
}

}  // namespace
}  // namespace clitest

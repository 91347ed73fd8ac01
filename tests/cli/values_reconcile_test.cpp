// The reconciliation of the real `carryforward` sees values exactly: a money
// value at the edge of what a double tells apart, a decimal beyond a
// double's digits and datetimes between two three-hundredths of a second
// give the same checksum in-process and through the real tqsqlserver; and
// the server's checksums find one changed value in any column of any
// carried table.

#include <gtest/gtest.h>

#include <algorithm>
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

class DigestOnEachEngine : public ::testing::TestWithParam<Engine> {};
INSTANTIATE_TEST_SUITE_P(Engines, DigestOnEachEngine,
                         ::testing::Values(Engine::kEmbedded, Engine::kTds),
                         [](const ::testing::TestParamInfo<Engine>& i) {
                           return tqtest::EngineName(i.param);
                         });

// After a carry-forward, one value of one carried row is changed in the new
// year, a table at a time (each kind of column once, a Null made a value
// and a value made Null among them); each time `verify` names exactly the
// tables changed so far, each with one changed row. Setting the Null back
// makes its table match again.
TEST_P(DigestOnEachEngine, OneChangedValueInAnyCarriedTableIsFound) {
  TempDir dir;
  const fs::path server = dir.Path() / "server";
  const fs::path new_year = server / "ACCT001_2026.db";
  std::vector<std::string> env = tqtest::ProgramEnv(dir.Path());
  env.push_back("NO_COLOR=1");
  env.push_back(std::string("CARRYFORWARD_PASSWORD=") + kPassword);
  ASSERT_EQ(RunProgram({"demo", server.string(), "--rows", "120"}, env).exit_code, 0);
  // A legacy text column in both years, and a Null where the demo has none.
  for (const char* db : {"ACCT001_2025.db", "ACCT001_2026.db"})
    Native(server / db, "alter table hy_scrapreport add column cNote text;"
                        "update hy_scrapreport set cNote = 'note ' || ID;");
  Native(server / "ACCT001_2025.db",
         "update HY_MOMain set cMemo = null where MOID = (select min(MOID) from HY_MOMain);");

  std::unique_ptr<tqtest::FrontEnd> front;
  const auto command = [&](const char* verb) {
    std::vector<std::string> args{verb};
    if (GetParam() == Engine::kEmbedded) {
      args.insert(args.end(), {"--server", server.string()});
    } else {
      if (!front) front = std::make_unique<tqtest::FrontEnd>(server, std::vector<std::string>{}, kPassword);
      args.insert(args.end(), {"--connection", tqtest::FrontEndConnection(front->port(), "ACCT001_2026")});
    }
    args.insert(args.end(), {"--account", "001", "--year", "2026", "--json"});
    if (std::string(verb) == "run") args.push_back("--yes");
    return RunProgram(args, env);
  };
  const Outcome run = command("run");
  ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
  ASSERT_EQ(ParseJson(run).value("reconciled", false), true) << run.out;

  // The tables whose checksums differ, and what verify counts in them.
  const auto mismatched = [&](int expected_exit) {
    const Outcome o = command("verify");
    EXPECT_EQ(o.exit_code, expected_exit) << o.out << o.err;
    std::vector<std::string> tables;
    const json result = ParseJson(o);
    for (const auto& t : result["tables"]) {
      if (t.value("match", true)) continue;
      tables.push_back(t["table"].get<std::string>());
      EXPECT_NE(t["previous_year"]["checksum"], t["new_year"]["checksum"]) << t.dump();
      EXPECT_EQ(t["changed"], 1) << t.dump();
      EXPECT_EQ(t["added"], 0) << t.dump();
      EXPECT_EQ(t["removed"], 0) << t.dump();
    }
    std::sort(tables.begin(), tables.end());
    return tables;
  };
  ASSERT_TRUE(mismatched(0).empty());

  struct Change {
    const char* table;
    const char* kind;
    const char* sql;  // native, on the new year
  };
  const Change changes[] = {
      {"hyoperationprice", "datetime, 3 ms",
       "update hyoperationprice set dStartDate = '2025-01-01 00:00:00.003' "
       "where AutoID = (select min(AutoID) from hyoperationprice)"},
      {"HY_MOMain", "Null to a value",
       "update HY_MOMain set cMemo = '' where MOID = (select min(MOID) from HY_MOMain)"},
      {"HY_MODetails", "money, 0.0001",
       "update HY_MODetails set iUnitPrice = iUnitPrice + 0.0001 "
       "where MODetailsID = (select min(MODetailsID) from HY_MODetails)"},
      {"hy_scrapreport", "text, case only",
       "update hy_scrapreport set cNote = upper(cNote) where ID = (select min(ID) from hy_scrapreport)"},
      {"hy_scrapreports", "decimal, last digit",
       "update hy_scrapreports set iQuantity = iQuantity + 0.000001 "
       "where AutoID = (select min(AutoID) from hy_scrapreports)"},
      {"hy_issue", "a value to Null",
       "update hy_issue set cMaker = null where ID = (select min(ID) from hy_issue)"},
      {"hy_issuedetail", "float",
       "update hy_issuedetail set iUnitCost = iUnitCost + 0.01 "
       "where AutoID = (select min(AutoID) from hy_issuedetail)"},
      {"hy_recieve", "int",
       "update hy_recieve set MOID = MOID + 1 where ID = (select min(ID) from hy_recieve)"},
      {"hy_recievedetail", "date",
       "update hy_recievedetail set dMadeDate = '2024-02-29' "
       "where AutoID = (select min(AutoID) from hy_recievedetail)"},
      {"HY_UsedVouch", "bit",
       "update HY_UsedVouch set bAudited = 1 - bAudited where ID = (select min(ID) from HY_UsedVouch)"},
      {"HY_UsedVouchs", "nvarchar, Chinese",
       "update HY_UsedVouchs set cOpName = '热处理' || cOpName "
       "where AutoID = (select min(AutoID) from HY_UsedVouchs)"},
      {"purbillvouch", "nvarchar, one Chinese character",
       "update purbillvouch set cVenName = replace(cVenName, '厂', '场') || '厂' "
       "where PBVID = (select min(PBVID) from purbillvouch where cPVBBillType = '07')"},
      {"purbillvouchs", "money, sign",
       "update purbillvouchs set iOriMoney = -iOriMoney - 1 where ID = (select min(ID) from "
       "purbillvouchs where PBVID in (select PBVID from purbillvouch where cPVBBillType = '07'))"},
      {"HY_LISTREPORT", "nvarchar, case only",
       "update HY_LISTREPORT set cVouchCode = lower(cVouchCode) "
       "where AutoID = (select min(AutoID) from HY_LISTREPORT)"},
  };
  std::vector<std::string> changed;
  for (const Change& c : changes) {
    SCOPED_TRACE(std::string(c.table) + ": " + c.kind);
    Native(new_year, c.sql);
    changed.push_back(c.table);
    std::sort(changed.begin(), changed.end());
    EXPECT_EQ(mismatched(3), changed);
  }
  Native(new_year, "update HY_MOMain set cMemo = null where MOID = (select min(MOID) from HY_MOMain)");
  changed.erase(std::find(changed.begin(), changed.end(), "HY_MOMain"));
  EXPECT_EQ(mismatched(3), changed);
}

}  // namespace
}  // namespace clitest

// End-to-end tests of `carryforward`: each runs the real program on a real
// server folder (SQLite files in a temporary folder, built by the program's
// own `demo` command) and reads the files directly to see what it did.
//
// The tests of OnEachEngine run twice with the same assertions: on the
// embedded server in-process (--server), and through the TDS front end
// (the real tqsqlserver program on an ephemeral loopback port, reached by
// ODBC and FreeTDS with --connection). The tests of CarryForward are about
// the command line, the server folder itself or its files, which only the
// embedded server has.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "cli_support.h"
#include "front_end_process.h"

namespace clitest {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr const char* kPassword = "Geheim#42;x";

// The carried tables in copy order, with the condition that selects the
// carried rows inside one database (the invoice lines' subquery reads the
// same database's headers).
struct Carried {
  const char* table;
  const char* filter;
};
const Carried kCarried[] = {
    {"hyoperationprice", "1=1"},
    {"HY_MOMain", "1=1"},
    {"HY_MODetails", "1=1"},
    {"hy_scrapreport", "1=1"},
    {"hy_scrapreports", "1=1"},
    {"hy_issue", "1=1"},
    {"hy_issuedetail", "1=1"},
    {"hy_recieve", "1=1"},
    {"hy_recievedetail", "1=1"},
    {"HY_UsedVouch", "1=1"},
    {"HY_UsedVouchs", "1=1"},
    {"purbillvouch", "cpvbbilltype=N'07'"},
    {"purbillvouchs",
     "pbvid in (select pbvid from purbillvouch with (nolock) where cpvbbilltype=N'07')"},
    {"HY_LISTREPORT", "1=1"},
};

// A carried condition in SQLite's dialect, for the test's own queries.
std::string Native(std::string filter) {
  for (const std::string from : {"N'07'", " with (nolock)"}) {
    auto pos = filter.find(from);
    if (pos != std::string::npos) filter.replace(pos, from.size(), from == "N'07'" ? "'07'" : "");
  }
  return filter;
}

std::string Join(const std::vector<std::string>& items, const std::string& sep) {
  std::string s;
  for (const auto& i : items) s += (s.empty() ? "" : sep) + i;
  return s;
}

using tqtest::Engine;

class CarryForward : public ::testing::Test {
 public:
  virtual Engine engine() const { return Engine::kEmbedded; }
  // The options that name the server and the new year's database: the
  // folder on the embedded server; through the front end, which this
  // starts anew on `server`, the connection string (password in the
  // environment, as the program wants it).
  std::vector<std::string> Target(const fs::path& server, const std::string& account = "001",
                                  const std::string& year = "2026") const {
    if (engine() == Engine::kEmbedded) return {"--server", server.string()};
    front_.reset();
    front_ = std::make_unique<tqtest::FrontEnd>(server, std::vector<std::string>{}, kPassword);
    return {"--connection", tqtest::FrontEndConnection(front_->port(), "ACCT" + account + "_" + year)};
  }
  const fs::path& Tmp() const { return tmp_.Path(); }
  fs::path Server() const { return tmp_.Path() / "server"; }
  fs::path Db(const std::string& name) const { return Server() / (name + ".db"); }
  fs::path NewYear() const { return Db("ACCT001_2026"); }
  fs::path PrevYear() const { return Db("ACCT001_2025"); }

  // The program's environment; `no_color` is its NO_COLOR entry.
  std::vector<std::string> Env(const std::string& no_color = "NO_COLOR=1") const {
    std::vector<std::string> env = tqtest::ProgramEnv(tmp_.Path());
    env.push_back(no_color);
    env.push_back(std::string("CARRYFORWARD_PASSWORD=") + kPassword);
    return env;
  }
  Outcome Cf(const std::vector<std::string>& args, const std::string& input = {}) const {
    return RunProgram(args, Env(), input);
  }
  // "run", the Target of the test's server for `account`, then `rest`.
  std::vector<std::string> RunOn(const std::vector<std::string>& rest,
                                 const std::string& account = "001") const {
    std::vector<std::string> args{"run"};
    for (auto& a : Target(Server(), account)) args.push_back(a);
    args.insert(args.end(), rest.begin(), rest.end());
    return args;
  }
  std::vector<std::string> RunArgs(const fs::path& server) const {
    std::vector<std::string> args{"run"};
    for (auto& a : Target(server)) args.push_back(a);
    args.insert(args.end(), {"--account", "001", "--year", "2026", "--yes"});
    return args;
  }

 protected:
  Outcome Run(std::vector<std::string> extra = {}, const fs::path& server = {}) const {
    auto args = RunArgs(server.empty() ? Server() : server);
    args.insert(args.end(), extra.begin(), extra.end());
    return Cf(args);
  }
  void MakeDemo(const fs::path& dir, int rows = 300) const {
    Outcome o = Cf({"demo", dir.string(), "--rows", std::to_string(rows)});
    ASSERT_EQ(o.exit_code, 0) << o.err;
  }
  // The carried rows of one table in one database file.
  std::vector<std::string> CarriedRows(const fs::path& db, const Carried& c) const {
    std::string cols;
    for (const auto& col : DataColumns(db, c.table))
      cols += (cols.empty() ? "" : ",") + ("\"" + col + "\"");
    return SortedRows(db, "select " + cols + " from " + c.table + " where " + Native(c.filter));
  }
  // A run that must be refused: `setup` spoils the server, the run fails
  // with `exit_code` and `message`, and changes no byte of any file.
  struct RefusedCase {
    const char* name;
    std::function<std::shared_ptr<void>(CarryForward&)>
        setup;  // returns what must live during the run
    // Taken after the files' bytes are read (closing any descriptor of a
    // file drops this process's locks on it).
    bool setup_after_snapshot;
    std::vector<std::string> args;  // replaces the run's arguments when not empty
    int exit_code;
    const char* message;                // in standard error
    std::vector<std::string> env = {};  // added to the program's environment
  };
  // Runs `c` with `program`; a fresh demo server, handed to its user.
  void ExpectRefused(const RefusedCase& c, const tqtest::Program& program = {}) {
    SCOPED_TRACE(c.name);
    fs::remove_all(Server());
    fs::remove_all(tmp_.Path() / "ACCT001_2026");
    MakeDemo(Server(), 60);
    tqtest::GiveTo(program, Tmp());
    std::shared_ptr<void> holder;
    if (!c.setup_after_snapshot) holder = c.setup(*this);
    const auto before = FileBytes(Server());
    if (c.setup_after_snapshot) holder = c.setup(*this);
    auto env = Env();
    env.insert(env.end(), c.env.begin(), c.env.end());
    Outcome o = RunProgram(c.args.empty() ? RunArgs(Server()) : c.args, env, {}, {}, program);
    holder.reset();
    EXPECT_EQ(o.exit_code, c.exit_code) << c.name << "\n" << o.out << o.err;
    EXPECT_NE((o.out + o.err).find(c.message), std::string::npos) << c.name << ":\n"
                                                                  << o.out << o.err;
    if (std::find(c.args.begin(), c.args.end(), "--json") != c.args.end()) {
      json j = ParseJson(o);
      EXPECT_EQ(j["result"], false);
      EXPECT_EQ(j["exit_code"], c.exit_code);
      EXPECT_NE(j.value("error", "").find(c.message), std::string::npos) << o.out;
    }
    const auto after = FileBytes(Server());
    ASSERT_EQ(after.size(), before.size()) << c.name;
    for (const auto& [file, bytes] : before)
      EXPECT_TRUE(after.at(file) == bytes) << c.name << ": " << file;
  }
  static json ParseJson(const Outcome& o) { return clitest::ParseJson(o); }

  TempDir tmp_;
  mutable std::unique_ptr<tqtest::FrontEnd> front_;  // serving the last Target
};

class OnEachEngine : public CarryForward, public ::testing::WithParamInterface<Engine> {
 public:
  Engine engine() const override { return GetParam(); }
};

INSTANTIATE_TEST_SUITE_P(Engines, OnEachEngine, ::testing::Values(Engine::kEmbedded, Engine::kTds),
                         [](const ::testing::TestParamInfo<Engine>& i) {
                           return tqtest::EngineName(i.param);
                         });

TEST_P(OnEachEngine, DemoThenRunCarriesEveryTableAndReconciles) {
  MakeDemo(Server());
  const std::string other_invoices =
      "select h.*, l.* from purbillvouch h join purbillvouchs l on l.pbvid = h.pbvid "
      "where h.cpvbbilltype <> '07'";
  const auto invoices_before = SortedRows(NewYear(), other_invoices);
  ASSERT_FALSE(invoices_before.empty()) << "the sample's new year has invoices of other bill types";
  const std::string other_account = "select * from UA_ACCOUNT_SUB where cAcc_Id <> '001'";
  const auto other_account_before = SortedRows(Db("tqsystem"), other_account);
  const auto triggers_before =
      SortedRows(NewYear(), "select name, tbl_name from sqlite_master where type='trigger'");

  Outcome o = Run({"--json"});
  ASSERT_EQ(o.exit_code, 0) << o.out << o.err;
  json j = ParseJson(o);
  EXPECT_EQ(j["result"], true);
  EXPECT_EQ(j["reconciled"], true);
  EXPECT_EQ(j["triggers_enabled"], true);
  ASSERT_EQ(j["tables"].size(), std::size(kCarried));
  for (const auto& t : j["tables"]) EXPECT_EQ(t["match"], true) << t.dump();
  EXPECT_FALSE(j["message_log"].get<std::string>().empty());

  // What the files hold, read without the program.
  for (const Carried& c : kCarried) {
    auto prev = CarriedRows(PrevYear(), c);
    EXPECT_FALSE(prev.empty()) << c.table;
    EXPECT_EQ(CarriedRows(NewYear(), c), prev) << "table " << c.table;
  }
  EXPECT_EQ(SortedRows(NewYear(), other_invoices), invoices_before);
  EXPECT_EQ(SortedRows(Db("tqsystem"), other_account), other_account_before);
  EXPECT_EQ(SortedRows(Db("tqsystem"),
                       "select iYear, bClosing, bIsDelete from UA_ACCOUNT_SUB "
                       "where cAcc_Id='001' and cSub_Id='HY'"),
            (std::vector<std::string>{"i2025|i1|i0", "i2026|i0|i0"}));
  EXPECT_EQ(SortedRows(Db("n6workflow"), "select count(*) from UpdateAccountInfo"),
            (std::vector<std::string>{"i0"}));
  // The invoice triggers are back, and did not fire while the run worked.
  EXPECT_EQ(SortedRows(NewYear(), "select name, tbl_name from sqlite_master where type='trigger'"),
            triggers_before);
  EXPECT_EQ(SortedRows(NewYear(), "select count(*) from PurBillAudit"),
            (std::vector<std::string>{"i0"}));
}

TEST_P(OnEachEngine, RunningTwiceLeavesTheSameDataAsRunningOnce) {
  const fs::path once = tmp_.Path() / "once";
  MakeDemo(once);
  fs::copy(once, Server());

  // The forecast, counted by the test: new-year rows equal to no carried
  // previous-year row, and after a carry-forward the carried rows.
  std::int64_t differing = 0, carried = 0;
  for (const Carried& c : kCarried) {
    auto prev = CarriedRows(PrevYear(), c);
    auto now = CarriedRows(NewYear(), c);
    std::vector<std::string> only_new;
    std::set_difference(now.begin(), now.end(), prev.begin(), prev.end(),
                        std::back_inserter(only_new));
    differing += static_cast<std::int64_t>(only_new.size());
    carried += static_cast<std::int64_t>(prev.size());
  }
  ASSERT_GT(differing, 0) << "the sample's new year holds documents entered there";

  ASSERT_EQ(Run({}, once).exit_code, 0);
  Outcome first = Run({"--json"});
  ASSERT_EQ(first.exit_code, 0) << first.err;
  Outcome second = Run({"--json"});
  ASSERT_EQ(second.exit_code, 0) << second.err;
  EXPECT_EQ(ParseJson(first)["purge_forecast"]["differing"], differing);
  EXPECT_EQ(ParseJson(second)["purge_forecast"]["differing"], 0);
  EXPECT_EQ(ParseJson(second)["purge_forecast"]["rows"], carried);

  for (const std::string name : {"ACCT001_2025", "ACCT001_2026", "tqsystem", "n6workflow"}) {
    auto a = DumpDatabase(once / (name + ".db"));
    auto b = DumpDatabase(Db(name));
    ASSERT_EQ(a.size(), b.size()) << name;
    for (const auto& [table, rows] : a) EXPECT_EQ(b[table], rows) << name << "." << table;
  }
}

TEST_P(OnEachEngine, DryRunChangesNoByteOfAnyDatabase) {
  MakeDemo(Server());
  const auto before = FileBytes(Server());
  Outcome o = Run({"--dry-run", "--json"});
  ASSERT_EQ(o.exit_code, 0) << o.err;
  json j = ParseJson(o);
  EXPECT_EQ(j["result"], true);
  EXPECT_EQ(j["dry_run"], true);
  ASSERT_EQ(j["tables"].size(), std::size(kCarried));
  for (const auto& t : j["tables"]) {
    // What would be carried: the rows the run copied before rolling back.
    EXPECT_EQ(t["match"], true) << t.dump();
    EXPECT_EQ(j["copied"][t["table"].get<std::string>()]["rows"], t["previous_year"]["rows"])
        << t.dump();
  }
  EXPECT_NE(o.err.find("Nothing was changed"), std::string::npos) << o.err;
  const auto after = FileBytes(Server());
  ASSERT_EQ(after.size(), before.size());
  for (const auto& [file, bytes] : before)
    EXPECT_TRUE(after.at(file) == bytes) << file << " changed";
}

TEST_P(OnEachEngine, FailingRunChangesNothingAndNamesTheFailingStep) {
  // A previous-year table missing early in the list and at its very end,
  // when every purge and all other copies have run.
  for (const char* table : {"hy_issue", "HY_LISTREPORT"}) {
    SCOPED_TRACE(table);
    fs::remove_all(Server());
    MakeDemo(Server());
    clitest::Native(PrevYear(), std::string("drop table ") + table);
    const auto before = FileBytes(Server());

    Outcome o = Run({"--json"});
    EXPECT_EQ(o.exit_code, 1) << o.err;
    json j = ParseJson(o);
    EXPECT_EQ(j["result"], false);
    ASSERT_TRUE(j["failure"].is_object()) << o.out;
    EXPECT_EQ(j["failure"]["step"], std::string("copy ") + table);
    EXPECT_NE(j["failure"]["message"].get<std::string>().find(table), std::string::npos)
        << j["failure"];
    EXPECT_FALSE(j["message_log"].get<std::string>().empty());
    EXPECT_NE(o.err.find("The run failed at: copy " + std::string(table)), std::string::npos)
        << o.err;

    const auto after = FileBytes(Server());
    for (const auto& [file, bytes] : before)
      EXPECT_TRUE(after.at(file) == bytes) << file << " changed";
  }
}

// The statement after which the run waits for the new year's write lock.
bool TraceReachedBegin(const fs::path& trace) {
  std::ifstream in(trace);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::size_t n = 0;
  for (std::size_t pos = 0;
       (pos = text.find("SET CONCAT_NULL_YIELDS_NULL", pos)) != std::string::npos; ++pos)
    ++n;
  return n == 2;  // one on each connection, right before the transaction
}

TEST_P(OnEachEngine, RunThatFailsAfterItsCommitSaysTheDataWereCommitted) {
  // The component reads its closing message from the catalogue after the
  // commit. The catalogue is sound when the program checks it; it is spoilt
  // while the run waits at the start of its transaction for a lock that the
  // test holds, so the failure comes after the commit.
  MakeDemo(Server(), 60);
  const fs::path catalog = Tmp() / "catalog.json";
  fs::copy_file(TQ_SOURCE_CATALOG, catalog);
  const fs::path trace = Tmp() / "trace.jsonl";
  sqlite3* lock = nullptr;
  ASSERT_EQ(sqlite3_open(NewYear().c_str(), &lock), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(lock, "begin immediate", nullptr, nullptr, nullptr), SQLITE_OK);

  auto env = Env();
  env.push_back("TQ_RESOURCE_CATALOG=" + catalog.string());
  auto args = RunArgs(Server());
  args.insert(args.end(), {"--json", "--trace", trace.string(), "--lock-timeout", "120"});
  auto run = std::async(std::launch::async, [&] { return RunProgram(args, env); });
  // A bound only against a hang; no timing is asserted.
  bool reached = false;
  for (int i = 0; i < 6000 && !(reached = TraceReachedBegin(trace)) &&
                  run.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready;
       ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(reached) << "the run did not reach its transaction";
  std::ofstream(catalog, std::ios::trunc) << "{bad";
  sqlite3_exec(lock, "rollback", nullptr, nullptr, nullptr);
  sqlite3_close(lock);
  Outcome o = run.get();

  EXPECT_EQ(o.exit_code, 1) << o.err;
  json j = ParseJson(o);
  EXPECT_EQ(j["result"], false);
  EXPECT_EQ(j["committed"], true) << o.out;
  EXPECT_NE(j.value("error", json()).dump().find("catalog"), std::string::npos) << o.out;
  EXPECT_NE(o.err.find("WAS committed"), std::string::npos) << o.err;
  EXPECT_EQ(o.err.find("nothing was changed"), std::string::npos) << o.err;
  EXPECT_EQ(o.err.find("not committed"), std::string::npos) << o.err;
  for (const Carried& c : kCarried)
    EXPECT_EQ(CarriedRows(NewYear(), c), CarriedRows(PrevYear(), c)) << "table " << c.table;
}

TEST_P(OnEachEngine, CommittedRunWarnsAboutTheStatementsThatFailed) {
  // The component goes past a failing registry update by design; the
  // carried data are committed all the same. (A registry that is missing or
  // cannot be written is refused before the run; a trigger that refuses the
  // row is a failure no check before the run can see.)
  struct Case {
    const char* name;
    std::function<void(CarryForward&)> spoil;
  };
  const Case cases[] = {
      {"registry insert refused by a trigger",
       [](CarryForward& t) {
         clitest::Native(t.Db("tqsystem"),
                         "create trigger closed before insert on UA_ACCOUNT_SUB begin "
                         "select raise(abort, 'the registry is closed for the year'); end");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(Server());
    MakeDemo(Server(), 60);
    c.spoil(*this);
    Outcome o = Run({"--json"});
    EXPECT_EQ(o.exit_code, 0) << c.name << "\n" << o.err;
    json j = ParseJson(o);
    EXPECT_EQ(j["committed"], true) << c.name;
    ASSERT_TRUE(j["warnings"].is_array() && !j["warnings"].empty()) << c.name << "\n" << o.out;
    const json& w = j["warnings"][0];
    EXPECT_NE(w["consequence"].get<std::string>().find("subsystem registry"), std::string::npos)
        << c.name << ": " << w;
    EXPECT_NE(w["statement"].get<std::string>().find("UA_ACCOUNT_SUB"), std::string::npos) << w;
    EXPECT_NE(w["message"].get<std::string>().find("the registry is closed"), std::string::npos)
        << w;
    EXPECT_EQ(j["reconciled"], true) << c.name;
    // The warning comes after the summary, with the server's message.
    const auto summary = o.err.find("The carry-forward was committed.");
    const auto warning = o.err.find("Warning: the subsystem registry");
    ASSERT_NE(summary, std::string::npos) << o.err;
    ASSERT_NE(warning, std::string::npos) << o.err;
    EXPECT_LT(summary, warning) << o.err;
    EXPECT_NE(o.err.find("the registry is closed", warning), std::string::npos) << o.err;
  }
  // A run without a failing statement warns about nothing.
  fs::remove_all(Server());
  MakeDemo(Server(), 60);
  Outcome clean = Run({"--json", "--no-reconcile"});
  ASSERT_EQ(clean.exit_code, 0) << clean.err;
  EXPECT_EQ(ParseJson(clean)["warnings"], json::array());
  EXPECT_EQ(clean.err.find("Warning: the"), std::string::npos) << clean.err;
}

TEST_P(OnEachEngine, AsksForConsentAlsoWhenThePurgeCannotBeForecast) {
  // Standard input is a pipe and --yes is not given: every run is refused
  // before the component starts, with or without a forecast. With --yes it
  // goes ahead, and the component refuses (in its own words) the runs it
  // cannot do. A view is a readable table to Transact-SQL, so a carried
  // table or AccInformation that is a view is forecast like a table.
  struct Case {
    const char* name;
    const char* prev_script;  // on the previous year
    const char* new_script;   // on the new year
    bool forecast;
    int exit_with_yes;
  };
  const Case cases[] = {
      {"start date Null", "update AccInformation set cvalue=null where cName='dHYPeriodDate'", "",
       false, 1},
      {"start date not a date",
       "update AccInformation set cvalue='soon' where cName='dHYPeriodDate'", "", false, 1},
      {"start date empty, default a date",
       "update AccInformation set cvalue='', cDefault='2025-01-01' where cName='dHYPeriodDate'", "",
       true, 0},
      {"start date Null, default empty",
       "update AccInformation set cvalue=null, cDefault='' where cName='dHYPeriodDate'", "", false,
       1},
      {"no start row", "delete from AccInformation where cName='dHYPeriodDate'", "", false, 1},
      {"table missing in the previous year", "drop table hy_recieve", "", false, 1},
      {"table missing in the new year", "", "drop table HY_UsedVouchs", false, 1},
      {"carried table of the previous year is a view",
       "alter table HY_LISTREPORT rename to HL; create view HY_LISTREPORT as select * from HL;", "",
       true, 0},
      {"AccInformation is a view",
       "alter table AccInformation rename to AI; create view AccInformation as select * from AI;",
       "", true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(Server());
    MakeDemo(Server(), 60);
    if (*c.prev_script) clitest::Native(PrevYear(), c.prev_script);
    if (*c.new_script) clitest::Native(NewYear(), c.new_script);
    const auto before = FileBytes(Server());
    const std::vector<std::string> args =
        RunOn({"--account", "001", "--year", "2026", "--json", "--no-reconcile"});
    Outcome o = Cf(args);
    EXPECT_EQ(o.exit_code, 1) << o.err;
    json j = ParseJson(o);
    EXPECT_EQ(j["purge_forecast"].is_object(), c.forecast) << o.out;
    EXPECT_EQ(o.err.find("Before the carry-forward") != std::string::npos, c.forecast) << o.err;
    EXPECT_NE(o.err.find("Not run: "), std::string::npos) << o.err;
    EXPECT_NE(o.err.find("--yes"), std::string::npos) << o.err;
    EXPECT_TRUE(j["message_log"].is_null()) << "the component ran: " << o.out;
    EXPECT_TRUE(FileBytes(Server()) == before);

    std::vector<std::string> yes = args;
    yes.push_back("--yes");
    Outcome y = Cf(yes);
    EXPECT_EQ(y.exit_code, c.exit_with_yes) << y.err;
    if (c.exit_with_yes != 0) {
      EXPECT_FALSE(ParseJson(y)["message_log"].get<std::string>().empty()) << y.out;
      EXPECT_NE(y.err.find("nothing was changed"), std::string::npos) << y.err;
      EXPECT_TRUE(FileBytes(Server()) == before);
    }
  }
}

TEST_P(OnEachEngine, CarriesATableOfAsManyColumnsAsTheServerAllows) {
  // 1024 columns, SQL Server's limit: the forecast, the copy and the
  // reconciliation all handle them.
  MakeDemo(Server(), 60);
  const std::size_t have = DataColumns(PrevYear(), "HY_LISTREPORT").size() + 1;  // + row version
  std::string add = "begin;";
  for (std::size_t i = have; i < 1024; ++i)
    add += "alter table HY_LISTREPORT add column cWide" + std::to_string(i) +
           " nvarchar(20) collate nocase;";
  clitest::Native(PrevYear(),
                  add + "update HY_LISTREPORT set cWide600 = 'x', cWide1000 = AutoID; commit;");
  clitest::Native(NewYear(), add + "update HY_LISTREPORT set cWide700 = 'entered'; commit;");
  ASSERT_EQ(DataColumns(NewYear(), "HY_LISTREPORT").size() + 1, 1024u);

  Outcome dry = Run({"--dry-run"});
  EXPECT_EQ(dry.exit_code, 0) << dry.err;
  EXPECT_NE(dry.out.find("Before the carry-forward"), std::string::npos) << dry.out;
  Outcome o = Run();
  ASSERT_EQ(o.exit_code, 0) << o.err;
  EXPECT_NE(o.out.find("HY_LISTREPORT 3"), std::string::npos) << "forecast per table: " << o.out;
  EXPECT_NE(o.out.find("Every carried table matches."), std::string::npos) << o.out;
  const Carried& ledger = kCarried[std::size(kCarried) - 1];
  EXPECT_EQ(CarriedRows(NewYear(), ledger), CarriedRows(PrevYear(), ledger));
}

// Columns of the legacy long types (text, ntext, image), which SQL Server
// cannot compare in a set operation: the forecast compares them as their
// (max) types, and a difference in one of them alone still counts.
TEST_P(OnEachEngine, ForecastComparesTheLegacyLongTypes) {
  MakeDemo(Server(), 60);
  const std::string add =
      "begin; alter table HY_LISTREPORT add column cNote ntext collate nocase;"
      "alter table HY_LISTREPORT add column cMemo text collate nocase;"
      "alter table HY_LISTREPORT add column bPicture image;"
      "update HY_LISTREPORT set cNote = 'note ' || AutoID, cMemo = 'memo', bPicture = x'00ff';"
      "commit;";
  clitest::Native(PrevYear(), add);
  clitest::Native(NewYear(), add);
  Outcome first = Run();
  ASSERT_EQ(first.exit_code, 0) << first.err;
  EXPECT_NE(first.out.find("Every carried table matches."), std::string::npos) << first.out;

  // Carried: the new year holds only previous-year rows, nothing to ask.
  Outcome again = Cf(RunOn({"--account", "001", "--year", "2026"}));
  EXPECT_EQ(again.exit_code, 0) << again.err;
  // One new-year row that differs in its ntext column alone is a document
  // the run would replace: without a terminal and --yes it is refused.
  clitest::Native(NewYear(),
                  "update HY_LISTREPORT set cNote = 'entered' where AutoID = "
                  "(select min(AutoID) from HY_LISTREPORT)");
  const auto before = FileBytes(Server());
  Outcome asked = Cf(RunOn({"--account", "001", "--year", "2026"}));
  EXPECT_EQ(asked.exit_code, 1) << asked.out << asked.err;
  EXPECT_NE(asked.err.find("1 rows entered in the new year will be replaced"), std::string::npos)
      << asked.err;
  EXPECT_TRUE(FileBytes(Server()) == before);
}

// The forecast counts every new-year row that equals no carried
// previous-year row, value for value: two Nulls are equal, text compares
// as the server compares it (without regard to case), and a row is the same
// only under the same key. Each case starts from a new year that holds a
// full carried copy, then changes the ledger on one side or both. The last
// cases take a ledger whose every column may hold Null, which the forecast
// compares by a set operation instead of by its key.
TEST_P(OnEachEngine, ForecastCountsTheNewYearRowsThatEqualNoPreviousYearRow) {
  const std::string first = "AutoID = (select min(AutoID) from HY_LISTREPORT)";
  const std::string second = "AutoID = (select min(AutoID) + 1 from HY_LISTREPORT)";
  struct Case {
    const char* name;
    bool without_key;         // the ledger's columns all allow Null, no primary key
    std::string both;         // run on both years
    std::string new_year;     // then on the new year only
    std::int64_t differing;   // in the ledger
    std::int64_t added_rows;  // new-year ledger rows beyond the carried ones
  };
  const std::vector<Case> cases = {
      {"the carried copy as it is", false, "", "", 0, 0},
      {"a value made Null in the new year", false, "",
       "update HY_LISTREPORT set cVenCode = null where " + first, 1, 0},
      {"a value made Null in both years", false,
       "update HY_LISTREPORT set cVenCode = null where " + first, "", 0, 0},
      {"a Null given a value in the new year", false,
       "update HY_LISTREPORT set cVenCode = null where " + first,
       "update HY_LISTREPORT set cVenCode = 'V9999' where " + first, 1, 0},
      {"a text that differs in case only", false, "",
       "update HY_LISTREPORT set cVouchCode = lower(cVouchCode) where " + first, 0, 0},
      {"the same values under another key", false, "",
       "update HY_LISTREPORT set AutoID = AutoID + 1000000 where " + first, 1, 0},
      {"a row entered again under a new key", false, "",
       "insert into HY_LISTREPORT (AutoID, cVouchType, cVouchCode, dDate, cVenCode, cInvCode, "
       "iInQuantity, iOutQuantity, iBalance) select AutoID + 1000000, cVouchType, cVouchCode, "
       "dDate, cVenCode, cInvCode, iInQuantity, iOutQuantity, iBalance from HY_LISTREPORT where " +
           first,
       1, 1},
      {"no key: the carried copy as it is", true, "", "", 0, 0},
      {"no key: two values changed", true, "",
       "update HY_LISTREPORT set iBalance = -1 where " + first + " or " + second, 2, 0},
      {"no key: Null in both years", true,
       "update HY_LISTREPORT set cInvCode = null where " + first, "", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(Server());
    MakeDemo(Server(), 60);
    ASSERT_EQ(Run({"--no-reconcile"}).exit_code, 0);
    for (const fs::path& db : {PrevYear(), NewYear()}) {
      if (c.without_key) {
        // The same columns and types, every one allowing Null.
        auto create = SortedRows(db, "select sql from sqlite_master where name = 'HY_LISTREPORT'");
        ASSERT_EQ(create.size(), 1u);
        std::string sql = create[0].substr(1);  // SortedRows tags a text with 't'
        const std::string key = "not null primary key";
        ASSERT_NE(sql.find(key), std::string::npos) << sql;
        sql.replace(sql.find(key), key.size(), "null");
        clitest::Native(db, "begin; alter table HY_LISTREPORT rename to tq_old; " + sql +
                                "; insert into HY_LISTREPORT select * from tq_old; "
                                "drop table tq_old; commit;");
      }
      if (!c.both.empty()) clitest::Native(db, c.both);
    }
    if (!c.new_year.empty()) clitest::Native(NewYear(), c.new_year);

    Outcome o = Run({"--dry-run", "--json"});
    ASSERT_EQ(o.exit_code, 0) << o.out << o.err;
    const json forecast = ParseJson(o)["purge_forecast"];
    ASSERT_TRUE(forecast.is_object()) << o.out;
    EXPECT_EQ(forecast["differing"], c.differing) << forecast.dump();
    const json& ledger = forecast["tables"].back();
    ASSERT_EQ(ledger["table"], "HY_LISTREPORT");
    EXPECT_EQ(ledger["differing"], c.differing);
    EXPECT_EQ(ledger["rows"].get<std::int64_t>(),
              static_cast<std::int64_t>(CarriedRows(PrevYear(), kCarried[13]).size()) +
                  c.added_rows);
  }
}

// Invoice lines are carried with their header: a new-year line is the same
// as a previous-year line only while, in the previous year, that line's
// header is one that is carried (a processing-fee invoice). Each case
// starts from a new year that holds the carried copy, small enough for
// every table to be compared row by row.
TEST_P(OnEachEngine, ForecastOfInvoiceLinesAsksWhetherTheirPreviousYearHeaderIsCarried) {
  const std::string header =
      "PBVID = (select min(PBVID) from purbillvouch where cPVBBillType = '07' and PBVID in "
      "(select PBVID from purbillvouchs))";
  struct Case {
    const char* name;
    std::string previous_year;  // run on the previous year after the carry
    bool differs;               // the header and its lines differ
  };
  const Case cases[] = {
      {"the carried copy", "", false},
      {"the header is no processing-fee invoice in the previous year",
       "update purbillvouch set cPVBBillType = '01' where " + header, true},
  };
  const Carried& headers = kCarried[11];
  const Carried& lines = kCarried[12];
  ASSERT_EQ(std::string(lines.table), "purbillvouchs");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(Server());
    MakeDemo(Server());
    ASSERT_EQ(Run({"--no-reconcile"}).exit_code, 0);
    if (!c.previous_year.empty()) clitest::Native(PrevYear(), c.previous_year);
    std::map<std::string, std::int64_t> expected;
    for (const Carried* t : {&headers, &lines}) {
      const auto prev = CarriedRows(PrevYear(), *t);
      const auto now = CarriedRows(NewYear(), *t);
      std::vector<std::string> only_new;
      std::set_difference(now.begin(), now.end(), prev.begin(), prev.end(),
                          std::back_inserter(only_new));
      expected[t->table] = static_cast<std::int64_t>(only_new.size());
    }
    EXPECT_EQ(expected.at(lines.table) > 0, c.differs);
    EXPECT_EQ(expected.at(headers.table), c.differs ? 1 : 0);

    Outcome o = Run({"--dry-run", "--json", "--no-reconcile"});
    ASSERT_EQ(o.exit_code, 0) << o.Describe();
    const json tables = ParseJson(o)["purge_forecast"]["tables"];
    ASSERT_EQ(tables.size(), std::size(kCarried)) << o.out;
    for (const json& t : tables) {
      const std::string table = t["table"];
      EXPECT_EQ(t["differing"], expected.count(table) ? expected.at(table) : 0) << table;
    }
  }
}

// The forecast of a new year as the sample builds it (a few rows of its
// own in each table), of one that holds the carried copy, and of one that
// holds it with one value changed in one table: the differing rows are
// those the test counts, whether the reconciliation is left out or not
// (with it, the forecast reads the new year's digests that the run keeps
// as its side before the run, and they are those of the new year's data).
// The sample is large enough for its largest tables (HY_MODetails,
// HY_LISTREPORT) to be compared by their digests first.
TEST_P(OnEachEngine, ForecastOfTheSampleTheCarriedCopyAndOneChangedValue) {
  MakeDemo(Server(), 6000);
  // Per table: the new year's carried rows that equal no carried
  // previous-year row.
  const auto count_differing = [&] {
    std::map<std::string, std::int64_t> out;
    for (const Carried& c : kCarried) {
      const auto prev = CarriedRows(PrevYear(), c);
      const auto now = CarriedRows(NewYear(), c);
      std::vector<std::string> only_new;
      std::set_difference(now.begin(), now.end(), prev.begin(), prev.end(),
                          std::back_inserter(only_new));
      out[c.table] = static_cast<std::int64_t>(only_new.size());
    }
    return out;
  };
  struct Case {
    const char* name;
    std::string change;  // run on the new year before the forecast
    bool carried;        // the new year holds the carried copy
  };
  const Case cases[] = {
      {"the sample's own rows", "", false},
      {"the carried copy", "", true},
      {"one value changed", "update HY_MODetails set cMemo = 'changed' where MODetailsID = "
                            "(select min(MODetailsID) from HY_MODetails)", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.carried) {
      ASSERT_EQ(Run({"--no-reconcile"}).exit_code, 0);
    }
    if (!c.change.empty()) clitest::Native(NewYear(), c.change);
    const std::map<std::string, std::int64_t> expected = count_differing();
    EXPECT_EQ(expected.at("HY_MODetails") > 0, !c.carried || !c.change.empty());
    for (const char* mode : {"--no-reconcile", "--json"}) {
      SCOPED_TRACE(mode);
      // A dry run changes nothing: the same new year for both.
      Outcome o = Run({"--dry-run", "--json", mode});
      ASSERT_EQ(o.exit_code, 0) << o.Describe();
      const json j = ParseJson(o);
      std::int64_t total = 0;
      for (const json& t : j["purge_forecast"]["tables"]) {
        const std::string table = t["table"];
        EXPECT_EQ(t["differing"], expected.at(table)) << table;
        total += expected.at(table);
      }
      EXPECT_EQ(j["purge_forecast"]["differing"], total);
    }
    // The record of the run with the reconciliation: the new year before
    // the run as the reconciliation reads it, equal to the previous year's
    // exactly where the tables hold the same rows.
    const std::vector<json> list = JsonLines(Cf({"history", "--json"}));
    ASSERT_FALSE(list.empty());
    const json record = ParseJson(Cf({"history", "show", list[0]["id"], "--json"}));
    ASSERT_EQ(record["tables"].size(), std::size(kCarried));
    for (std::size_t i = 0; i < std::size(kCarried); ++i) {
      const json& t = record["tables"][i];
      SCOPED_TRACE(t.dump());
      ASSERT_EQ(t["table"], kCarried[i].table);
      ASSERT_TRUE(t["before"].is_object());
      const auto now = CarriedRows(NewYear(), kCarried[i]);
      EXPECT_EQ(t["before"]["rows"], now.size());
      EXPECT_EQ(t["before"] == t["previous_year"], now == CarriedRows(PrevYear(), kCarried[i]));
    }
  }
}

TEST_P(OnEachEngine, AccountIdsThatDifferFromTheRegistryOnlyInCase) {
  // The sample server compares text as the server does, without regard to
  // case: a run for "abc" carries ACCTABC_* and keeps the registry of ABC
  // consistent (the new year's row added, the previous year's closed).
  auto demo = [&] {
    fs::remove_all(Server());
    Outcome d = Cf({"demo", Server().string(), "--rows", "60", "--account", "ABC"});
    ASSERT_EQ(d.exit_code, 0) << d.err;
  };
  auto run = [&](const std::string& account) {
    return Cf(RunOn({"--account", account, "--year", "2026", "--yes", "--no-reconcile"}, account));
  };
  const fs::path system = Db("tqsystem");
  const std::string hy_rows =
      "select iYear, bClosing from UA_ACCOUNT_SUB where cAcc_Id = 'ABC' and cSub_Id = 'HY'";
  ASSERT_NO_FATAL_FAILURE(demo());
  Outcome o = run("abc");
  ASSERT_EQ(o.exit_code, 0) << o.err;
  EXPECT_EQ(SortedRows(system, hy_rows), (std::vector<std::string>{"i2025|i1", "i2026|i0"}));

  // A registry that compares account ids with regard to case would get a
  // row of its own for "abc" and close nothing: refused, naming ABC.
  ASSERT_NO_FATAL_FAILURE(demo());
  clitest::Native(system,
                  "alter table UA_ACCOUNT_SUB rename to old;"
                  "create table UA_ACCOUNT_SUB (cAcc_Id nvarchar(3) not null collate binary, "
                  "iYear smallint not null, cSub_Id nvarchar(2) not null, bIsDelete bit not null "
                  "default 0, bClosing bit not null default 0, iModiPeri tinyint null, "
                  "dSubSysUsed datetime null, cSubName nvarchar(40) null, "
                  "primary key (cAcc_Id, iYear, cSub_Id));"
                  "insert into UA_ACCOUNT_SUB select * from old; drop table old;");
  const auto before = FileBytes(Server());
  Outcome refused = run("abc");
  EXPECT_EQ(refused.exit_code, 1) << refused.out;
  EXPECT_NE(refused.err.find("--account ABC"), std::string::npos) << refused.err;
  EXPECT_TRUE(FileBytes(Server()) == before);
  Outcome exact = run("ABC");
  EXPECT_EQ(exact.exit_code, 0) << exact.err;
  EXPECT_EQ(SortedRows(system, hy_rows), (std::vector<std::string>{"i2025|i1", "i2026|i0"}));
}

TEST_P(OnEachEngine, RefusesARunWhoseRegistryUpdateCannotSucceed) {
  // The component goes past a failed registry statement; the program must
  // not start a run whose registry update would fail.
  struct Case {
    const char* name;
    std::function<void(const CarryForward&)> damage;
    const char* says;
    // Through the front end, when it differs: a database that cannot be
    // opened refuses the login, as on SQL Server.
    const char* says_tds = nullptr;
  };
  const Case cases[] = {
      {"tqsystem missing", [](const CarryForward& t) { fs::remove(t.Db("tqsystem")); },
       "There is no database tqsystem", "Cannot open database \"tqsystem\""},
      {"UA_ACCOUNT_SUB missing",
       [](const CarryForward& t) { clitest::Native(t.Db("tqsystem"), "drop table UA_ACCOUNT_SUB"); },
       "tqsystem has no table UA_ACCOUNT_SUB"},
      {"tqsystem an empty file",
       [](const CarryForward& t) { std::ofstream(t.Db("tqsystem"), std::ios::trunc); },
       "tqsystem has no table UA_ACCOUNT_SUB"},
      {"tqsystem not a database",
       [](const CarryForward& t) { std::ofstream(t.Db("tqsystem")) << std::string(4096, 'x'); },
       "Cannot open database \"tqsystem\""},
      {"n6workflow missing", [](const CarryForward& t) { fs::remove(t.Db("n6workflow")); },
       "There is no database n6workflow", "Cannot open database \"n6workflow\""},
      {"UpdateAccountInfo missing",
       [](const CarryForward& t) {
         clitest::Native(t.Db("n6workflow"), "drop table UpdateAccountInfo");
       },
       "n6workflow has no table UpdateAccountInfo"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(Server());
    MakeDemo(Server(), 60);
    c.damage(*this);
    const auto before = FileBytes(Server());
    Outcome o = Run({"--no-reconcile"});
    EXPECT_EQ(o.exit_code, 1) << o.out;
    const char* says = engine() == Engine::kTds && c.says_tds ? c.says_tds : c.says;
    EXPECT_NE(o.err.find(says), std::string::npos) << o.err;
    EXPECT_NE(o.err.find("Nothing was changed."), std::string::npos) << o.err;
    EXPECT_TRUE(FileBytes(Server()) == before);
  }
}

TEST_P(OnEachEngine, TraceHoldsTheExactStatementsInOrder) {
  MakeDemo(Server());
  const fs::path trace = tmp_.Path() / "trace.jsonl";
  Outcome o = Run({"--no-reconcile", "--trace", trace.string()});
  ASSERT_EQ(o.exit_code, 0) << o.err;

  const std::string n = "ACCT001_2026", p = "ACCT001_2025";
  std::vector<std::string> expected = {
      "open|" + n,
      "open|" + p,
      "query|" + p + "|Select * FROM AccInformation where cSysID='HY' and cName='dHYPeriodDate'",
      "execute|" + n + "|SET CONCAT_NULL_YIELDS_NULL  OFF",
      "execute|" + p + "|SET CONCAT_NULL_YIELDS_NULL  OFF",
      "begin|" + n,
      "execute|" + n + "|delete from n6workflow.dbo.UpdateAccountInfo",
      "execute|" + n + "|alter table PURBILLVOUCH disable trigger all",
      "execute|" + n + "|alter table PURBILLVOUCHS disable trigger all"};
  for (auto it = std::rbegin(kCarried); it != std::rend(kCarried); ++it)
    expected.push_back("execute|" + n + "|delete from " + it->table + " where " + it->filter);
  for (const Carried& c : kCarried) {
    const std::string cols = Join(DataColumns(NewYear(), c.table), ",");
    expected.push_back("query|" + n + "|select top 1 * from " + c.table +
                       " with (nolock) where 1=2");
    expected.push_back("execute|" + n + "|insert into " + c.table + "(" + cols + ") select " +
                       cols + " from [" + p + "].." + c.table + " where " + c.filter);
  }
  for (const std::string s : {"alter table PURBILLVOUCH enable trigger all",
                              "alter table PURBILLVOUCHS enable trigger all"})
    expected.push_back("execute|" + n + "|" + s);
  expected.push_back("query|" + n +
                     "|Select * from tqsystem..UA_ACCOUNT_SUB where cSub_ID='HY' and cAcc_ID='001' "
                     "and iYear=2026");
  expected.push_back(
      "execute|" + n +
      "|INSERT INTO tqsystem..UA_ACCOUNT_SUB (cAcc_Id,iYear,cSub_Id,bIsDelete,bClosing,iModiPeri,"
      "dSubSysUsed)  VALUES ('001',2026,'HY',0,0,0,Null)");
  expected.push_back(
      "execute|" + n +
      "|UPDATE tqsystem..UA_ACCOUNT_SUB SET bClosing = 1 Where iYear = 2025 And cAcc_ID = '001' "
      "And cSub_Id = 'HY'");
  expected.push_back("execute|" + n + "|delete from n6workflow.dbo.UpdateAccountInfo");
  expected.push_back("commit|" + n);
  expected.push_back("close|" + n);
  expected.push_back("close|" + p);

  std::ifstream in(trace);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text.find("Geheim"), std::string::npos) << "the password is in the trace";
  std::istringstream lines(text);
  std::vector<std::string> got;
  std::string line;
  std::int64_t seq = 0;
  while (std::getline(lines, line)) {
    json e = json::parse(line);
    EXPECT_EQ(e["seq"], ++seq) << line;
    for (const char* key : {"seq", "db", "op", "sql", "rows", "ms", "error"})
      EXPECT_TRUE(e.contains(key)) << key << " missing in " << line;
    EXPECT_TRUE(e["error"].is_null()) << line;
    const std::string op = e["op"];
    const bool has_sql = op == "execute" || op == "query";
    EXPECT_EQ(e["sql"].is_string(), has_sql) << line;
    got.push_back(op + "|" + e["db"].get<std::string>() +
                  (has_sql ? "|" + e["sql"].get<std::string>() : ""));
    // Each copy reports the rows it carried.
    if (has_sql && e["sql"].get<std::string>().rfind("insert into HY_MODetails(", 0) == 0) {
      EXPECT_EQ(std::to_string(e["rows"].get<std::int64_t>()),
                SortedRows(PrevYear(), "select count(*) from HY_MODetails")[0].substr(1));
    }
  }
  ASSERT_EQ(got.size(), expected.size()) << Join(got, "\n");
  for (std::size_t i = 0; i < got.size(); ++i)
    EXPECT_EQ(got[i], expected[i]) << "trace line " << i + 1;
}

// The trace is the component's alone: the program's own checks, forecast,
// reconciliation and projection, before and after the component runs, add
// no line to it (the run without them is held to its exact lines above).
TEST_P(OnEachEngine, TraceHoldsNoneOfTheProgramsOwnReads) {
  const fs::path pristine = tmp_.Path() / "pristine";
  MakeDemo(pristine);
  // Every line as "op|db|sql"; a dry run's rollback stands where the
  // commit would be.
  auto operations = [](const fs::path& trace) {
    std::ifstream in(trace);
    std::vector<std::string> ops;
    for (std::string line; std::getline(in, line);) {
      const json e = json::parse(line);
      std::string op = e["op"] == "rollback" ? "commit" : e["op"].get<std::string>();
      ops.push_back(op + "|" + e["db"].get<std::string>() + "|" +
                    (e["sql"].is_string() ? e["sql"].get<std::string>() : ""));
    }
    return ops;
  };
  const struct Case {
    const char* name;
    std::vector<std::string> args;
    bool reconciled;
  } cases[] = {
      {"without the reconciliation", {"--no-reconcile"}, false},
      {"with the reconciliation", {}, true},
      {"a dry run and its projection", {"--dry-run"}, true},
  };
  std::vector<std::string> alone;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path server = tmp_.Path() / ("server " + std::string(c.name));
    fs::copy(pristine, server, fs::copy_options::recursive);
    const fs::path trace = tmp_.Path() / (std::string(c.name) + ".jsonl");
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--json", "--trace", trace.string()});
    Outcome o = Run(args, server);
    ASSERT_EQ(o.exit_code, 0) << o.err;
    EXPECT_EQ(ParseJson(o)["reconciled"] == true, c.reconciled) << o.out;
    const std::vector<std::string> ops = operations(trace);
    ASSERT_FALSE(ops.empty());
    if (alone.empty())
      alone = ops;
    else
      EXPECT_EQ(ops, alone) << Join(ops, "\n");
  }
}

TEST_P(OnEachEngine, ProgressShowsOnePlainLinePerStepWhenNotOnATerminal) {
  MakeDemo(Server());
  // NO_COLOR empty counts as unset: no colour only because this is no terminal.
  auto env = Env("NO_COLOR=");
  auto args = RunArgs(Server());
  args.push_back("--no-reconcile");
  Outcome o = RunProgram(args, env);
  ASSERT_EQ(o.exit_code, 0) << o.err;
  EXPECT_EQ(o.err.find('\r'), std::string::npos);
  EXPECT_EQ(o.err.find('\033'), std::string::npos);
  std::vector<std::string> steps;
  std::istringstream lines(o.err);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("  ✓ ", 0) != 0) continue;
    std::string step = line.substr(std::string("  ✓ ").size());
    steps.push_back(step.substr(0, step.find("  ")));
  }
  std::vector<std::string> expected = {"workflow table emptied", "triggers off PURBILLVOUCH",
                                       "triggers off PURBILLVOUCHS"};
  for (auto it = std::rbegin(kCarried); it != std::rend(kCarried); ++it)
    expected.push_back(std::string("purge ") + it->table);
  for (const Carried& c : kCarried) expected.push_back(std::string("copy ") + c.table);
  for (const std::string s :
       {"triggers on PURBILLVOUCH", "triggers on PURBILLVOUCHS", "registry: new year's row added",
        "registry: HY closed in the previous year", "workflow table emptied", "commit"})
    expected.push_back(s);
  EXPECT_EQ(steps, expected) << o.err;
  // The copy lines carry their rows.
  const std::string rows = SortedRows(PrevYear(), "select count(*) from HY_MODetails")[0].substr(1);
  EXPECT_NE(o.err.find(rows + " rows"), std::string::npos) << o.err;
}

TEST_P(OnEachEngine, ProgressIsUpdatedInPlaceOnATerminal) {
  MakeDemo(Server());
  struct Case {
    const char* no_color;
    bool colour;
  };
  for (const Case c : {Case{"NO_COLOR=", true}, Case{"NO_COLOR=1", false}}) {
    SCOPED_TRACE(c.no_color);
    auto env = Env(c.no_color);
    env.push_back("TERM=xterm");
    auto args = RunArgs(Server());
    args.push_back("--no-reconcile");
    Outcome o = RunOnTerminal(args, env);
    ASSERT_EQ(o.exit_code, 0) << o.out;
    EXPECT_NE(o.out.find("\r\033[K"), std::string::npos) << "no line rewritten in place";
    EXPECT_EQ(o.out.find("\033[32m") != std::string::npos, c.colour) << o.out;
  }
}

TEST_F(CarryForward, BadInputIsRefusedClearlyAndChangesNothing) {
  auto none = [](CarryForward&) { return std::shared_ptr<void>(); };
  const std::string server = Server().string();
  const RefusedCase cases[] = {
      {"missing server folder",
       none,
       false,
       {"run", "--server", server + "/nowhere", "--account", "001", "--year", "2026", "--yes"},
       1,
       "does not exist"},
      {"no such database",
       none,
       false,
       {"run", "--server", server, "--account", "002", "--year", "2026", "--yes"},
       1,
       "no database ACCT002_2026"},
      {"no such database, result as JSON",
       none,
       false,
       {"run", "--server", server, "--account", "002", "--year", "2026", "--yes", "--json"},
       1,
       "no database ACCT002_2026"},
      {"server folder whose path holds the database name",
       [](CarryForward& t) {
         fs::copy(t.Tmp() / "server", t.Tmp() / "ACCT001_2026");
         return std::shared_ptr<void>();
       },
       false,
       {"run", "--server", (tmp_.Path() / "ACCT001_2026").string(), "--account", "001", "--year",
        "2026", "--yes"},
       1,
       "contains the database name"},
      {"year that is not a number",
       none,
       false,
       {"run", "--server", server, "--account", "001", "--year", "20x6", "--yes"},
       2,
       "four digits"},
      // The previous-year name would be the database itself (the new year
      // holds HY's start date, as it does once its year has begun).
      {"login year that is not the database's own year",
       none,
       false,
       {"run", "--server", server, "--account", "001", "--year", "2027", "--database",
        "ACCT001_2026", "--yes"},
       2,
       "the database name 'ACCT001_2026' must end with the four digits of the year 2027"},
      {"login year that is not the database's own year, result as JSON",
       none,
       false,
       {"run", "--server", server, "--account", "001", "--year", "2027", "--database",
        "ACCT001_2026", "--yes", "--json"},
       2,
       "the database name 'ACCT001_2026' must end with the four digits of the year 2027"},
      {"database of an earlier year",
       none,
       false,
       {"run", "--server", server, "--account", "001", "--year", "2026", "--database",
        "ACCT001_2024", "--yes"},
       2,
       "the database name 'ACCT001_2024' must end with the four digits of the year 2026"},
      {"database name without a year",
       none,
       false,
       {"run", "--server", server, "--account", "001", "--year", "2026", "--database",
        "ACCT001_NEXT", "--yes"},
       2,
       "the database name 'ACCT001_NEXT' must end with the four digits of the year 2026"},
      {"no previous-year database",
       [](CarryForward& t) {
         fs::remove(t.PrevYear());
         return std::shared_ptr<void>();
       },
       false,
       {},
       1,
       "no previous-year database ACCT001_2025"},
      {"HY not started",
       [](CarryForward& t) {
         clitest::Native(t.PrevYear(),
                         "update AccInformation set cvalue=null where cName='dHYPeriodDate'");
         return std::shared_ptr<void>();
       },
       false,
       {},
       1,
       "nothing was changed"},
      {"previous-year table missing",
       [](CarryForward& t) {
         clitest::Native(t.PrevYear(), "drop table HY_MODetails");
         return std::shared_ptr<void>();
       },
       false,
       {},
       1,
       "The run failed at: copy HY_MODetails"},
      {"new-year database locked by another process",
       [](CarryForward& t) {
         sqlite3* db = nullptr;
         sqlite3_open(t.NewYear().c_str(), &db);
         sqlite3_exec(db, "begin exclusive", nullptr, nullptr, nullptr);
         return std::shared_ptr<void>(db, [](void* h) { sqlite3_close(static_cast<sqlite3*>(h)); });
       },
       true,
       {"run", "--server", server, "--account", "001", "--year", "2026", "--yes", "--lock-timeout",
        "1"},
       1,
       "locked"},
      {"new-year file that is not a database",
       [](CarryForward& t) {
         std::ofstream(t.NewYear(), std::ios::binary | std::ios::trunc) << std::string(4096, 'x');
         return std::shared_ptr<void>();
       },
       false,
       {},
       1,
       "not a database"},
      // The component reads its texts from the catalogue, also after its
      // commit: an unreadable one is refused before anything is touched.
      {"missing message catalogue",
       none,
       false,
       {"run", "--server", server, "--account", "001", "--year", "2026", "--yes", "--json"},
       1,
       "message catalogue cannot be read",
       {"TQ_RESOURCE_CATALOG=" + (tmp_.Path() / "no-catalog.json").string()}},
      {"corrupt message catalogue",
       [](CarryForward& t) {
         std::ofstream(t.Tmp() / "bad-catalog.json") << "{bad";
         return std::shared_ptr<void>();
       },
       false,
       {"run", "--server", server, "--account", "001", "--year", "2026", "--yes", "--json"},
       1,
       "not valid JSON",
       {"TQ_RESOURCE_CATALOG=" + (tmp_.Path() / "bad-catalog.json").string()}},
  };
  for (const RefusedCase& c : cases) ExpectRefused(c);
}

TEST_F(CarryForward, PermissionsThatStopTheUserAreRefusedClearlyAndChangeNothing) {
  // Root passes over file modes: as root these cases run the program as an
  // ordinary user, from a copy that user can reach.
  std::string why_not;
  const std::optional<tqtest::Program> user = tqtest::OrdinaryUserProgram(Tmp(), &why_not);
  if (!user) GTEST_SKIP() << why_not;
  const RefusedCase cases[] = {
      {"unreadable server folder",
       [](CarryForward& t) {
         fs::permissions(t.Server(), fs::perms::none);
         return std::shared_ptr<void>(
             nullptr, [dir = t.Server()](void*) { fs::permissions(dir, fs::perms::owner_all); });
       },
       true,
       {},
       1,
       "cannot be read"},
      {"read-only new-year database",
       [](CarryForward& t) {
         fs::permissions(t.NewYear(), fs::perms::owner_read);
         return std::shared_ptr<void>(nullptr, [file = t.NewYear()](void*) {
           fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
         });
       },
       true,
       {},
       1,
       // Refused before the run: the server opens every database read-write.
       "the database file is read-only"},
  };
  for (const RefusedCase& c : cases) ExpectRefused(c, *user);
}

TEST_P(OnEachEngine, AsksBeforeReplacingNewYearDocuments) {
  MakeDemo(Server());
  const auto before = FileBytes(Server());
  // Standard input is a pipe, not a terminal: no question can be asked.
  Outcome refused =
      Cf(RunOn({"--account", "001", "--year", "2026"}));
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_NE(refused.err.find("--yes"), std::string::npos) << refused.err;
  EXPECT_TRUE(FileBytes(Server()) == before);

  // Once carried, the new year holds only previous-year rows: nothing to ask.
  ASSERT_EQ(Run().exit_code, 0);
  Outcome again = Cf(RunOn({"--account", "001", "--year", "2026"}));
  EXPECT_EQ(again.exit_code, 0) << again.err;
}

TEST_P(OnEachEngine, AsksOnATerminalAndRunsOnlyWhenConfirmed) {
  struct Case {
    const char* typed;  // the answer, then Enter for the message box
    int exit_code;
    bool changed;
    const char* said;  // at the end of the output
  };
  const Case cases[] = {{"n\n", 1, false, "Not confirmed; nothing was changed."},
                        {"\n", 1, false, "Not confirmed; nothing was changed."},
                        {"y\n\n", 0, true, "The carry-forward was committed."}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    fs::remove_all(Server());
    MakeDemo(Server(), 60);
    const auto before = FileBytes(Server());
    Outcome o = RunOnTerminal(RunOn({"--account", "001", "--year", "2026", "--no-reconcile"}), Env(),
                              c.typed);
    EXPECT_EQ(o.exit_code, c.exit_code) << o.out;
    EXPECT_NE(o.out.find("Continue? [y/N]"), std::string::npos) << o.out;
    EXPECT_NE(o.out.find(c.said, o.out.find("[y/N]")), std::string::npos) << o.out;
    EXPECT_EQ(FileBytes(Server()) != before, c.changed) << o.out;
  }
}

TEST_F(CarryForward, CommandLine) {
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    const char* text;  // in the combined output
  };
  const Case cases[] = {
      {{"--help"}, 0, "run"},
      {{"run", "--help"}, 0, "--no-reconcile"},
      {{"run", "--help"}, 0, "zh-CN"},
      {{"demo", "--help"}, 0, "--rows"},
      {{"register", "--help"}, 0, "LIBRARY"},
      {{"unregister", "--help"}, 0, "LIBRARY"},
      {{}, 2, "subcommand"},
      {{"run", "--account", "001", "--year", "2026"}, 2, "--server"},
      {{"run", "--server", "x", "--account", "001", "--year", "2026", "--bogus"}, 2, "--bogus"},
      {{"run", "--server", "x", "--account", "001", "--year", "2026", "--language", "fr-FR"},
       2,
       "fr-FR"},
      {{"run", "--server", "x", "--account", "0/1", "--year", "2026"}, 2, "account"},
      {{"run", "--server", "x", "--account",
        "0\xff"
        "1",
        "--year", "2026"},
       2,
       "the account id '0\\xFF1' is not valid UTF-8"},
      {{"demo", "x", "--rows", "many"}, 2, "rows"},
      // Exactly one server: the embedded one's folder, or a connection.
      {{"run", "--server", "x", "--connection", "Provider=SQLOLEDB;Initial Catalog=A_2026",
        "--account", "001", "--year", "2026"},
       2,
       "--connection"},
      {{"run", "--connection", "Provider=SQLOLEDB;Initial Catalog=ACCT001_2026", "--database",
        "ACCT001_2026", "--account", "001", "--year", "2026"},
       2,
       "Initial Catalog"},
  };
  for (const Case& c : cases) {
    Outcome o = Cf(c.args);
    const std::string name = "carryforward " + Join(c.args, " ");
    EXPECT_EQ(o.exit_code, c.exit_code) << name << "\n" << o.out << o.err;
    EXPECT_NE((o.out + o.err).find(c.text), std::string::npos) << name << "\n" << o.out << o.err;
  }
}

TEST_F(CarryForward, ConnectionStringsThatCannotServeARunAreRefusedBeforeConnecting) {
  // Refused before anything connects; a password on the command line would
  // show in the process list, so it is refused and never repeated.
  struct Case {
    const char* connection;
    const char* says;
  };
  const Case cases[] = {
      {"Provider=SQLOLEDB;Data Source=127.0.0.1,1;Initial Catalog=ACCT001_2026;User ID=sa;"
       "Password=Secret-On-The-Line",
       "CARRYFORWARD_PASSWORD"},
      {"Provider=SQLOLEDB;Data Source=127.0.0.1,1;Initial Catalog=ACCT001_2026;PWD=Secret-On-The-Line",
       "CARRYFORWARD_PASSWORD"},
      {"Provider=SQLOLEDB;Data Source=127.0.0.1,1;Initial Catalog=ACCT001_2026;User ID=sa;"
       "pwd={Secret-On;}}The-Line}",
       "CARRYFORWARD_PASSWORD"},
      {"Provider=SQLOLEDB;Data Source=127.0.0.1,1;Initial Catalog=ACCT001_2026;"
       "PWD=Secret-On-The-Line;PASSWORD='Secret-On;The-Line'",
       "CARRYFORWARD_PASSWORD"},
      {"Provider=SQLOLEDB;Data Source=127.0.0.1,1;User ID=sa", "names no Initial Catalog"},
      {"Provider=SQLOLEDB;Data Source=127.0.0.1,1;Initial Catalog=ACCT001_2025",
       "must end with the four digits of the year 2026"},
      {"Data Source=127.0.0.1,1;Initial Catalog=ACCT001_2026", "names no Provider"},
      {"Provider=SQLOLEDB;Data Source=127.0.0.1,1;Initial Catalog=\"ACCT001_2026",
       "cannot be read"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.connection);
    Outcome o = Cf({"run", "--connection", c.connection, "--account", "001", "--year", "2026",
                    "--yes", "--json"});
    EXPECT_EQ(o.exit_code, 1) << o.err;
    EXPECT_NE(o.err.find(c.says), std::string::npos) << o.err;
    for (const char* part : {"Secret-On", "The-Line"})
      EXPECT_EQ((o.out + o.err).find(part), std::string::npos) << o.out << o.err;
    const json j = ParseJson(o);
    EXPECT_EQ(j["result"], false) << o.out;
    if (std::string(c.says) == "CARRYFORWARD_PASSWORD") {
      EXPECT_NE(j.value("connection", std::string()).find("=***"), std::string::npos) << o.out;
    }
  }
}

TEST_F(CarryForward, BothEnginesGiveTheSameCountsAndChecksumsForTheSameData) {
  // The reconciliation's canonical encoding: the same rows read in-process
  // and through TDS, whose values reach the program in other forms, hash
  // alike.
  MakeDemo(Server());
  const fs::path copy = Tmp() / "copy";
  fs::copy(Server(), copy);
  Outcome embedded = Run({"--dry-run", "--json"});
  ASSERT_EQ(embedded.exit_code, 0) << embedded.err;
  tqtest::FrontEnd front(copy, {}, kPassword);
  Outcome tds = Cf({"run", "--connection", tqtest::FrontEndConnection(front.port(), "ACCT001_2026"),
                    "--account", "001", "--year", "2026", "--yes", "--dry-run", "--json"});
  ASSERT_EQ(tds.exit_code, 0) << tds.err;
  const json a = ParseJson(embedded), b = ParseJson(tds);
  ASSERT_EQ(a["tables"].size(), std::size(kCarried));
  EXPECT_EQ(a["tables"], b["tables"]);
  EXPECT_EQ(a["purge_forecast"], b["purge_forecast"]);
}


TEST_F(CarryForward, AServerThatTakesFewSessionsStillGetsItsForecastAndReconciliation) {
  // The forecast and the reconciliation read on as many sessions as the
  // server takes: with room for the run's own four (the program's two, the
  // component's two) and no more, they read on those and the run is the
  // same as anywhere.
  MakeDemo(Server());
  tqtest::FrontEnd front(Server(), {"--max-connections", "4"}, kPassword);
  Outcome o = Cf({"run", "--connection", tqtest::FrontEndConnection(front.port(), "ACCT001_2026"),
                  "--account", "001", "--year", "2026", "--yes", "--json"});
  ASSERT_EQ(o.exit_code, 0) << o.out << o.err;
  const json j = ParseJson(o);
  EXPECT_EQ(j["result"], true);
  EXPECT_EQ(j["reconciled"], true);
  EXPECT_GT(j["purge_forecast"]["differing"].get<std::int64_t>(), 0) << j["purge_forecast"].dump();
}
TEST_F(CarryForward, UsageErrorsGiveAJsonResultWhenOneIsAskedFor) {
  struct Case {
    std::vector<std::string> args;
    const char* error;  // in the JSON's "error"
  };
  const Case cases[] = {
      {{"run", "--json", "--account", "001", "--year", "2026"}, "--server"},
      {{"run", "--server", "x", "--account", "001", "--year", "2026", "--json", "--bogus"},
       "--bogus"},
      {{"run", "--server", "x", "--account", "001", "--year", "20x6", "--json"}, "four digits"},
  };
  for (const Case& c : cases) {
    const std::string name = "carryforward " + Join(c.args, " ");
    Outcome o = Cf(c.args);
    EXPECT_EQ(o.exit_code, 2) << name << "\n" << o.out << o.err;
    json j = ParseJson(o);
    EXPECT_EQ(j["result"], false) << name;
    EXPECT_EQ(j["exit_code"], 2) << name;
    EXPECT_NE(j.value("error", "").find(c.error), std::string::npos) << name << "\n" << o.out;
  }
}

TEST_F(CarryForward, AResultThatCannotBeWrittenIsAFailure) {
  MakeDemo(Server(), 60);
  for (const std::vector<std::string>& extra :
       {std::vector<std::string>{"--dry-run", "--json"}, std::vector<std::string>{"--dry-run"}}) {
    const std::string name = Join(extra, " ");
    auto args = RunArgs(Server());
    args.insert(args.end(), extra.begin(), extra.end());
    Outcome o =
        RunProgram(args, Env(), {}, Launch{.stdout_file = "/dev/full", .removed_folder = {}});
    EXPECT_EQ(o.exit_code, 1) << name << "\n" << o.err;
    EXPECT_NE(o.err.find("carryforward: cannot write the result to standard output"),
              std::string::npos)
        << name << "\n"
        << o.err;
  }
}

// An exception the program does not expect (here: a relative path in a
// current folder that no longer exists) ends it with one line, never an
// abort.
TEST_F(CarryForward, UnexpectedErrorsEndWithOneLineAndExitStatus1) {
  for (const std::string command : {"register", "unregister"}) {
    const fs::path gone = Tmp() / ("gone-" + command);
    fs::create_directory(gone);
    Outcome o = RunProgram({command, "libtqhyjz.so"}, Env(), {},
                           Launch{.stdout_file = {}, .removed_folder = gone});
    EXPECT_EQ(o.exit_code, 1) << command << "\n" << o.err;
    EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << command << "\n" << o.err;
    EXPECT_TRUE(o.err.starts_with("carryforward: unexpected error: ")) << command << "\n" << o.err;
    EXPECT_NE(o.err.find("libtqhyjz.so"), std::string::npos) << command << "\n" << o.err;
  }
}

TEST_P(OnEachEngine, ReconciliationThatFindsDifferencesExitsWith3) {
  MakeDemo(Server());
  // A new-year trigger that keeps only every other inserted row.
  clitest::Native(NewYear(),
                  "create trigger keep_half after insert on HY_MOMain when new.MOID % 2 = 0 "
                  "begin delete from HY_MOMain where MOID = new.MOID; end;");
  ASSERT_GT(CarriedRows(PrevYear(), kCarried[1]).size(), 1u);

  Outcome o = Run({"--json"});
  EXPECT_EQ(o.exit_code, 3) << o.err;
  json j = ParseJson(o);
  EXPECT_EQ(j["committed"], true);
  EXPECT_EQ(j["result"], true);
  EXPECT_EQ(j["reconciled"], false);
  EXPECT_EQ(j["exit_code"], 3);
  EXPECT_EQ(j.value("error", ""), "the reconciliation found differences in: HY_MOMain");
  for (const auto& t : j["tables"]) EXPECT_EQ(t["match"], t["table"] != "HY_MOMain") << t.dump();

  Outcome again = Run();
  EXPECT_EQ(again.exit_code, 3) << again.err;
  EXPECT_NE(again.out.find("committed, but the reconciliation found differences in: HY_MOMain"),
            std::string::npos)
      << again.out;

  // Without a reconciliation nothing is known: committed, exit 0.
  Outcome unchecked = Run({"--no-reconcile", "--json"});
  EXPECT_EQ(unchecked.exit_code, 0) << unchecked.err;
  EXPECT_EQ(ParseJson(unchecked)["reconciled"], nullptr);
}

TEST_F(CarryForward, TraceNeverOverwritesTheServersFilesOrAnyOtherFile) {
  const fs::path outside = Tmp() / "outside";
  fs::create_directory(outside);
  const fs::path registry = Tmp() / "registry";
  struct Case {
    const char* name;
    // Makes the trace path (and whatever it names); the server exists.
    std::function<fs::path(CarryForward&)> trace;
    const char* message;  // in standard error; nullptr: accepted
  };
  const Case cases[] = {
      {"previous-year database", [](CarryForward& t) { return t.PrevYear(); },
       "is inside the server folder"},
      {"subsystem registry database", [](CarryForward& t) { return t.Server() / "tqsystem.db"; },
       "is inside the server folder"},
      {"new file in the server folder", [](CarryForward& t) { return t.Server() / "trace.jsonl"; },
       "is inside the server folder"},
      {"link to the new-year database",
       [&](CarryForward& t) {
         fs::create_symlink(t.NewYear(), outside / "link.jsonl");
         return outside / "link.jsonl";
       },
       "is inside the server folder"},
      {"link to a file not yet in the server folder",
       [&](CarryForward& t) {
         fs::create_symlink(t.Server() / "ACCT009_2026.db", outside / "dangling.jsonl");
         return outside / "dangling.jsonl";
       },
       "is inside the server folder"},
      {"copy of a database",
       [&](CarryForward& t) {
         fs::copy_file(t.PrevYear(), outside / "backup.jsonl");
         return outside / "backup.jsonl";
       },
       "is a SQLite database"},
      {"other text file",
       [&](CarryForward&) {
         std::ofstream(outside / "notes.txt") << "{\"seq\":1}\nnot a trace\n";
         return outside / "notes.txt";
       },
       "is not an earlier trace"},
      {"folder", [&](CarryForward&) { return outside; }, "is a folder"},
      {"missing folder", [&](CarryForward&) { return outside / "no" / "trace.jsonl"; },
       "does not exist"},
      {"new file", [&](CarryForward&) { return outside / "new.jsonl"; }, nullptr},
      {"empty file",
       [&](CarryForward&) {
         std::ofstream(outside / "empty.jsonl");
         return outside / "empty.jsonl";
       },
       nullptr},
      {"null device", [](CarryForward&) { return fs::path("/dev/null"); }, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(Server());
    fs::remove(registry);
    MakeDemo(Server(), 60);
    const fs::path trace = c.trace(*this);
    const auto server_before = FileBytes(Server());
    const auto outside_before = FileBytes(outside);
    // No --yes and no terminal: a run that got as far as the question
    // would refuse for want of a confirmation instead.
    Outcome o = Cf({"run", "--server", Server().string(), "--account", "001", "--year", "2026",
                    "--trace", trace.string()});
    if (c.message == nullptr) {
      EXPECT_EQ(o.err.find("trace"), std::string::npos) << o.err;
      EXPECT_NE(o.err.find("--yes"), std::string::npos) << o.err;
      continue;
    }
    EXPECT_EQ(o.exit_code, 1) << o.err;
    EXPECT_NE(o.err.find("The trace file " + trace.string() + " "), std::string::npos) << o.err;
    EXPECT_NE(o.err.find(c.message), std::string::npos) << o.err;
    EXPECT_FALSE(fs::exists(registry)) << "the library was registered before the refusal";
    EXPECT_TRUE(FileBytes(Server()) == server_before);
    EXPECT_TRUE(FileBytes(outside) == outside_before);
  }

  // An earlier trace is replaced by the next run's.
  const fs::path trace = outside / "again.jsonl";
  ASSERT_EQ(Run({"--no-reconcile", "--trace", trace.string()}).exit_code, 0);
  const auto first = FileBytes(outside).at("again.jsonl");
  ASSERT_FALSE(first.empty());
  Outcome second = Run({"--no-reconcile", "--trace", trace.string()});
  EXPECT_EQ(second.exit_code, 0) << second.err;
  EXPECT_NE(FileBytes(outside).at("again.jsonl"), "") << "the second run's trace";
  // Cut short by a full disk, it still counts as one.
  std::ofstream(trace, std::ios::app) << "{\"seq\":1,\"db\":\"ACC";
  Outcome third = Run({"--no-reconcile", "--trace", trace.string()});
  EXPECT_EQ(third.exit_code, 0) << third.err;
}

TEST_F(CarryForward, RefusalsNameDatabasesTheUserCanRecognise) {
  MakeDemo(Server(), 60);
  // A folder of many databases: a few names and the count, not all.
  for (int i = 0; i < 3000; ++i)
    std::ofstream(Server() / ("OTHER" + std::to_string(10000 + i) + ".db"));
  Outcome crowded =
      Cf({"run", "--server", Server().string(), "--account", "002", "--year", "2026", "--yes"});
  EXPECT_EQ(crowded.exit_code, 1);
  EXPECT_NE(crowded.err.find("There is no database ACCT002_2026"), std::string::npos)
      << crowded.err;
  EXPECT_NE(crowded.err.find("It holds 3,004 databases, the first 10: ACCT001_2025, ACCT001_2026, "
                             "OTHER10000,"),
            std::string::npos)
      << crowded.err;
  EXPECT_LT(crowded.err.size(), 1000u);

  // The same letters, decomposed in the files' names and composed on the
  // command line.
  const std::string decomposed = "e\xcc\x81";  // e + COMBINING ACUTE ACCENT
  const std::string composed = "\xc3\xa9";     // U+00E9
  const fs::path nfd = Tmp() / "nfd";
  Outcome demo = Cf({"demo", nfd.string(), "--account", decomposed, "--rows", "60"});
  ASSERT_EQ(demo.exit_code, 0) << demo.err;
  Outcome o =
      Cf({"run", "--server", nfd.string(), "--account", composed, "--year", "2026", "--yes"});
  EXPECT_EQ(o.exit_code, 1);
  EXPECT_NE(
      o.err.find("The folder holds ACCT" + decomposed + "_2026, whose name differs from ACCT" +
                 composed + "_2026 only in its Unicode normalisation"),
      std::string::npos)
      << o.err;
  EXPECT_EQ(o.err.find("It holds"), std::string::npos) << o.err;
}

TEST_F(CarryForward, ServerPathThatIsNotUtf8IsRefusedClearly) {
  const fs::path server = Tmp() / "srv\xff";
  MakeDemo(server, 60);
  const auto before = FileBytes(server);
  Outcome o = Run({}, server);
  EXPECT_EQ(o.exit_code, 1) << o.err;
  EXPECT_NE(
      o.err.find("The server folder's path " + Tmp().string() + "/srv\\xFF is not valid UTF-8"),
      std::string::npos)
      << o.err;
  EXPECT_TRUE(FileBytes(server) == before);
}

TEST_F(CarryForward, RegisterAndUnregisterTheComponentLibrary) {
  const fs::path registry = tqtest::RegistryFile(tmp_.Path());
  auto registered = [&] {
    std::ifstream in(registry);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return text.find("TQHYJZ.clsJZHY") != std::string::npos;
  };
  // One after the other, on one registry file that does not exist at first.
  struct Step {
    const char* command;
    const char* says;  // in standard output
    bool registered_after;
  };
  const Step steps[] = {
      {"unregister", "was not registered", false}, {"register", "Registered ", true},
      {"register", "already registered", true},    {"unregister", "Unregistered ", false},
      {"unregister", "was not registered", false},
  };
  int i = 0;
  for (const Step& s : steps) {
    const std::string name = std::to_string(++i) + ": " + s.command;
    Outcome o = Cf({s.command});
    EXPECT_EQ(o.exit_code, 0) << name << "\n" << o.err;
    EXPECT_NE(o.out.find(s.says), std::string::npos) << name << "\n" << o.out;
    EXPECT_EQ(registered(), s.registered_after) << name;
  }
  Outcome bad = Cf({"register", (tmp_.Path() / "no-such-library.so").string()});
  EXPECT_EQ(bad.exit_code, 1);
  EXPECT_NE(bad.err.find("no-such-library.so"), std::string::npos) << bad.err;

  // A run registers the built library on first use.
  MakeDemo(Server(), 60);
  Outcome run = Run();
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_TRUE(registered());
}

// The program finds its library from its own file, not from the name it was
// started by: started by its bare name from the search path, in a folder
// other than its own, it registers the library beside it.
TEST_F(CarryForward, RegisterFindsTheLibraryBesideTheProgramWhenStartedByName) {
  std::vector<std::string> env = Env();
  env.push_back("PATH=" + tqtest::ProgramPath().parent_path().string() + ":/usr/bin:/bin");
  const Outcome o = tqtest::Run(
      {"/bin/sh", "-c", "cd \"$1\" && exec carryforward register", "sh", Tmp().string()},
      {.env = env});
  EXPECT_EQ(o.exit_code, 0) << o.err;
  EXPECT_NE(o.out.find("Registered "), std::string::npos) << o.out;
  std::ifstream in(tqtest::RegistryFile(Tmp()));
  fs::path library;  // the library field of a class record: the line's last
  for (std::string line; library.empty() && std::getline(in, line);)
    if (line.rfind("class\t", 0) == 0) library = line.substr(line.rfind('\t') + 1);
  EXPECT_EQ(library.filename(), "libtqhyjz.so");
  EXPECT_TRUE(fs::exists(library)) << library;
  EXPECT_FALSE(library.string().starts_with(Tmp().string())) << library;
}

TEST_F(CarryForward, UnregisterSaysWhatItRemoved) {
  const fs::path registry = tqtest::RegistryFile(tmp_.Path());
  auto text = [&] {
    std::ifstream in(registry);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  };
  // The built library, as the program registers it by default.
  ASSERT_EQ(Cf({"register"}).exit_code, 0);
  fs::path built;  // the library field of a class record: the line's last
  std::istringstream lines(text());
  for (std::string line; built.empty() && std::getline(lines, line);)
    if (line.rfind("class\t", 0) == 0) built = line.substr(line.rfind('\t') + 1);
  ASSERT_TRUE(fs::exists(built)) << text();
  // A copy of the component elsewhere (with the libraries beside it that
  // it loads), registered in place of the built one.
  const fs::path other_dir = tmp_.Path() / "other";
  const fs::path other = other_dir / "libtqhyjz.so";
  fs::copy(built.parent_path(), other_dir);
  Outcome reg = Cf({"register", other.string()});
  ASSERT_EQ(reg.exit_code, 0) << reg.err;

  // Unregistering the built library removes the classes, but they pointed
  // at the copy: it says so instead of claiming the built one.
  Outcome o = Cf({"unregister"});
  EXPECT_EQ(o.exit_code, 0) << o.err;
  EXPECT_EQ(o.out.find("Unregistered " + built.string()), std::string::npos) << o.out;
  EXPECT_NE(o.out.find("not every one pointed at " + built.string()), std::string::npos) << o.out;
  EXPECT_NE(o.out.find("TQHYJZ.clsJZHY was registered to " + other.string()), std::string::npos)
      << o.out;
  EXPECT_EQ(text().find("TQHYJZ.clsJZHY"), std::string::npos) << text();

  // A registration whose library file was deleted can still be removed,
  // the type library with it.
  ASSERT_EQ(Cf({"register", other.string()}).exit_code, 0);
  fs::remove(other);
  o = Cf({"unregister", other.string()});
  EXPECT_EQ(o.exit_code, 0) << o.err;
  EXPECT_NE(o.out.find("Unregistered " + other.string() + " (the file no longer exists)"),
            std::string::npos)
      << o.out;
  EXPECT_EQ(text().find(other.string()), std::string::npos) << text();
  o = Cf({"unregister", other.string()});
  EXPECT_EQ(o.exit_code, 0) << o.err;
  EXPECT_NE(o.out.find("was not registered"), std::string::npos) << o.out;
}

TEST_F(CarryForward, RegistryPathThatIsNotASoundFileIsNamed) {
  const fs::path reg = tmp_.Path() / "reg";
  struct Case {
    const char* name;
    std::function<void()> make;
    std::string says;
  } cases[] = {
      {"a folder", [&] { fs::create_directory(reg); }, "it is a folder, not a file"},
      {"a pipe", [&] { ASSERT_EQ(::mkfifo(reg.c_str(), 0600), 0); }, "it is a pipe, not a file"},
      {"a link to a pipe",
       [&] {
         ASSERT_EQ(::mkfifo((tmp_.Path() / "fifo").c_str(), 0600), 0);
         fs::create_symlink(tmp_.Path() / "fifo", reg);
       },
       "it is a pipe, not a file"},
      {"a file others may write",
       [&] {
         std::ofstream(reg).close();
         fs::permissions(reg, fs::perms(0666));
       },
       "users other than its owner may write it (mode 0666)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(reg);
    fs::remove(tmp_.Path() / "fifo");
    c.make();
    const fs::file_type before = fs::symlink_status(reg).type();
    for (const char* command : {"register", "unregister"}) {
      Outcome o = RunProgram({command}, {"TQ_AUTOMATION_REGISTRY=" + reg.string(), "NO_COLOR=1"});
      EXPECT_EQ(o.exit_code, 1) << command << "\n" << o.out << o.err;
      EXPECT_NE(o.err.find("Refusing the registry file " + reg.string()), std::string::npos)
          << command << "\n"
          << o.err;
      EXPECT_NE(o.err.find(c.says), std::string::npos) << command << "\n" << o.err;
      EXPECT_EQ(o.err.find("0x8004"), std::string::npos) << command << "\n" << o.err;
    }
    EXPECT_EQ(fs::symlink_status(reg).type(), before);
  }
}

TEST_F(CarryForward, DemoRefusesToOverwriteAServer) {
  MakeDemo(Server(), 60);
  const auto before = FileBytes(Server());
  Outcome o = Cf({"demo", Server().string()});
  EXPECT_EQ(o.exit_code, 1);
  EXPECT_NE(o.err.find("refusing to overwrite"), std::string::npos) << o.err;
  EXPECT_TRUE(FileBytes(Server()) == before);
}

}  // namespace
}  // namespace clitest

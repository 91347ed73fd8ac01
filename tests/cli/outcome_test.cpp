// End-to-end tests of what `carryforward` says happened: a commit whose
// link is lost or that the server refuses, an account and a database that
// do not belong together, an output that goes away, and the checks after a
// run (checksums, triggers, missing tables, interrupted runs). Each runs the
// real program on a real server folder, on the embedded server or through
// the real tqsqlserver front end, and reads the files directly.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>

#include "cli_support.h"
#include "commit_cutter.h"
#include "front_end_process.h"

namespace clitest {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using tqtest::CommitCutter;
using tqtest::Engine;

// Tables of the sample server that every run carries whole.
constexpr const char* kWholeTables[] = {"hyoperationprice", "HY_MOMain",  "HY_MODetails",
                                        "hy_issue",         "hy_recieve", "HY_LISTREPORT"};

class Outcomes : public ::testing::Test {
 protected:
  fs::path Server() const { return tmp_.Path() / "server"; }
  fs::path Db(const std::string& name) const { return Server() / (name + ".db"); }
  fs::path NewYear() const { return Db("ACCT001_2026"); }
  fs::path PrevYear() const { return Db("ACCT001_2025"); }

  std::vector<std::string> Env() const {
    std::vector<std::string> env = tqtest::ProgramEnv(tmp_.Path());
    env.push_back("NO_COLOR=1");
    env.push_back(std::string("CARRYFORWARD_PASSWORD=") + tqtest::kFrontEndPassword);
    return env;
  }
  Outcome Cf(const std::vector<std::string>& args, const Launch& launch = {}) const {
    return RunProgram(args, Env(), {}, launch);
  }
  void MakeDemo(int rows = 60) const {
    fs::remove_all(Server());
    Outcome o = Cf({"demo", Server().string(), "--rows", std::to_string(rows)});
    ASSERT_EQ(o.exit_code, 0) << o.err;
  }
  // "run" on `engine` for `account` into 2026 (the new year's database
  // `database`), --yes, then `rest`. Through the front end, `port` (when
  // given) is where the connection goes instead of the front end's own.
  std::vector<std::string> RunArgs(Engine engine, const std::vector<std::string>& rest = {},
                                   const std::string& account = "001",
                                   const std::string& database = "ACCT001_2026",
                                   std::optional<std::uint16_t> port = std::nullopt) {
    std::vector<std::string> args{"run"};
    if (engine == Engine::kEmbedded) {
      args.insert(args.end(), {"--server", Server().string()});
      if (database != "ACCT" + account + "_2026") args.insert(args.end(), {"--database", database});
    } else {
      if (!front_) front_ = std::make_unique<tqtest::FrontEnd>(Server());
      args.insert(args.end(), {"--connection", tqtest::FrontEndConnection(
                                                   port.value_or(front_->port()), database)});
    }
    args.insert(args.end(), {"--account", account, "--year", "2026", "--yes"});
    args.insert(args.end(), rest.begin(), rest.end());
    return args;
  }
  // Stops the front end, so that its sessions are closed before a test
  // reads the files.
  void StopFrontEnd() { front_.reset(); }

  static std::string Scalar(const fs::path& db, const std::string& sql) {
    const auto rows = tqtest::SortedRows(db, sql);
    return rows.empty() ? std::string() : rows.front();
  }
  // Whether the new year holds every previous-year row of the whole tables.
  bool Carried() const {
    for (const char* t : kWholeTables) {
      std::string cols;
      for (const auto& col : DataColumns(PrevYear(), t))
        cols += (cols.empty() ? "" : ",") + tqtest::QuoteName(col);
      const std::string q = "select " + cols + " from " + t;
      if (tqtest::SortedRows(NewYear(), q) != tqtest::SortedRows(PrevYear(), q)) return false;
    }
    return true;
  }
  std::string RegistryRow() const {
    return Scalar(Db("tqsystem"),
                  "select count(*) from UA_ACCOUNT_SUB where cAcc_Id = '001' and iYear = 2026 "
                  "and cSub_Id = 'HY'");
  }

  TempDir tmp_;
  std::unique_ptr<tqtest::FrontEnd> front_;
};

class OutcomesOnEachEngine : public Outcomes, public ::testing::WithParamInterface<Engine> {};
INSTANTIATE_TEST_SUITE_P(Engines, OutcomesOnEachEngine,
                         ::testing::Values(Engine::kEmbedded, Engine::kTds),
                         [](const ::testing::TestParamInfo<Engine>& i) {
                           return tqtest::EngineName(i.param);
                         });

// ---- A commit whose link is lost -------------------------------------------------------

// The link between the program and the front end is cut at the commit:
// after the request reached the server (which commits), or instead of it
// (the server rolls back); and the program can reconnect afterwards, or
// not. The report tells what happened, or that it cannot be known.
TEST_F(Outcomes, LostCommitIsReportedAsWhatTheServerDid) {
  struct Case {
    const char* name;
    enum CommitCutter::Cut cut;
    CommitCutter::Then then;
    int exit_code;
    json committed;
    const char* outcome;
    bool carried;
    const char* says;
  };
  const Case cases[] = {
      {"committed, then the link went", CommitCutter::Cut::kAfterCommit, CommitCutter::Then::kPass,
       0, true, "committed", true, "show that it was committed"},
      {"link went before the commit", CommitCutter::Cut::kBeforeCommit, CommitCutter::Then::kPass,
       1, false, "rolled back", false, "the run was rolled back"},
      {"committed, server unreachable after", CommitCutter::Cut::kAfterCommit,
       CommitCutter::Then::kRefuse, 4, nullptr, "unknown", true,
       "the outcome of the commit is unknown"},
      {"not committed, server unreachable after", CommitCutter::Cut::kBeforeCommit,
       CommitCutter::Then::kRefuse, 4, nullptr, "unknown", false,
       "the outcome of the commit is unknown"},
  };
  for (const Case& c : cases) {
    for (const bool as_json : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (as_json ? ", --json" : ""));
      MakeDemo();
      front_ = std::make_unique<tqtest::FrontEnd>(Server());
      std::optional<Outcome> o;
      {
        CommitCutter cutter(front_->port(), c.cut, c.then);
        o = Cf(RunArgs(Engine::kTds,
                       as_json ? std::vector<std::string>{"--json"} : std::vector<std::string>{},
                       "001", "ACCT001_2026", cutter.port()));
        EXPECT_TRUE(cutter.Cut());
      }
      StopFrontEnd();
      const std::string report = as_json ? o->err : o->out + o->err;
      EXPECT_EQ(o->exit_code, c.exit_code) << o->Describe();
      EXPECT_NE(report.find(c.says), std::string::npos) << report;
      EXPECT_EQ(Carried(), c.carried);
      EXPECT_EQ(RegistryRow(), c.carried ? "i1" : "i0");
      if (c.exit_code != 0) {
        EXPECT_EQ(report.find("The carry-forward was committed"), std::string::npos) << report;
        EXPECT_EQ(report.find("Reconciliation ("), std::string::npos) << report;
      } else {
        EXPECT_NE(report.find("The carry-forward was committed."), std::string::npos) << report;
        EXPECT_NE(report.find("Every carried table matches."), std::string::npos) << report;
      }
      if (c.exit_code == 4) {
        // What to check, and never that nothing changed.
        EXPECT_NE(report.find("tqsystem..UA_ACCOUNT_SUB"), std::string::npos) << report;
        EXPECT_EQ(report.find("othing was changed"), std::string::npos) << report;
      }
      if (!as_json) continue;
      const json j = ParseJson(*o);
      EXPECT_EQ(j["exit_code"], c.exit_code);
      EXPECT_EQ(j["committed"], c.committed);
      EXPECT_EQ(j["commit"]["outcome"], c.outcome) << j.dump(1);
      EXPECT_EQ(j["result"], c.exit_code == 0);
      if (c.exit_code == 0) {
        EXPECT_EQ(j["reconciled"], true);
      }
    }
  }
}

// ---- A commit that the server refuses ---------------------------------------------------

// A reader holds the workflow database while the run commits, so the
// server refuses the commit once the lock timeout has passed. The run is
// rolled back and never reported as committed.
TEST_P(OutcomesOnEachEngine, CommitThatTheServerRefusesIsNeverReportedAsCommitted) {
  MakeDemo();
  const auto before = FileBytes(Server());
  std::optional<Outcome> o;
  {
    tqtest::ReadLock reader(Db("n6workflow"));
    o = Cf(RunArgs(GetParam(), {"--json", "--lock-timeout", "1"}));
    StopFrontEnd();
  }
  EXPECT_EQ(o->exit_code, 1) << o->Describe();
  const json j = ParseJson(*o);
  EXPECT_EQ(j["committed"], false) << o->out;
  EXPECT_EQ(j["result"], false);
  EXPECT_EQ(j["commit"]["outcome"], "rolled back") << o->out;
  EXPECT_EQ(o->err.find("was committed"), std::string::npos) << o->err;
  EXPECT_EQ(o->err.find("WAS committed"), std::string::npos) << o->err;
  EXPECT_NE(o->err.find("The carry-forward was not committed; nothing was changed."),
            std::string::npos)
      << o->err;
  EXPECT_FALSE(Carried());
  EXPECT_EQ(RegistryRow(), "i0");
  const auto after = FileBytes(Server());
  for (const auto& [file, bytes] : before) EXPECT_TRUE(after.at(file) == bytes) << file;
}

// ---- An account and a database that do not belong together --------------------------

struct MismatchCase {
  const char* name;
  const char* account;
  const char* database;
  std::vector<std::string> says;  // in standard error, each
};

// Refused before anything is changed, naming both; the sample server's
// registry knows the accounts 001 and 900, and has only account 001's
// databases.
TEST_P(OutcomesOnEachEngine, AccountAndDatabaseThatDoNotBelongTogetherAreRefused) {
  const MismatchCase cases[] = {
      {"account not in the registry",
       "777",
       "ACCT001_2026",
       {"Account 777 is not in the subsystem registry", "ACCT001_2026", "account 001's",
        "Nothing was changed."}},
      {"another account of the registry",
       "900",
       "ACCT001_2026",
       {"The database ACCT001_2026 is not account 900's database of 2026 (that is ACCT900_2026)",
        "account 001's", "Nothing was changed."}},
      {"registry knows the account only in another year",
       "002",
       "ACCT001_2026",
       {"Account 002 is not in the subsystem registry"}},
  };
  MakeDemo();
  const auto before = FileBytes(Server());
  for (const MismatchCase& c : cases) {
    for (const bool as_json : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (as_json ? ", --json" : ""));
      Outcome o = Cf(RunArgs(
          GetParam(), as_json ? std::vector<std::string>{"--json"} : std::vector<std::string>{},
          c.account, c.database));
      EXPECT_EQ(o.exit_code, 1) << o.Describe();
      for (const std::string& part : c.says)
        EXPECT_NE(o.err.find(part), std::string::npos) << part << "\n" << o.err;
      EXPECT_EQ(o.err.find("was committed"), std::string::npos) << o.err;
      if (as_json) {
        const json j = ParseJson(o);
        EXPECT_EQ(j["result"], false);
        EXPECT_NE(j.value("error", "").find(c.says.front()), std::string::npos) << o.out;
      }
    }
  }
  StopFrontEnd();
  const auto after = FileBytes(Server());
  ASSERT_EQ(after.size(), before.size());
  for (const auto& [file, bytes] : before) EXPECT_TRUE(after.at(file) == bytes) << file;
}

// The registry's update of the previous year closes the account's row of
// that year; where there is none it touches no row, and the run is then
// not a clean success.
TEST_P(OutcomesOnEachEngine, RunWhoseRegistryUpdateClosesNoRowIsNotACleanSuccess) {
  MakeDemo();
  Native(Db("tqsystem"),
         "delete from UA_ACCOUNT_SUB where cAcc_Id = '001' and iYear = 2025 and cSub_Id = 'HY'");
  Outcome o = Cf(RunArgs(GetParam(), {"--json"}));
  StopFrontEnd();
  EXPECT_EQ(o.exit_code, 3) << o.Describe();
  const json j = ParseJson(o);
  EXPECT_EQ(j["committed"], true);
  EXPECT_EQ(j["registry_closed_previous_year"], 0);
  EXPECT_NE(j.value("error", "").find("the registry's update of 2025 closed no row"),
            std::string::npos)
      << o.out;
  EXPECT_NE(o.err.find("The carry-forward was committed, but"), std::string::npos) << o.err;
  EXPECT_TRUE(Carried());

  // With the row there, the same run closes it and is a clean success.
  MakeDemo();
  Outcome clean = Cf(RunArgs(GetParam(), {"--json"}));
  StopFrontEnd();
  EXPECT_EQ(clean.exit_code, 0) << clean.Describe();
  EXPECT_EQ(ParseJson(clean)["registry_closed_previous_year"], 1);
}

// ---- An output that goes away ----------------------------------------------------------

std::string ShellQuote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// The exit status tells the outcome of the run: a reader that goes away or
// a closed standard output or error do not turn a committed run into a
// failure.
TEST_F(Outcomes, ClosedOutputsDoNotChangeTheOutcomeOfACommittedRun) {
  struct Case {
    const char* name;
    std::vector<std::string> extra;  // options of the run
    const char* shell;               // how the run's outputs go: "$CF" is the run
  };
  const Case cases[] = {
      {"both outputs to a reader of one line", {}, "$CF 2>&1 | head -1 >/dev/null"},
      {"result to a reader that reads nothing", {}, "$CF 2>/dev/null | true"},
      {"JSON result to a reader that reads nothing", {"--json"}, "$CF 2>/dev/null | true"},
      {"JSON and report to a reader of one line", {"--json"}, "$CF 2>&1 | head -1 >/dev/null"},
      {"standard error closed", {}, "$CF 2>&- >/dev/null"},
      {"standard output closed", {}, "$CF >&- 2>/dev/null"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MakeDemo();
    std::string cf = ShellQuote(tqtest::ProgramPath().string());
    for (const std::string& a : RunArgs(Engine::kEmbedded, c.extra)) cf += " " + ShellQuote(a);
    std::string script = c.shell;
    script.replace(script.find("$CF"), 3, cf);
    // The run's own status, not the pipeline's last program's.
    script += "; exit ${PIPESTATUS[0]}";
    const Outcome o = tqtest::Run({"/bin/bash", "-c", script}, {.env = Env()});
    EXPECT_EQ(o.exit_code, 0) << o.Describe();
    EXPECT_TRUE(Carried());
  }
  // A dry run changes nothing: the report it exists for could not be given,
  // so it failed.
  MakeDemo();
  std::string cf = ShellQuote(tqtest::ProgramPath().string());
  for (const std::string& a : RunArgs(Engine::kEmbedded, {"--dry-run"})) cf += " " + ShellQuote(a);
  const Outcome dry =
      tqtest::Run({"/bin/bash", "-c", cf + " 2>&1 | true; exit ${PIPESTATUS[0]}"}, {.env = Env()});
  EXPECT_EQ(dry.exit_code, 1) << dry.Describe();
}

// ---- The checks after a run -------------------------------------------------------------

// A new-year trigger changes one carried row as the copy inserts it, the
// count kept: the reconciliation's checksums find it and name the table.
TEST_P(OutcomesOnEachEngine, ReconciliationFindsAChangedRowWhoseCountMatches) {
  struct Case {
    const char* name;
    const char* change;  // what the trigger does to the row of MOID 2
  };
  const Case cases[] = {
      {"one value changed", "update HY_MOMain set cMemo = 'changed on the way' where MOID = 2"},
      {"the row replaced by another", "update HY_MOMain set MOID = 999999 where MOID = 2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MakeDemo();
    ASSERT_EQ(Scalar(PrevYear(), "select count(*) from HY_MOMain where MOID = 2"), "i1");
    Native(NewYear(), std::string("create trigger spoil after insert on HY_MOMain when new.MOID = "
                                  "2 begin ") +
                          c.change + "; end;");
    Outcome o = Cf(RunArgs(GetParam(), {"--json"}));
    StopFrontEnd();
    EXPECT_EQ(o.exit_code, 3) << o.Describe();
    const json j = ParseJson(o);
    EXPECT_EQ(j["committed"], true);
    EXPECT_EQ(j["reconciled"], false);
    EXPECT_EQ(j.value("error", ""), "the reconciliation found differences in: HY_MOMain");
    for (const json& t : j["tables"]) {
      if (t["table"] != "HY_MOMain") {
        EXPECT_EQ(t["match"], true) << t.dump();
        continue;
      }
      EXPECT_EQ(t["match"], false) << t.dump();
      EXPECT_EQ(t["previous_year"]["rows"], t["new_year"]["rows"]) << t.dump();
      EXPECT_NE(t["previous_year"]["checksum"], t["new_year"]["checksum"]) << t.dump();
    }
    EXPECT_NE(o.err.find("committed, but the reconciliation found differences in: HY_MOMain"),
              std::string::npos)
        << o.err;
  }
}

// The invoice tables' triggers as the new year has them after the run: a
// table without any is never reported as having them enabled.
TEST_P(OutcomesOnEachEngine, InvoiceTableWithoutTriggersIsNotReportedAsEnabled) {
  MakeDemo();
  Native(NewYear(),
         "drop trigger trg_purbillvouchs_insert; drop trigger trg_purbillvouchs_delete;");
  Outcome o = Cf(RunArgs(GetParam(), {"--json"}));
  StopFrontEnd();
  ASSERT_EQ(o.exit_code, 0) << o.Describe();
  const json j = ParseJson(o);
  EXPECT_EQ(j["invoice_triggers"]["purbillvouchs"], 0) << j["invoice_triggers"].dump();
  EXPECT_GT(j["invoice_triggers"]["purbillvouch"].get<int>(), 0) << j["invoice_triggers"].dump();
  EXPECT_EQ(j["triggers_enabled"], false);
  EXPECT_NE(o.err.find("purbillvouchs none enabled"), std::string::npos) << o.err;

  // With both tables' triggers there, both are counted as enabled.
  MakeDemo();
  Outcome sound = Cf(RunArgs(GetParam(), {"--json"}));
  StopFrontEnd();
  ASSERT_EQ(sound.exit_code, 0) << sound.Describe();
  EXPECT_EQ(ParseJson(sound)["triggers_enabled"], true);
}

// A carried table missing in the new year and another in the previous
// year: the pre-flight names each with its own database.
TEST_P(OutcomesOnEachEngine, MissingTablesAreNamedWithTheirOwnDatabase) {
  MakeDemo();
  Native(NewYear(), "drop table HY_LISTREPORT");
  Native(PrevYear(), "drop table hy_issue");
  Outcome o = Cf(RunArgs(GetParam(), {"--json"}));
  StopFrontEnd();
  EXPECT_EQ(o.exit_code, 1) << o.Describe();
  EXPECT_NE(o.err.find("Note: table HY_LISTREPORT does not exist in ACCT001_2026;"),
            std::string::npos)
      << o.err;
  EXPECT_NE(o.err.find("Note: table hy_issue does not exist in ACCT001_2025;"), std::string::npos)
      << o.err;
  const json j = ParseJson(o);
  std::map<std::string, std::string> missing;
  for (const json& m : j["preflight"]["missing"])
    missing[m["table"].get<std::string>()] = m["database"].get<std::string>();
  EXPECT_EQ(missing, (std::map<std::string, std::string>{{"HY_LISTREPORT", "ACCT001_2026"},
                                                         {"hy_issue", "ACCT001_2025"}}))
      << j["preflight"].dump();
}

}  // namespace
}  // namespace clitest

// The year turn as the run drives it: inside a transaction on g_connTarget,
// committed when it returns 0 and rolled back otherwise.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ado/ado.h"
#include "engine/clsHY.h"
#include "engine_fixture.h"
#include "entry/JZHY.h"

namespace tqtest {
namespace {

using automation::Text;
using automation::Variant;
using tqhyjz::clsHY;
using tqhyjz::g_connTarget;

const std::vector<std::string> kRegistryFirstTurn = {
    "Select * from tqsystem..UA_ACCOUNT_SUB where cSub_ID='HY' and cAcc_ID='001' and iYear=2026",
    "INSERT INTO tqsystem..UA_ACCOUNT_SUB "
    "(cAcc_Id,iYear,cSub_Id,bIsDelete,bClosing,iModiPeri,dSubSysUsed)  VALUES "
    "('001',2026,'HY',0,0,0,Null)",
    "UPDATE tqsystem..UA_ACCOUNT_SUB SET bClosing = 1 Where iYear = 2025 And cAcc_ID = '001' "
    "And cSub_Id = 'HY'",
};

class YearTurnTest : public EngineTest {
 protected:
  // The run's frame around one year turn.
  std::int32_t RunTurn(clsHY& engine) {
    g_connTarget->BeginTrans();
    const std::int32_t result = engine.HYTurnNextYear();
    if (result == 0) {
      g_connTarget->CommitTrans(Variant::Missing());
    } else {
      g_connTarget->RollbackTrans();
    }
    return result;
  }

  void ExpectCarried(const Text& prev_db) {
    for (const CarriedTable& table : CarriedTables()) {
      const Rows carried = CarriedRows(kNewDb, table);
      EXPECT_EQ(carried, CarriedRows(prev_db, table)) << table.name;
      EXPECT_FALSE(carried.empty()) << table.name << ": the fixture carries no row";
    }
  }

  void ExpectTriggersFire() {
    server_.Native(kNewDb, "delete from trigger_log;");
    g_connTarget->Execute(Text("delete from purbillvouchs where id=501"), Variant::Missing());
    g_connTarget->Execute(Text("delete from purbillvouch where pbvid=51"), Variant::Missing());
    EXPECT_EQ(server_.NativeQuery(kNewDb, "select tbl, op from trigger_log order by 1"),
              (Rows{{"purbillvouch", "delete"}, {"purbillvouchs", "delete"}}));
  }
};

TEST_F(YearTurnTest, CommittedTurnSendsEveryStatementInOrderAndCarriesEveryTable) {
  BuildWorld();
  const Rows others_before =
      server_.NativeQuery(kNewDb, "select * from purbillvouch where cpvbbilltype<>'07' order by 1");
  clsHY engine;
  EXPECT_EQ(RunTurn(engine), 0) << spy_->Dump();
  std::vector<std::string> sent;
  for (const auto& e : spy_->Events()) {
    if (e.op != ado::Operation::kExecute && e.op != ado::Operation::kQuery) continue;
    sent.push_back(e.sql.ToUtf8());
    EXPECT_EQ(e.database, Text(kNewDb)) << e.sql << " ran on " << e.database;
    EXPECT_FALSE(e.error.has_value()) << e.sql << ": " << e.error.value_or(Text());
  }
  EXPECT_EQ(sent, ExpectedTurn(kRegistryFirstTurn));
  EXPECT_EQ(engine.m_strSourcePrefix, Text("[ACCT001_2025].."));
  // The filter of the invoice lines does not take up the prefix.
  EXPECT_EQ(engine.m_arrWheres.At(12), Text(RegisteredFilter("purbillvouchs")));

  ExpectCarried(kPrevDb);
  EXPECT_EQ(
      server_.NativeQuery(kNewDb, "select * from purbillvouch where cpvbbilltype<>'07' order by 1"),
      others_before);
  // Neither the purge nor the copy fired a trigger; afterwards they fire.
  EXPECT_EQ(server_.NativeQuery(kNewDb, "select count(*) from trigger_log"), (Rows{{"0"}}));
  ExpectTriggersFire();
}

TEST_F(YearTurnTest, PreviousYearDatabaseNameIsBracketedSafely) {
  const Text prev(u"ACCT]001_2025");
  BuildWorld(prev);
  clsHY engine;
  EXPECT_EQ(RunTurn(engine), 0) << spy_->Dump();
  EXPECT_EQ(engine.m_strSourcePrefix, Text("[ACCT]]001_2025].."));
  ExpectCarried(prev);
}

TEST_F(YearTurnTest, FailingCopyStopsTheTurnAndTheRollbackRestoresEverything) {
  BuildWorld();
  const auto& tables = CarriedTables();
  const std::vector<std::string> full = ExpectedTurn({});
  const std::vector<Rows> before = Snapshot(kNewDb);
  const Rows triggers_before = Triggers(kNewDb);
  ASSERT_EQ(triggers_before.size(), 4u);
  const Rows registry_before =
      server_.NativeQuery(u"tqsystem", "select * from UA_ACCOUNT_SUB order by 1, 2, 3");
  for (std::size_t k = 0; k < tables.size(); ++k) {
    const CarriedTable& table = tables[k];
    const std::string row = "copy " + std::to_string(k + 1) + " (" + table.name + ")";
    // The previous-year table is missing: its insert fails.
    server_.Native(kPrevDb, "alter table " + table.name + " rename to kept_aside");
    spy_->Clear();
    clsHY engine;
    EXPECT_EQ(RunTurn(engine), -1) << row;
    server_.Native(kPrevDb, "alter table kept_aside rename to " + table.name);

    // Disables, purge, the copies before k, then k's column query and insert.
    std::vector<std::string> expected(full.begin(), full.begin() + 2 + 14 + 2 * (k + 1));
    std::vector<std::string> sent = spy_->Statements();
    EXPECT_EQ(sent, expected) << row;
    EXPECT_EQ(spy_->Events().back().op, ado::Operation::kRollback) << row;

    EXPECT_EQ(Snapshot(kNewDb), before) << row << ": new-year data changed";
    EXPECT_EQ(Triggers(kNewDb), triggers_before) << row << ": triggers not restored";
    EXPECT_EQ(server_.NativeQuery(u"tqsystem", "select * from UA_ACCOUNT_SUB order by 1, 2, 3"),
              registry_before)
        << row;
  }
  ExpectTriggersFire();
}

TEST_F(YearTurnTest, FailureBeforeTheCopiesEndsTheTurnWhereItHappened) {
  BuildWorld();
  const std::vector<std::string> full = ExpectedTurn({});
  const std::vector<Rows> before = Snapshot(kNewDb);
  const Rows triggers_before = Triggers(kNewDb);
  struct Case {
    const char* row;
    const char* missing_table;  // renamed away in the new year, or empty
    bool no_source;             // g_connSource refers to no object
    std::size_t sent;           // statements sent, the last one failing unless no_source
    const char* prefix;         // m_strSourcePrefix afterwards
  } cases[] = {
      {"first disable statement", "purbillvouch", false, 1, ""},
      {"second disable statement", "purbillvouchs", false, 2, ""},
      {"reading the previous-year name", "", true, 2, ""},
      {"purge statement 12", "HY_MODetails", false, 2 + 12, "[ACCT001_2025].."},
  };
  for (const Case& c : cases) {
    if (*c.missing_table)
      server_.Native(kNewDb, std::string("alter table ") + c.missing_table + " rename to aside");
    auto source = tqhyjz::g_connSource;
    if (c.no_source) tqhyjz::g_connSource.Reset();
    spy_->Clear();
    clsHY engine;
    EXPECT_EQ(RunTurn(engine), -1) << c.row;
    tqhyjz::g_connSource = source;
    if (*c.missing_table)
      server_.Native(kNewDb, std::string("alter table aside rename to ") + c.missing_table);

    EXPECT_EQ(spy_->Statements(), std::vector<std::string>(full.begin(), full.begin() + c.sent))
        << c.row << "\n"
        << spy_->Dump();
    std::optional<Text> last_error;
    for (const auto& e : spy_->Events())
      if (e.op == ado::Operation::kExecute) last_error = e.error;
    EXPECT_EQ(last_error.has_value(), !c.no_source) << c.row;
    EXPECT_EQ(engine.m_strSourcePrefix, Text(c.prefix)) << c.row;
    EXPECT_EQ(Snapshot(kNewDb), before) << c.row;
    EXPECT_EQ(Triggers(kNewDb), triggers_before) << c.row;
  }
}

TEST_F(YearTurnTest, FailingEnableStatementEndsTheTurnBeforeTheRegistry) {
  BuildWorld();
  const std::vector<std::string> full = ExpectedTurn(kRegistryFirstTurn);
  const std::size_t copies_end = 2 + 14 + 2 * 14;
  const Rows registry_before =
      server_.NativeQuery(u"tqsystem", "select * from UA_ACCOUNT_SUB order by 1, 2, 3");
  struct Case {
    const char* row;
    const char* spoiled;  // the table whose triggers cannot be recreated
    std::size_t sent;     // statements sent, the last one failing
  } cases[] = {
      {"first enable statement", "purbillvouch", copies_end + 1},
      {"second enable statement (the first ran)", "purbillvouchs", copies_end + 2},
  };
  for (const Case& c : cases) {
    // The schema text of the table's triggers gets a second statement
    // after the first, as a file written by other means may hold it: the
    // engine loads and fires such a trigger, and the server, which
    // recreates a definition only as the one statement it was, refuses to
    // enable it again.
    const std::string where =
        std::string(" where type = 'trigger' and tbl_name = '") + c.spoiled + "' collate nocase";
    const Rows texts = server_.NativeQuery(kNewDb, "select name, sql from sqlite_master" + where);
    ASSERT_EQ(texts.size(), 2u) << c.row;
    const std::string version =
        server_.NativeQuery(kNewDb, "pragma schema_version").at(0).at(0);
    auto set_texts = [&](const std::string& assignment, int bump) {
      server_.Native(kNewDb, "pragma writable_schema = on; update sqlite_master set sql = " +
                                 assignment + where + "; pragma schema_version = " +
                                 std::to_string(std::stoll(version) + bump) +
                                 "; pragma writable_schema = off;");
    };
    set_texts("sql || '; select 1'", 1);
    const std::vector<Rows> before = Snapshot(kNewDb);
    const Rows triggers_before = Triggers(kNewDb);
    ASSERT_EQ(triggers_before.size(), 4u);

    spy_->Clear();
    clsHY engine;
    EXPECT_EQ(RunTurn(engine), -1) << c.row << "\n" << spy_->Dump();

    EXPECT_EQ(spy_->Statements(), std::vector<std::string>(full.begin(), full.begin() + c.sent))
        << c.row << "\n"
        << spy_->Dump();
    std::vector<ado::OperationEvent> executes;
    for (const auto& e : spy_->Events())
      if (e.op == ado::Operation::kExecute || e.op == ado::Operation::kQuery) executes.push_back(e);
    ASSERT_EQ(executes.size(), c.sent) << c.row;
    for (std::size_t i = 0; i + 1 < executes.size(); ++i)
      EXPECT_FALSE(executes[i].error.has_value())
          << c.row << ": " << executes[i].sql << ": " << executes[i].error.value_or(Text());
    ASSERT_TRUE(executes.back().error.has_value()) << c.row << ": the enable did not fail";
    EXPECT_NE(executes.back().error->ToUtf8().find(
                  "its stored definition is not one CREATE TRIGGER statement of that trigger"),
              std::string::npos)
        << c.row << ": " << *executes.back().error;
    EXPECT_EQ(spy_->Events().back().op, ado::Operation::kRollback) << c.row;

    EXPECT_EQ(Snapshot(kNewDb), before) << c.row << ": new-year data changed";
    EXPECT_EQ(Triggers(kNewDb), triggers_before) << c.row << ": triggers not restored";
    EXPECT_EQ(server_.NativeQuery(u"tqsystem", "select * from UA_ACCOUNT_SUB order by 1, 2, 3"),
              registry_before)
        << c.row;
    // The rollback kept the triggers' texts as they were; the next case
    // starts from the fixture's own.
    EXPECT_EQ(server_.NativeQuery(kNewDb, "select name, substr(sql, 1, length(sql) - 10) from "
                                          "sqlite_master" + where),
              texts)
        << c.row;
    set_texts("substr(sql, 1, length(sql) - 10)", 2);
  }
  ExpectTriggersFire();
}

TEST_F(YearTurnTest, FailingRegistryUpdateStillGivesZeroAndTheRunCommits) {
  BuildWorld();
  server_.Native(u"tqsystem",
                 "create trigger refuse_closing before update on UA_ACCOUNT_SUB begin "
                 "select raise(abort, 'closing refused'); end;");
  clsHY engine;
  EXPECT_EQ(RunTurn(engine), 0) << spy_->Dump();
  const auto statements = spy_->Statements();
  EXPECT_EQ(statements, ExpectedTurn(kRegistryFirstTurn));
  EXPECT_TRUE(spy_->Events().back().op == ado::Operation::kCommit);
  ExpectCarried(kPrevDb);
  // The inserted row stayed in the committed transaction; nothing was closed.
  EXPECT_EQ(server_.NativeQuery(u"tqsystem",
                                "select cAcc_Id, iYear, cSub_Id, bClosing from UA_ACCOUNT_SUB "
                                "where bClosing <> 0 or iYear = 2026"),
            (Rows{{"001", "2026", "HY", "0"}}));
}

TEST_F(YearTurnTest, SecondTurnOnOneEngineBuildsThePrefixAfresh) {
  BuildWorld();
  clsHY engine;
  EXPECT_EQ(RunTurn(engine), 0) << spy_->Dump();
  spy_->Clear();
  EXPECT_EQ(RunTurn(engine), 0) << spy_->Dump();
  EXPECT_EQ(engine.m_strSourcePrefix, Text("[ACCT001_2025].."));
  // The registry row exists now: the second turn only queries and updates.
  EXPECT_EQ(spy_->Statements(), ExpectedTurn({kRegistryFirstTurn[0], kRegistryFirstTurn[2]}));
  ExpectCarried(kPrevDb);
}

}  // namespace
}  // namespace tqtest

// The purge of the new-year tables and the copy of one table.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "automation/error.h"
#include "engine/clsHY.h"
#include "engine_fixture.h"
#include "entry/JZHY.h"

namespace tqtest {
namespace {

using automation::Text;
using automation::Variant;
using tqhyjz::clsHY;
using tqhyjz::g_connTarget;

// Reads the fixture's table list from the back, since a purge deletes in the reverse of the
// registration order. With fourteen tables, statement k (from 0) belongs to table 13 - k, which
// the failing-purge test below uses to pick the table it hides.
std::vector<std::string> ExpectedPurge() {
  std::vector<std::string> out;
  const auto& tables = CarriedTables();
  for (auto it = tables.rbegin(); it != tables.rend(); ++it)
    out.push_back("delete from " + it->name + " where " + RegisteredFilter(it->name));
  return out;
}

// Finds a table's entry by exact, case-sensitive name and returns a reference into the fixture's
// list. An unknown name throws, so a misspelt table fails the test instead of comparing nothing.
const CarriedTable& Table(const std::string& name) {
  for (const auto& t : CarriedTables())
    if (t.name == name) return t;
  throw std::out_of_range(name);
}

class PurgeCopyTest : public EngineTest {
 protected:
  // The tests of this class use g_connTarget, server_ and spy_ without connecting first, so
  // BuildWorld has to leave all of them ready. It must also leave no statement recorded in spy_:
  // the first test compares the whole record without clearing it.
  void SetUp() override { BuildWorld(); }
};

TEST_F(PurgeCopyTest, PurgeRunsFourteenDeletesLastTableFirst) {
  clsHY engine;
  // The deletes run in a transaction that the test itself opens and rolls back at the end;
  // ClearTargetTables is not expected to send anything but the deletes.
  g_connTarget->BeginTrans();
  engine.ClearTargetTables();
  const auto statements = spy_->Statements();
  EXPECT_EQ(statements, ExpectedPurge());
  // An assertion that stops the test, because front() and back() on an empty vector are undefined.
  // The two literal statements then pin both ends of the order without going through the helper
  // that built the expected list.
  ASSERT_EQ(statements.size(), 14u);
  EXPECT_EQ(statements.front(), "delete from HY_LISTREPORT where 1=1");
  EXPECT_EQ(statements.back(), "delete from hyoperationprice where 1=1");
  g_connTarget->RollbackTrans();
}

TEST_F(PurgeCopyTest, EntryWithoutFilterIsPurgedWhole) {
  Tsql(kNewDb, "create table t_all (a int)");
  server_.Native(kNewDb, "insert into t_all values (1); insert into t_all values (2);");
  clsHY engine;
  // Drops the tables registered by the constructor; otherwise their deletes would be recorded too
  // and the single expected statement would not match.
  engine.ReleaseTables();
  Text table("t_all"), desc("全部"), where;
  engine.AddTable(table, desc, where);
  engine.ClearTargetTables();
  // An entry added with a default-constructed filter yields a delete with no where clause at all,
  // unlike the registered tables that take every row, whose filter is written out as 1=1.
  EXPECT_EQ(spy_->Statements(), std::vector<std::string>{"delete from t_all"});
  EXPECT_EQ(server_.NativeQuery(kNewDb, "select count(*) from t_all"), (Rows{{"0"}}));
}

TEST_F(PurgeCopyTest, FailingPurgeStatementEndsThePurgeAndRaises) {
  // Purge statement k names a table that is missing from the new year.
  const std::vector<std::string> expected = ExpectedPurge();
  // The first, a middle and the last of the fourteen statements fail in turn. For k = 6 the hidden
  // table is entry 13 - 6 = 7, and seven statements are expected: six that succeed and the failing
  // one.
  for (std::size_t k : {std::size_t{0}, std::size_t{6}, std::size_t{13}}) {
    const CarriedTable& missing = CarriedTables()[13 - k];
    const std::string row = "purge statement " + std::to_string(k + 1) + " (" + missing.name + ")";
    // Renaming makes the table missing while keeping its rows and definition, so the rename at the
    // end of the round restores it for the next one. Without that, the next round would fail at
    // the wrong statement.
    server_.Native(kNewDb, "alter table " + missing.name + " rename to kept_aside");
    clsHY engine;
    spy_->Clear();
    g_connTarget->BeginTrans();
    EXPECT_THROW(engine.ClearTargetTables(), automation::Error) << row;
    // Undoes the deletes that succeeded before the failure, so that every round starts from full
    // tables. The rollback is recorded as an event as well, which is why the events are filtered
    // by operation below.
    g_connTarget->RollbackTrans();
    const auto& events = spy_->Events();
    std::vector<std::string> sent;
    for (const auto& e : events)
      if (e.op == ado::Operation::kExecute) sent.push_back(e.sql.ToUtf8());
    // Holds both halves of the rule: the failing statement itself was sent, hence k + 1, and none
    // after it was.
    EXPECT_EQ(sent, std::vector<std::string>(expected.begin(), expected.begin() + k + 1)) << row;
    ASSERT_FALSE(sent.empty()) << row;
    // Looks up the event of the last statement sent and checks that it carries the error. This
    // rules out a purge that stopped early for some other reason. Each table has its own delete
    // text, so the lookup by text matches one event.
    bool last_failed = false;
    for (const auto& e : events)
      if (e.op == ado::Operation::kExecute && e.sql.ToUtf8() == sent.back())
        last_failed = e.error.has_value();
    EXPECT_TRUE(last_failed) << row << ": the last statement sent did not fail";
    server_.Native(kNewDb, "alter table kept_aside rename to " + missing.name);
  }
}

TEST_F(PurgeCopyTest, CopyOfATableWithARowVersionNamesOnlyItsOtherColumns) {
  clsHY engine;
  engine.m_strSourcePrefix = Text("[ACCT001_2025]..");
  g_connTarget->BeginTrans();
  // Empties the new year's table first, so that the rows found after the copy can only come from
  // the copy. The record is cleared afterwards to keep this delete out of the expected statements.
  g_connTarget->Execute(Text("delete from HY_MOMain where 1=1"), Variant::Missing());
  spy_->Clear();
  EXPECT_TRUE(engine.JzOneObject(Text("HY_MOMain"), Text("委外加工单表头"), Text("1=1")))
      << spy_->Dump();
  // The first statement selects no row, as 1=2 is never true, and serves to learn the columns of
  // the new year's table. The insert then names ID and cCode and leaves out ts, the row version,
  // which a client may not write.
  EXPECT_EQ(spy_->Statements(),
            (std::vector<std::string>{
                "select top 1 * from HY_MOMain with (nolock) where 1=2",
                "insert into HY_MOMain(ID,cCode) select ID,cCode from [ACCT001_2025]..HY_MOMain "
                "where 1=1"}));
  // Committed rather than rolled back, because the comparisons that follow need the copied rows to
  // stay.
  g_connTarget->CommitTrans(Variant::Missing());
  EXPECT_EQ(CarriedRows(kNewDb, Table("HY_MOMain")), CarriedRows(kPrevDb, Table("HY_MOMain")));
  // The server filled the new rows' row versions itself.
  EXPECT_EQ(server_.NativeQuery(kNewDb, "select count(*) from HY_MOMain where ts is null"),
            (Rows{{"0"}}));
}

TEST_F(PurgeCopyTest, CopiesColumnsOfEveryLegalNameValueForValue) {
  // Names that Transact-SQL takes bare although SQLite reads them as
  // keywords, and names that only brackets make names; each column holds
  // its own name and the row's key.
  struct Column {
    const char* declared;  // as the table's definition names it
    const char* listed;    // as the copy statement names it
  };
  const Column columns[] = {
      {"id", "id"},
      {"limit", "limit"},
      {"using", "using"},
      {"isnull", "isnull"},
      {"notnull", "notnull"},
      {"returning", "returning"},
      {"cast", "cast"},
      {"raise", "raise"},
      {"nothing", "nothing"},
      {"autoincrement", "autoincrement"},
      {"deferrable", "deferrable"},
      {"natural", "natural"},
      {"[$m]", "[$m]"},
      {"[#t]", "[#t]"},
      {"[@v]", "[@v]"},
      {"x$y", "x$y"},
      {"[order]", "[order]"},
  };
  // Four texts grow in step, one entry per column: the table definition, the list expected in the
  // copy statement, and the column names and values for the native insert. Their order must stay
  // the same, or values would land under other names.
  std::string definition, listed, native_columns, native_values;
  for (const Column& c : columns) {
    const std::string sep = definition.empty() ? "" : ", ";
    std::string name = c.declared;
    // Strips the brackets to get the bare name: "[$m]" has four characters, so substr(1, 2) gives
    // "$m". SQLite then gets it in double quotes, which also lets it accept its own keywords as
    // names.
    if (name.front() == '[') name = name.substr(1, name.size() - 2);
    definition += sep + c.declared + (name == "id" ? " int" : " nvarchar(30)");
    // Joined by a comma without a blank, unlike the other three, because this text is compared
    // character by character with the statement the engine sends.
    listed += (listed.empty() ? "" : ",") + std::string(c.listed);
    native_columns += sep + "\"" + name + "\"";
    // Every value carries its column's name, so a swap of two columns would show: in row 3 the
    // column limit holds "limit-3". The id column holds the plain number.
    native_values += sep + (name == "id" ? "k" : "'" + name + "-' || k");
  }
  // Both years get the same definition plus a timestamp column, which must be absent from the
  // expected list.
  for (const char16_t* db : {kNewDb, kPrevDb})
    Tsql(db, "create table t_names (" + definition + ", ts timestamp)");
  server_.Native(kPrevDb,
                 "with recursive n(k) as (select 1 union all select k + 1 from n where "
                 "k < 5) insert into t_names (" +
                     native_columns + ") select " + native_values + " from n;");
  clsHY engine;
  engine.m_strSourcePrefix = Text("[ACCT001_2025]..");
  spy_->Clear();
  EXPECT_TRUE(engine.JzOneObject(Text("t_names"), Text(""), Text("1=1"))) << spy_->Dump();
  EXPECT_EQ(spy_->Statements().back(), "insert into t_names(" + listed + ") select " + listed +
                                           " from [ACCT001_2025]..t_names where 1=1");
  // Names the columns instead of using an asterisk, which leaves out ts: its values are made by
  // the server and need not agree between the years.
  const std::string rows = "select " + native_columns + " from t_names order by id";
  // Makes sure that there are five rows to compare; two empty tables would be equal as well.
  EXPECT_EQ(server_.NativeQuery(kPrevDb, "select count(*) from t_names"), (Rows{{"5"}}));
  EXPECT_EQ(server_.NativeQuery(kNewDb, rows), server_.NativeQuery(kPrevDb, rows));
}

TEST_F(PurgeCopyTest, DescriptionPlaysNoPart) {
  // The last description has a quote and a comment mark, so it would visibly change the statement
  // if it were ever put into it. The rollback at the end of each round gives the next one the same
  // starting rows.
  for (const char* desc : {"委外加工单表头", "", "'; drop table x --"}) {
    clsHY engine;
    engine.m_strSourcePrefix = Text("[ACCT001_2025]..");
    g_connTarget->BeginTrans();
    g_connTarget->Execute(Text("delete from HY_MOMain where 1=1"), Variant::Missing());
    spy_->Clear();
    EXPECT_TRUE(engine.JzOneObject(Text("HY_MOMain"), Text(desc), Text("1=1"))) << desc;
    EXPECT_EQ(spy_->Statements().back(),
              "insert into HY_MOMain(ID,cCode) select ID,cCode from [ACCT001_2025]..HY_MOMain "
              "where 1=1")
        << desc;
    g_connTarget->RollbackTrans();
  }
}

TEST_F(PurgeCopyTest, CopyFailuresGiveFalseAndRaiseNothing) {
  Tsql(kNewDb, "create table only_new_year (a int)");
  Tsql(kPrevDb, "create table only_last_year (a int)");
  struct Case {
    const char* row;
    const char* table;
    std::vector<std::string> statements;
  } cases[] = {
      {"missing in the new year: no insert",
       "only_last_year",
       {"select top 1 * from only_last_year with (nolock) where 1=2"}},
      {"missing in the previous year: the insert fails",
       "only_new_year",
       {"select top 1 * from only_new_year with (nolock) where 1=2",
        "insert into only_new_year(a) select a from [ACCT001_2025]..only_new_year where 1=1"}},
  };
  // As after the copies of earlier tables, the connection has reached the
  // previous year; a table missing in the new year is still missing.
  g_connTarget->Execute(Text("delete from [ACCT001_2025]..only_last_year where 1=2"),
                        Variant::Missing());
  // The two cases fail at different steps. If the new year lacks the table, the column query
  // already fails and no insert follows; if only the previous year lacks it, the column query
  // succeeds and the insert is the statement that fails.
  for (const Case& c : cases) {
    clsHY engine;
    engine.m_strSourcePrefix = Text("[ACCT001_2025]..");
    spy_->Clear();
    // Starts as true so that the check for false can only pass if the call returned and gave
    // false; after an exception the value would still be true.
    bool result = true;
    EXPECT_NO_THROW(result = engine.JzOneObject(Text(c.table), Text(""), Text("1=1"))) << c.row;
    EXPECT_FALSE(result) << c.row;
    EXPECT_EQ(spy_->Statements(), c.statements) << c.row;
    ASSERT_FALSE(spy_->Events().empty()) << c.row;
    // The error must sit on the last event, so nothing more is sent to the server after the
    // failure, not even a clean-up.
    EXPECT_TRUE(spy_->Events().back().error.has_value()) << c.row;
  }
}

TEST_F(PurgeCopyTest, InvoiceFiltersCarryOnlyProcessingFeeInvoicesAndTheirLines) {
  const CarriedTable& headers = Table("purbillvouch");
  const CarriedTable& lines = Table("purbillvouchs");
  // Takes the new year's own invoices of other types, and their lines, before anything is deleted.
  // They must come out unchanged at the end; the two counts below make sure that there is
  // something to preserve.
  const Rows others_before =
      server_.NativeQuery(kNewDb, "select * from purbillvouch where cpvbbilltype<>'07' order by 1");
  const Rows other_lines_before = server_.NativeQuery(
      kNewDb,
      "select * from purbillvouchs where pbvid not in (select pbvid from purbillvouch where "
      "cpvbbilltype='07') order by 1");
  ASSERT_EQ(others_before.size(), 2u);
  ASSERT_EQ(other_lines_before.size(), 3u);

  clsHY engine;
  engine.m_strSourcePrefix = Text("[ACCT001_2025]..");
  // The lines go before the headers because their filter finds them through the headers: once the
  // headers of type 07 were deleted, the subquery would be empty and the old lines would remain.
  g_connTarget->BeginTrans();
  g_connTarget->Execute(
      Text("delete from purbillvouchs where ") + Text(RegisteredFilter("purbillvouchs")),
      Variant::Missing());
  g_connTarget->Execute(
      Text("delete from purbillvouch where ") + Text(RegisteredFilter("purbillvouch")),
      Variant::Missing());
  // Here the headers come first. The filter of the lines names purbillvouch without a database, so
  // it is looked up in the new year, and the lines of last year are found only once their headers
  // have arrived there.
  ASSERT_TRUE(
      engine.JzOneObject(Text("purbillvouch"), Text(""), Text(RegisteredFilter("purbillvouch"))));
  ASSERT_TRUE(
      engine.JzOneObject(Text("purbillvouchs"), Text(""), Text(RegisteredFilter("purbillvouchs"))));
  g_connTarget->CommitTrans(Variant::Missing());

  EXPECT_EQ(
      server_.NativeQuery(kNewDb, "select * from purbillvouch where cpvbbilltype<>'07' order by 1"),
      others_before);
  EXPECT_EQ(server_.NativeQuery(kNewDb,
                                "select * from purbillvouchs where pbvid not in (select pbvid "
                                "from purbillvouch where cpvbbilltype='07') order by 1"),
            other_lines_before);
  EXPECT_EQ(CarriedRows(kNewDb, headers), CarriedRows(kPrevDb, headers));
  EXPECT_EQ(CarriedRows(kNewDb, lines), CarriedRows(kPrevDb, lines));
  // Four headers, two of them the other invoices counted above, so two were carried; of the six
  // lines, three were there before and three were carried.
  EXPECT_EQ(server_.NativeQuery(kNewDb, "select pbvid from purbillvouch order by 1"),
            (Rows{{"1"}, {"3"}, {"50"}, {"51"}}));
  EXPECT_EQ(server_.NativeQuery(kNewDb, "select id from purbillvouchs order by 1"),
            (Rows{{"11"}, {"12"}, {"31"}, {"501"}, {"502"}, {"511"}}));
}

TEST_F(PurgeCopyTest, ColumnsWithOddNamesAreCopiedValueForValue) {
  // The third column is named a]b: inside brackets a closing bracket is written twice. The
  // expected statement must double it again, and must bracket the name with a blank and the
  // keyword, while id stays bare.
  const char* create =
      "create table t_odd (id int, [my col] nvarchar(10), [a]]b] int, [order] int)";
  Tsql(kNewDb, create);
  Tsql(kPrevDb, create);
  server_.Native(kPrevDb,
                 "insert into t_odd values (1, '甲', 10, 100); insert into t_odd values (2, 'b', "
                 "20, 200);");
  clsHY engine;
  engine.m_strSourcePrefix = Text("[ACCT001_2025]..");
  spy_->Clear();
  EXPECT_TRUE(engine.JzOneObject(Text("t_odd"), Text(""), Text("1=1")));
  EXPECT_EQ(spy_->Statements().back(),
            "insert into t_odd(id,[my col],[a]]b],[order]) select id,[my col],[a]]b],[order] from "
            "[ACCT001_2025]..t_odd where 1=1");
  // An asterisk is enough here, since the table has no row version and both years were created
  // from the same text.
  EXPECT_EQ(server_.NativeQuery(kNewDb, "select * from t_odd order by 1"),
            server_.NativeQuery(kPrevDb, "select * from t_odd order by 1"));
}

}  // namespace
}  // namespace tqtest

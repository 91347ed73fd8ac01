// Column discovery on real tables of the new-year database.
#include <gtest/gtest.h>

#include <string>

#include "engine/clsHY.h"
#include "engine_fixture.h"
#include "entry/JZHY.h"
#include "failing_allocator.h"

namespace tqtest {
namespace {

using automation::Text;

class ColumnListTest : public EngineTest {
 protected:
  void SetUp() override {
    server_.CreateDatabase(kNewDb);
    server_.CreateDatabase(kPrevDb);
    Tsql(kPrevDb, "create table only_last_year (a int)");
    Connect();
  }
};

struct ColumnCase {
  const char* row;
  const char* create;  // T-SQL; empty for a table that does not exist
  const char* table;
  bool result;
  const char* columns;  // the list after the call
};

TEST_F(ColumnListTest, ListsInsertableColumnsInTableOrder) {
  const ColumnCase cases[] = {
      {"timestamp skipped", "create table t_mixed (a int, b timestamp, c text)", "t_mixed", true,
       "a,c"},
      {"one column, no comma", "create table t_one (only_col int)", "t_one", true, "only_col"},
      {"varbinary and image listed", "create table t_blobs (id int, v varbinary(16), i image)",
       "t_blobs", true, "id,v,i"},
      {"binary(n) listed", "create table t_bin (id int, k binary(8), ts rowversion)", "t_bin", true,
       "id,k"},
      {"case as the server reports it", "create table t_case (ID int, cCode nvarchar(10))",
       "t_case", true, "ID,cCode"},
      {"names that are not plain identifiers",
       "create table t_odd ([my col] int, [a]]b] int, [9lives] int, [order] int, x$y int, "
       "[名称] nvarchar(10), _u#@ int)",
       "t_odd", true, "[my col],[a]]b],[9lives],[order],x$y,[名称],_u#@"},
      {"names that begin with $, # or @ mean something else to the server",
       "create table t_sigils ([$m] int, [#t] int, [@v] int, [@@x] int, a$ int, _# int)",
       "t_sigils", true, "[$m],[#t],[@v],[@@x],a$,_#"},
      {"words that only SQLite reserves are plain to the server",
       "create table t_sqlite_words (limit int, using int, isnull int, cast int)", "t_sqlite_words",
       true, "limit,using,isnull,cast"},
      {"row versions only", "create table t_rv (r rowversion)", "t_rv", false, ""},
      {"missing in the new year", "", "only_last_year", false, "caller's value"},
  };
  // The run's connection has already reached the previous year (as after
  // the first copy): a name without a database still means the new year.
  tqhyjz::g_connTarget->Execute(Text("delete from [ACCT001_2025]..only_last_year where 1=2"),
                                automation::Variant::Missing());
  for (const ColumnCase& c : cases) {
    if (*c.create) Tsql(kNewDb, c.create);
    tqhyjz::clsHY engine;
    Text table(c.table);
    Text columns("caller's value");
    spy_->Clear();
    EXPECT_EQ(engine.GetColumnList(table, columns), c.result) << c.row;
    EXPECT_EQ(columns, Text(c.columns)) << c.row;
    EXPECT_EQ(table, Text(c.table)) << c.row << ": the table argument changed";
    EXPECT_EQ(spy_->Statements(), std::vector<std::string>{std::string("select top 1 * from ") +
                                                           c.table + " with (nolock) where 1=2"})
        << c.row << ": the column query is the only statement";
    for (const auto& e : spy_->Events())
      EXPECT_EQ(e.database, Text(kNewDb)) << c.row << ": ran on " << e.database;
  }
}

TEST_F(ColumnListTest, RecordsetIsReleasedWhateverTheResult) {
  // The recordset holds every row and field of the query; once the call
  // returns, none of it may still be allocated, after True as after False.
  Tsql(kNewDb, "create table t_listed (a int, b nvarchar(20), ts timestamp)");
  Tsql(kNewDb, "create table t_versions (r rowversion)");
  const struct {
    const char* row;
    const char* table;
    bool result;
  } cases[] = {
      {"columns listed", "t_listed", true},
      {"row versions only (the query ran)", "t_versions", false},
      {"missing table (the query failed)", "only_last_year", false},
  };
  // The spy keeps what it sees; it stays out of the counted calls.
  observing_.reset();
  tqhyjz::clsHY engine;
  for (const auto& c : cases) {
    auto call = [&] {
      Text table(c.table), columns;
      return engine.GetColumnList(table, columns);
    };
    // The first call sets up what the connection keeps for a database it
    // has seen; the second is counted.
    EXPECT_EQ(call(), c.result) << c.row;
    const std::int64_t live_before = LiveBlocks();
    EXPECT_EQ(call(), c.result) << c.row;
    EXPECT_EQ(LiveBlocks(), live_before)
        << c.row << ": " << LiveBlocks() - live_before << " blocks outlive the call";
  }
}

TEST_F(ColumnListTest, ColumnQuerySeesTheOpenTransaction) {
  // The query runs on the run's own connection: a table created inside the
  // open transaction is listed.
  tqhyjz::g_connTarget->BeginTrans();
  tqhyjz::g_connTarget->Execute(Text("create table t_in_tran (x int, y nvarchar(5))"),
                                automation::Variant::Missing());
  tqhyjz::clsHY engine;
  Text table("t_in_tran"), columns;
  EXPECT_TRUE(engine.GetColumnList(table, columns));
  EXPECT_EQ(columns, Text("x,y"));
  tqhyjz::g_connTarget->RollbackTrans();
}

}  // namespace
}  // namespace tqtest

// Catalog queries of the embedded server (INFORMATION_SCHEMA, sys.triggers,
// OBJECT_ID) on real database files, through the provider as ADO sees it.

#include "sqlserver/catalog.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ado/provider_interface.h"
#include "automation/error.h"
#include "temp_server.h"

namespace {

using automation::Text;
using tqtest::TempServer;

// The rows of a result as texts ("NULL" for Null).
std::vector<std::vector<std::string>> Texts(const ado::ResultSet& r) {
  std::vector<std::vector<std::string>> out;
  for (const auto& row : r.rows) {
    std::vector<std::string> texts;
    for (const auto& v : row) texts.push_back(v.IsNull() ? "NULL" : v.ToText().ToUtf8());
    out.push_back(texts);
  }
  return out;
}

using Rows = std::vector<std::vector<std::string>>;

class CatalogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.CreateDatabase(u"ACCT001_2026");
    server_.CreateDatabase(u"SYS");
    session_ = server_.Open(u"ACCT001_2026");
    for (const char* sql : {
             "create table PURBILLVOUCH (PBVID int not null, cPBVCode nvarchar(30), cVenCode varchar(20), "
             "iSum money, iRate decimal(12,4), dDate datetime, ufts timestamp)",
             "create table PURBILLVOUCHS (ID int, PBVID int)",
         }) {
      session_->Execute(Text(sql), 30);
    }
    server_.Native(u"ACCT001_2026",
                   "create trigger trg_pbv after insert on PURBILLVOUCH begin select 1; end;"
                   "create trigger trg_pbv2 after update on PURBILLVOUCH begin select 1; end;");
  }
  void TearDown() override { session_.reset(); }

  std::vector<std::vector<std::string>> Query(const std::string& sql) {
    return Texts(session_->Query(Text::FromUtf8(sql), 30));
  }

  TempServer server_;
  std::unique_ptr<ado::ProviderSession> session_;
};

TEST_F(CatalogTest, TablesListsTheBaseTablesAndComparesNamesWithoutCase) {
  EXPECT_EQ(Query("select TABLE_CATALOG, TABLE_SCHEMA, TABLE_NAME, TABLE_TYPE from INFORMATION_SCHEMA.TABLES "
                  "order by TABLE_NAME"),
            (std::vector<std::vector<std::string>>{{"ACCT001_2026", "dbo", "PURBILLVOUCH", "BASE TABLE"},
                                                   {"ACCT001_2026", "dbo", "PURBILLVOUCHS", "BASE TABLE"}}));
  EXPECT_EQ(Query("select count(*) from [INFORMATION_SCHEMA].[TABLES] with (nolock) where TABLE_NAME = N'purbillvouch'"),
            (std::vector<std::vector<std::string>>{{"1"}}));
  // The store of disabled triggers is the server's own, never a table of the database.
  session_->Execute(Text("alter table PURBILLVOUCH disable trigger all"), 30);
  EXPECT_EQ(Query("select count(*) from ACCT001_2026.INFORMATION_SCHEMA.TABLES"),
            (std::vector<std::vector<std::string>>{{"2"}}));
}

TEST_F(CatalogTest, ColumnsDescribesEachColumnInOrder) {
  EXPECT_EQ(Query("select COLUMN_NAME, ORDINAL_POSITION, IS_NULLABLE, DATA_TYPE, CHARACTER_MAXIMUM_LENGTH, "
                  "NUMERIC_PRECISION, NUMERIC_SCALE from INFORMATION_SCHEMA.COLUMNS "
                  "where TABLE_NAME = 'PurBillVouch' order by ORDINAL_POSITION"),
            (std::vector<std::vector<std::string>>{
                {"PBVID", "1", "NO", "int", "NULL", "10", "0"},
                {"cPBVCode", "2", "YES", "nvarchar", "30", "NULL", "NULL"},
                {"cVenCode", "3", "YES", "varchar", "20", "NULL", "NULL"},
                {"iSum", "4", "YES", "money", "NULL", "19", "4"},
                {"iRate", "5", "YES", "decimal", "NULL", "12", "4"},
                {"dDate", "6", "YES", "datetime", "NULL", "NULL", "NULL"},
                {"ufts", "7", "YES", "timestamp", "NULL", "NULL", "NULL"},
            }));
}

TEST_F(CatalogTest, ObjectIdFindsObjectsByNameTypeAndSchema) {
  const struct {
    const char* call;
    bool found;
  } cases[] = {
      {"OBJECT_ID('PURBILLVOUCH')", true},          {"OBJECT_ID(N'purbillvouch', 'U')", true},
      {"OBJECT_ID('dbo.PURBILLVOUCH')", true},       {"OBJECT_ID('[dbo].[PURBILLVOUCH]')", true},
      {"OBJECT_ID('ACCT001_2026..PURBILLVOUCH')", true}, {"OBJECT_ID('NOSUCH')", false},
      {"OBJECT_ID('PURBILLVOUCH', 'V')", false},      {"OBJECT_ID('trg_pbv', 'TR')", true},
      // "]]" inside brackets is one ].
      {"OBJECT_ID('[dbo].[Odd]]Name]')", true},       {"OBJECT_ID('[Odd]]Name]', 'U')", true},
      {"OBJECT_ID('[Odd]')", false},
  };
  session_->Execute(Text("create table [Odd]]Name] (a int)"), 30);
  for (const auto& c : cases) {
    EXPECT_EQ(Query(std::string("select case when ") + c.call + " is null then 0 else 1 end"),
              (std::vector<std::vector<std::string>>{{c.found ? "1" : "0"}}))
        << c.call;
  }
}

TEST_F(CatalogTest, TriggersShowWhetherTheSwitchDisabledThem) {
  const std::string sql =
      "select name, is_disabled from sys.triggers where parent_id = OBJECT_ID('PURBILLVOUCH') order by name";
  EXPECT_EQ(Query(sql), (Rows{{"trg_pbv", "0"}, {"trg_pbv2", "0"}}));
  session_->Execute(Text("alter table PURBILLVOUCH disable trigger all"), 30);
  EXPECT_EQ(Query(sql), (Rows{{"trg_pbv", "1"}, {"trg_pbv2", "1"}}));
  EXPECT_EQ(Query("select count(*) from sys.triggers where parent_id = OBJECT_ID('PURBILLVOUCHS')"), (Rows{{"0"}}));
  session_->Execute(Text("alter table PURBILLVOUCH enable trigger all"), 30);
  EXPECT_EQ(Query(sql), (Rows{{"trg_pbv", "0"}, {"trg_pbv2", "0"}}));
}

// sys.tables and sys.objects list the objects with the ids OBJECT_ID
// gives, in schema dbo; their char(2) types compare as SQL Server's do
// ("type = 'U'" finds 'U ').
TEST_F(CatalogTest, SysTablesAndObjectsListTheObjectsWithTheirIds) {
  EXPECT_EQ(Query("select name, schema_id, type, type_desc, is_ms_shipped from sys.tables "
                  "where type = 'U' order by name"),
            (Rows{{"PURBILLVOUCH", "1", "U ", "USER_TABLE", "0"},
                  {"PURBILLVOUCHS", "1", "U ", "USER_TABLE", "0"}}));
  EXPECT_EQ(Query("select name from sys.tables where object_id = OBJECT_ID('purbillvouchs')"),
            (Rows{{"PURBILLVOUCHS"}}));
  EXPECT_EQ(Query("select count(*) from sys.tables t where schema_name(t.schema_id) = 'dbo' "
                  "and t.create_date <= getdate()"),
            (Rows{{"2"}}));
  session_->Execute(Text("alter table PURBILLVOUCH disable trigger all"), 30);
  EXPECT_EQ(Query("select o.name, o.type, p.name from sys.objects o left join sys.objects p "
                  "on p.object_id = o.parent_object_id order by o.type, o.name"),
            (Rows{{"trg_pbv", "TR", "PURBILLVOUCH"},
                  {"trg_pbv2", "TR", "PURBILLVOUCH"},
                  {"PURBILLVOUCH", "U ", "NULL"},
                  {"PURBILLVOUCHS", "U ", "NULL"}}));
}

// sys.columns gives each column its type's ids and SQL Server's sizes
// (max_length in bytes, -1 for (max)), precision and scale; sys.types
// names the ids.
TEST_F(CatalogTest, SysColumnsDescribeEachColumnWithSqlServerTypes) {
  session_->Execute(Text("create table TYPES (a bigint, b bit not null, c nchar(4), d nvarchar(max), "
                         "e varbinary(16), f float, g datetime2(3), h date, i uniqueidentifier, j char(2))"),
                    30);
  const std::string sql =
      "select c.name, c.column_id, t.name, c.system_type_id, c.max_length, c.precision, c.scale, "
      "c.is_nullable, isnull(c.collation_name, '-') from sys.columns c join sys.types t on "
      "t.user_type_id = c.user_type_id where c.object_id = OBJECT_ID('%s') order by c.column_id";
  auto columns = [&](const char* table) {
    std::string q = sql;
    q.replace(q.find("%s"), 2, table);
    return Query(q);
  };
  EXPECT_EQ(columns("PURBILLVOUCH"),
            (Rows{{"PBVID", "1", "int", "56", "4", "10", "0", "0", "-"},
                  {"cPBVCode", "2", "nvarchar", "231", "60", "0", "0", "1", "Chinese_PRC_CI_AS"},
                  {"cVenCode", "3", "varchar", "167", "20", "0", "0", "1", "Chinese_PRC_CI_AS"},
                  {"iSum", "4", "money", "60", "8", "19", "4", "1", "-"},
                  {"iRate", "5", "decimal", "106", "9", "12", "4", "1", "-"},
                  {"dDate", "6", "datetime", "61", "8", "23", "3", "1", "-"},
                  {"ufts", "7", "timestamp", "189", "8", "0", "0", "0", "-"}}));
  EXPECT_EQ(columns("TYPES"),
            (Rows{{"a", "1", "bigint", "127", "8", "19", "0", "1", "-"},
                  {"b", "2", "bit", "104", "1", "1", "0", "0", "-"},
                  {"c", "3", "nchar", "239", "8", "0", "0", "1", "Chinese_PRC_CI_AS"},
                  {"d", "4", "nvarchar", "231", "-1", "0", "0", "1", "Chinese_PRC_CI_AS"},
                  {"e", "5", "varbinary", "165", "16", "0", "0", "1", "-"},
                  {"f", "6", "float", "62", "8", "53", "0", "1", "-"},
                  {"g", "7", "datetime2", "42", "7", "23", "3", "1", "-"},
                  {"h", "8", "date", "40", "3", "10", "0", "1", "-"},
                  {"i", "9", "uniqueidentifier", "36", "16", "0", "0", "1", "-"},
                  {"j", "10", "char", "175", "2", "0", "0", "1", "Chinese_PRC_CI_AS"}}));
  // In characters there, -1 for (max).
  EXPECT_EQ(Query("select COLUMN_NAME, CHARACTER_MAXIMUM_LENGTH from INFORMATION_SCHEMA.COLUMNS "
                  "where TABLE_NAME = 'TYPES' and COLUMN_NAME in ('c', 'd', 'j') order by COLUMN_NAME"),
            (Rows{{"c", "4"}, {"d", "-1"}, {"j", "2"}}));
  EXPECT_EQ(Query("select name, system_type_id, user_type_id, max_length from sys.types "
                  "where name in ('sysname', 'nvarchar', 'int') order by user_type_id"),
            (Rows{{"int", "56", "56", "4"}, {"nvarchar", "231", "231", "8000"}, {"sysname", "231", "256", "256"}}));
}

// sys.schemas and sys.databases: every database of the server, numbered
// from 5 in the order of their names as DB_NAME and DB_ID number them;
// another database's tables and columns read through db.sys.tables and
// db.INFORMATION_SCHEMA.
TEST_F(CatalogTest, SchemasDatabasesAndAnotherDatabasesCatalog) {
  EXPECT_EQ(Query("select name, schema_id from sys.schemas order by schema_id"),
            (Rows{{"dbo", "1"}, {"guest", "2"}, {"INFORMATION_SCHEMA", "3"}, {"sys", "4"}}));
  EXPECT_EQ(Query("select name, database_id, db_name(database_id), collation_name, state_desc "
                  "from sys.databases order by database_id"),
            (Rows{{"ACCT001_2026", "5", "ACCT001_2026", "Chinese_PRC_CI_AS", "ONLINE"},
                  {"SYS", "6", "SYS", "Chinese_PRC_CI_AS", "ONLINE"}}));
  EXPECT_EQ(Query("select database_id from sys.databases where name = db_name()"), (Rows{{"5"}}));
  server_.Native(u"SYS", "create table UA_ACCOUNT (cAcc_Id nvarchar(3) not null, iYear int)");
  EXPECT_EQ(Query("select t.name, c.name, c.max_length from SYS.sys.tables t join [sys].sys.columns c "
                  "on c.object_id = t.object_id order by c.column_id"),
            (Rows{{"UA_ACCOUNT", "cAcc_Id", "6"}, {"UA_ACCOUNT", "iYear", "4"}}));
  EXPECT_EQ(Query("select TABLE_CATALOG, TABLE_NAME from sys.INFORMATION_SCHEMA.TABLES"),
            (Rows{{"sys", "UA_ACCOUNT"}}));
  EXPECT_EQ(Query("select COLUMN_NAME, DATA_TYPE, IS_NULLABLE from SYS.INFORMATION_SCHEMA.COLUMNS "
                  "order by ORDINAL_POSITION"),
            (Rows{{"cAcc_Id", "nvarchar", "NO"}, {"iYear", "int", "YES"}}));
  // The own database by name reads the own catalog.
  EXPECT_EQ(Query("select count(*) from ACCT001_2026.sys.tables"), (Rows{{"2"}}));
}

TEST_F(CatalogTest, RefusesWhatItDoesNotAnswerNamingIt) {
  const struct {
    const char* sql;
    const char* named;
  } cases[] = {
      {"select * from SYS.sys.triggers", "sys.triggers of another database (SYS)"},
      {"select * from SYS.sys.objects", "sys.objects of another database (SYS)"},
      {"select * from sys.indexes", "catalog view sys.indexes"},
      {"select * from SYS..sys.tables", "four-part name"},
      {"select * from INFORMATION_SCHEMA.VIEWS", "catalog view INFORMATION_SCHEMA.VIEWS"},
      {"select OBJECT_ID('x.y')", "OBJECT_ID of schema x"},
      {"select OBJECT_ID('SYS..t')", "another database"},
  };
  for (const auto& c : cases) {
    try {
      Query(c.sql);
      ADD_FAILURE() << c.sql << " was answered";
    } catch (const automation::Error& e) {
      EXPECT_NE(e.Description().ToUtf8().find(c.named), std::string::npos) << c.sql << ": " << e.what();
      EXPECT_NE(e.Description().ToUtf8().find("unsupported Transact-SQL"), std::string::npos) << e.what();
    }
  }
}

}  // namespace

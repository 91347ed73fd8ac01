// Catalog queries of the embedded server (INFORMATION_SCHEMA, sys.triggers,
// OBJECT_ID) on real database files, through the provider as ADO sees it.

#include "sqlserver/catalog.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ado/provider.h"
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
                {"iSum", "4", "YES", "money", "NULL", "19", "0"},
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
  using Rows = std::vector<std::vector<std::string>>;
  EXPECT_EQ(Query(sql), (Rows{{"trg_pbv", "0"}, {"trg_pbv2", "0"}}));
  session_->Execute(Text("alter table PURBILLVOUCH disable trigger all"), 30);
  EXPECT_EQ(Query(sql), (Rows{{"trg_pbv", "1"}, {"trg_pbv2", "1"}}));
  EXPECT_EQ(Query("select count(*) from sys.triggers where parent_id = OBJECT_ID('PURBILLVOUCHS')"), (Rows{{"0"}}));
  session_->Execute(Text("alter table PURBILLVOUCH enable trigger all"), 30);
  EXPECT_EQ(Query(sql), (Rows{{"trg_pbv", "0"}, {"trg_pbv2", "0"}}));
}

TEST_F(CatalogTest, RefusesWhatItDoesNotAnswerNamingIt) {
  const struct {
    const char* sql;
    const char* named;
  } cases[] = {
      {"select * from SYS.INFORMATION_SCHEMA.TABLES", "catalog of another database"},
      {"select * from sys.objects", "catalog view sys.objects"},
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

// Transact-SQL expressions through the real tqsqlserver, reached by
// FreeTDS's tsql on a loopback socket: what the embedded server answers
// with SQL Server's meaning reaches the client with it, and what it
// refuses by name reaches the client with SQL Server's message numbers.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "front_end.h"
#include "temp_server.h"

namespace tqtest {
namespace {

class TdsFunctionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.CreateDatabase(u"ACCT001_2026",
                           "create table t (id int, name nvarchar(20) COLLATE NOCASE, note nvarchar(5));"
                           "insert into t values (1, 'ab  ', null);");
    front_ = std::make_unique<FrontEnd>(server_.Dir());
  }

  std::string Batch(const std::string& sql) { return Tsql(front_->port(), sql + "\ngo\nexit\n"); }

  struct OutputCase {
    const char* sql;
    const char* expected;  // in the output: a row, or a message number and text
  };

  // Runs each case's statement as a batch of its own.
  void ExpectOutputs(std::initializer_list<OutputCase> cases) {
    for (const OutputCase& c : cases) {
      const std::string out = Batch(c.sql);
      EXPECT_NE(out.find(c.expected), std::string::npos) << c.sql << "\n" << out;
    }
  }

  // Runs `batches` in one session: no message, and each expected text in
  // the output.
  void ExpectSession(const std::string& batches, std::initializer_list<const char*> expected) {
    const std::string out = Batch(batches);
    EXPECT_EQ(out.find("Msg "), std::string::npos) << out;
    for (const char* e : expected) EXPECT_NE(out.find(e), std::string::npos) << e << "\n" << out;
  }

  TempServer server_;
  std::unique_ptr<FrontEnd> front_;
};

// Each statement's output holds the expected row, or the message number
// and text; a session setting holds for the batches after it.
TEST_F(TdsFunctionsTest, ExpressionsAnswerAsSqlServerOrAreRefusedWithItsNumbers) {
  ExpectOutputs({
      {"select upper(N'abc') + lower(N'DEF')", "\nABCdef\n"},
      {"select len(name), datalength(name), name + '|' from t", "\n2|8|ab  |\n"},
      {"select charindex('B', name), left(name, 1), substring(name, 2, 1) from t", "\n2|a|b\n"},
      {"select datediff(day, '2026-02-27', dateadd(month, 1, '2026-01-31'))", "\n1\n"},
      {"select id from t order by id offset 0 rows fetch next 1 rows only", "\n1\n"},
      {"select [nosuch] from t", "Msg 207"},
      {"select \"nosuch\" from t", "Msg 207"},
      {"select length(name) from t", "Msg 195"},
      {"select id / 0 from t", "Divide by zero error encountered."},
      {"select 'a' || 'b'", "unsupported Transact-SQL: '||'"},
  });
  ExpectSession(
      "select 'x' + name + note from t\ngo\n"
      "SET CONCAT_NULL_YIELDS_NULL OFF\ngo\n"
      "select 'x' + note + 'y' from t\ngo\n"
      "SET CONCAT_NULL_YIELDS_NULL ON\ngo\n"
      "select isnull('x' + note, 'null') from t",
      {"\nNULL\n", "\nxy\n", "\nnull\n"});
}

// Conversions, the session's values, the server's text comparison and the
// catalogue views through the front end: each statement's output holds the
// expected row, or SQL Server's message number.
TEST_F(TdsFunctionsTest, ConversionsSessionValuesAndCatalogueAnswerAsSqlServer) {
  ExpectOutputs({
      {"select cast('42' as int) + 1", "\n43\n"},
      {"select cast('abc' as int)", "Msg 245"},
      {"select cast(300 as tinyint)", "Msg 8115"},
      {"select convert(varchar, '2026-03-09 14:05:09', 112), convert(varchar, 1234567.891, 1)",
       "\n20260309|1,234,567.89\n"},
      {"select convert(datetime, '31/12/2026', 101)", "Msg 241"},
      {"select convert(varchar, '2026-03-09', 7777)", "Msg 281"},
      {"select count(*) from t where name = 'AB' and 'a' = 'a  '", "\n1\n"},
      {"select count(*) from t where name like 'a[a-c]%' and name not like 'ab'", "\n1\n"},
      {"select schema_name(), db_name(), serverproperty('ProductLevel'), scope_identity()",
       "\ndbo|ACCT001_2026|RTM|NULL\n"},
      {"select char(65) + nchar(24180)", "\nA年\n"},
      {"select name, type from sys.tables", "\nt|U \n"},
      {"select c.name, ty.name, c.max_length from sys.columns c join sys.types ty on ty.user_type_id = "
       "c.user_type_id where c.object_id = object_id('t') and c.column_id = 2",
       "\nname|nvarchar|40\n"},
      {"select name, database_id from sys.databases", "\nACCT001_2026|5\n"},
      {"select 1 << 2", "Msg 40517"},
  });
  // @@ROWCOUNT is the previous statement's, in the same batch and the next.
  ExpectSession(
      "insert into t values (2, 'cd', null)\ninsert into t values (3, 'ef', null)\ngo\n"
      "update t set note = 'n' where id > 1\nselect @@rowcount as after_update\ngo\n"
      "select @@rowcount as after_select",
      {"after_update\n2\n", "after_select\n1\n"});
}

}  // namespace
}  // namespace tqtest

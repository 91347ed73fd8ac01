// Parameters bound to the embedded server's statements: every kind of
// value reaches the file as the server stores that type, is never read as
// statement text, and only the bound variables may be named.

#include <gtest/gtest.h>

#include <cstdlib>
#include <iterator>
#include <string>
#include <tuple>
#include <vector>

#include "ado/provider_interface.h"
#include "automation/error.h"
#include "automation/variant.h"
#include "temp_server.h"

namespace {

using automation::Text;
using automation::Variant;
using tqtest::Rows;
using tqtest::TempServer;

constexpr char16_t kDb[] = u"ACCT001_2026";

Variant DateOf(int y, int mo, int d, int h, int mi, int s, std::int64_t extra_ticks = 0) {
  automation::Date date;
  EXPECT_TRUE(automation::DateFromCivil(y, mo, d, h, mi, s, &date));
  EXPECT_TRUE(automation::DateFromTicks(automation::DateTicks(date) + extra_ticks, &date));
  return Variant(date);
}

// Each value inserted through a parameter is held as the server holds a
// literal of its column's type (a number as an integer or double, a
// decimal exactly, a date as its text, bytes as a blob), and reads back as
// the value it was.
TEST(ParametersTest, EveryKindOfValueIsStoredAsItsColumnTypeHoldsIt) {
  struct Case {
    const char* type;
    Variant value;
    const char* sql_type;
    const char* stored;  // typeof() and the value, as SQLite holds it
  };
  const Case cases[] = {
      {"int", Variant(std::int32_t{-42}), "int", "integer|-42"},
      {"bigint", Variant(std::int64_t{9007199254740993}), "bigint", "integer|9007199254740993"},
      {"bit", Variant::Bool(true), "bit", "integer|1"},
      {"float", Variant(0.1), "float", "real|0.1"},
      {"decimal(20,4)", Variant(automation::Decimal{123456789, 4}), "decimal", "real|12345.6789"},
      {"decimal(20,0)", Variant(automation::Decimal{1234567890123, 0}), "decimal", "integer|1234567890123"},
      {"money", Variant(automation::Currency{125000}), "money", "real|12.5"},
      {"money", Variant(automation::Currency{70000}), "money", "integer|7"},
      {"nvarchar(20)", Variant(Text(u"行 x'); drop table t; --")), "nvarchar", "text|行 x'); drop table t; --"},
      {"nvarchar(20)", Variant(Text(u"")), "nvarchar", "text|"},
      {"varbinary(4)", Variant(automation::Bytes{{0x00, 0xFF, 0x10}}), "varbinary", "blob|00FF10"},
      {"varbinary(4)", Variant(automation::Bytes{}), "varbinary", "blob|"},
      {"datetime", DateOf(2025, 1, 2, 3, 4, 5, 1200000), "datetime", "text|2025-01-02 03:04:05.12"},
      // A datetime's 1/300 s (.123 is .1233333) stored as SQL Server shows it.
      {"datetime", DateOf(2025, 1, 2, 3, 4, 5, 1233333), "datetime", "text|2025-01-02 03:04:05.123"},
      {"datetime2(7)", DateOf(2025, 1, 2, 3, 4, 5, 1), "datetime2", "text|2025-01-02 03:04:05.0000001"},
      {"date", DateOf(2025, 12, 31, 0, 0, 0), "date", "text|2025-12-31"},
      {"datetime", DateOf(1, 1, 1, 0, 0, 0), "datetime", "text|0001-01-01 00:00:00"},
      {"int", Variant::Null(), "int", "null|"},
  };
  // One table per case, in one database.
  std::string script;
  for (std::size_t k = 0; k < std::size(cases); ++k) {
    script += "create table t" + std::to_string(k) + "(id int, v " + cases[k].type + ");";
  }
  TempServer server;
  server.CreateDatabase(kDb, script);
  auto session = server.Open(kDb);
  for (std::size_t k = 0; k < std::size(cases); ++k) {
    const Case& c = cases[k];
    SCOPED_TRACE(std::string(c.type) + " " + c.stored);
    const std::string table = "t" + std::to_string(k);
    session->BindParameters({{Text(u"@ID"), Variant(std::int32_t{1}), "int"}, {Text(u"@v"), c.value, c.sql_type}});
    EXPECT_EQ(session->Execute(Text("insert into " + table + " (id, v) values (@id, @V)"), 30), 1);
    session->BindParameters({});
    EXPECT_EQ(server.NativeQuery(kDb, "select typeof(v) || '|' || coalesce(case typeof(v) when 'blob' then hex(v) "
                                      "else v end, '') from " + table),
              (Rows{{c.stored}}));
    const ado::ResultSet back = session->Query(Text("select v from " + table), 30);
    ASSERT_EQ(back.rows.size(), 1u);
    if (c.value.IsDate() && back.rows[0][0].IsDate()) {
      // A datetime reads back in its 1/300 s: the same to the millisecond.
      EXPECT_LT(std::abs(automation::DateTicks(back.rows[0][0].AsDate()) - automation::DateTicks(c.value.AsDate())),
                automation::kTicksPerSecond / 1000);
    } else {
      EXPECT_TRUE(back.rows[0][0] == c.value) << "read back as another value";
    }
  }
}

// A parameter stands wherever a value may: in a condition, in a function's
// arguments, beside a catalog view; the same statement answers anew for
// each binding, and unbinding leaves the variables refused again.
TEST(ParametersTest, ParametersStandWhereValuesMayAndAreRefusedOnceUnbound) {
  TempServer server;
  server.CreateDatabase(kDb, "create table t(id int, s nvarchar(10)); insert into t values (1, 'ab  '), (2, 'c');");
  auto session = server.Open(kDb);
  const Text query(u"select count(*), max(len(s)) from t where id >= @min and s like @pattern");
  for (const auto& [min, pattern, count] : {std::tuple{1, u"%", 2}, std::tuple{2, u"%", 1}, std::tuple{1, u"a%", 1}}) {
    session->BindParameters({{Text(u"@min"), Variant(std::int32_t{min}), "int"},
                             {Text(u"@pattern"), Variant(Text(pattern)), "nvarchar"}});
    const ado::ResultSet r = session->Query(query, 30);
    EXPECT_EQ(r.rows[0][0].ToInt32(), count) << min;
  }
  session->BindParameters({{Text(u"@t"), Variant(Text(u"T")), "nvarchar"}});
  EXPECT_EQ(session->Query(Text(u"select COLUMN_NAME from INFORMATION_SCHEMA.COLUMNS where TABLE_NAME = @t "
                                u"order by ORDINAL_POSITION"),
                           30)
                .rows.size(),
            2u);
  session->BindParameters({});
  try {
    session->Query(query, 30);
    ADD_FAILURE() << "an unbound variable was accepted";
  } catch (const automation::Error& e) {
    EXPECT_NE(e.Description().ToUtf8().find("variable @min"), std::string::npos) << e.Description().ToUtf8();
  }
}

// A decimal that neither an integer nor a double holds exactly is refused
// with its statement, as such a literal is: nothing is written rounded.
TEST(ParametersTest, ADecimalTheServerCannotHoldExactlyIsRefused) {
  TempServer server;
  server.CreateDatabase(kDb, "create table t(v decimal(38,2));");
  auto session = server.Open(kDb);
  session->BindParameters(
      {{Text(u"@v"), Variant(automation::Decimal{automation::Decimal::Int(12345678901234567) * 100 + 1, 2}), "decimal"}});
  try {
    session->Execute(Text(u"insert into t values (@v)"), 30);
    ADD_FAILURE() << "an inexact decimal was stored";
  } catch (const automation::Error& e) {
    EXPECT_NE(e.Description().ToUtf8().find("Arithmetic overflow error converting numeric"), std::string::npos)
        << e.Description().ToUtf8();
  }
  EXPECT_EQ(server.NativeQuery(kDb, "select count(*) from t"), (Rows{{"0"}}));
}

}  // namespace

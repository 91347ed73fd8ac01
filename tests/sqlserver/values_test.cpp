// Values and names at the edges of what the embedded server reads: money
// beyond the Currency range, declared types with numbers out of range, and
// column names that Transact-SQL takes bare but SQLite reads as keywords.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ado/provider_interface.h"
#include "automation/error.h"
#include "automation/variant.h"
#include "raised_by.h"
#include "temp_server.h"

namespace {

using automation::Text;
using automation::Variant;
using tqtest::Rows;
using tqtest::TempServer;

constexpr char16_t kDb[] = u"ACCT001_2026";

// A money value of the Currency range reads as that Currency; one beyond it,
// stored as an integer or as a double, raises the overflow error naming
// the column, never a wrapped or undefined value.
TEST(ServerValuesTest, MoneyBeyondTheCurrencyRangeRaisesOverflowNamingTheColumn) {
  struct Case {
    const char* literal;                          // as SQLite stores it in a money column
    const char* storage;                          // the storage class SQLite chose
    std::optional<std::int64_t> ten_thousandths;  // none: overflow
  };
  const Case cases[] = {
      {"922337203685477", "integer", 9223372036854770000},
      {"-922337203685477", "integer", -9223372036854770000},
      {"922337203685478", "integer", std::nullopt},
      {"-922337203685478", "integer", std::nullopt},
      {"1e15", "integer", std::nullopt},
      {"9223372036854775807", "integer", std::nullopt},
      {"-9223372036854775808", "integer", std::nullopt},
      {"12.3456", "real", 123456},
      {"-0.5", "real", -5000},
      {"214748.3647", "real", 2147483647},
      // Times 10000 this is 2^63 as a double: one past the largest.
      {"922337203685477.6", "real", std::nullopt},
      {"1000000000000000.5", "real", std::nullopt},
      {"-1000000000000000.5", "real", std::nullopt},
      {"1e300", "real", std::nullopt},
      {"9e999", "real", std::nullopt},
      {"-9e999", "real", std::nullopt},
  };
  TempServer server;
  std::string script = "create table M (id integer, cMoney money);";
  for (std::size_t k = 0; k < std::size(cases); ++k) {
    script += "insert into M values (" + std::to_string(k) + ", " + cases[k].literal + ");";
  }
  server.CreateDatabase(kDb, script);
  auto session = server.Open(kDb);
  for (std::size_t k = 0; k < std::size(cases); ++k) {
    const Case& c = cases[k];
    const std::string id = std::to_string(k);
    ASSERT_EQ(server.NativeQuery(kDb, "select typeof(cMoney) from M where id = " + id),
              (Rows{{c.storage}}))
        << c.literal << ": the case does not reach the path it is meant for";
    const Text query("select cMoney from M where id = " + id);
    if (c.ten_thousandths) {
      ado::ResultSet r;
      EXPECT_NO_THROW(r = session->Query(query, 30)) << c.literal;
      ASSERT_EQ(r.rows.size(), 1u) << c.literal;
      EXPECT_EQ(r.rows[0][0], Variant(automation::Currency{*c.ten_thousandths})) << c.literal;
      continue;
    }
    const automation::Error e = tqtest::RaisedBy([&] { session->Query(query, 30); });
    EXPECT_EQ(e.Number(), automation::kErrOverflow) << c.literal;
    EXPECT_EQ(e.Description(), Text("Arithmetic overflow error for column \"cMoney\": its value "
                                    "does not fit data type money."))
        << c.literal;
  }
}

// The numbers of a declared type are read whole: a length beyond 32 bits, a
// precision beyond 38 or a scale beyond the precision raises the overflow
// error naming the column; a type that takes no numbers ignores those that
// fit.
TEST(ServerValuesTest, DeclaredTypeNumbersOutOfRangeRaiseOverflow) {
  struct Case {
    const char* decl;
    bool overflow;
    std::int32_t type = 0;
    std::int32_t defined_size = 0;
    int precision = 0;
    int scale = 0;
  };
  const Case cases[] = {
      {"decimal(99999999999,2)", true},
      {"decimal(18,99999999999)", true},
      {"numeric(39,2)", true},
      {"decimal(18,-1)", true},
      {"decimal(5,6)", true},
      {"decimal(-1)", true},
      {"varchar(99999999999)", true},
      {"nchar(-99999999999)", true},
      {"int(99999999999)", true},
      {"decimal(38,38)", false, ado::adNumeric, 19, 38, 38},
      {"decimal(38,10)", false, ado::adNumeric, 19, 38, 10},
      {"decimal( 20 , 4 )", false, ado::adNumeric, 19, 20, 4},
      {"decimal(+20,+4)", false, ado::adNumeric, 19, 20, 4},
      {"decimal", false, ado::adNumeric, 19, 18, 0},
      {"numeric(0,18)", false, ado::adNumeric, 19, 18, 18},
      {"varchar(2147483647)", false, ado::adVarChar, 2147483647},
      {"int(4)", false, ado::adInteger, 4},
  };
  TempServer server;
  std::string script;
  for (std::size_t k = 0; k < std::size(cases); ++k) {
    const std::string n = std::to_string(k);
    script += "create table T" + n + " (c" + n + " " + cases[k].decl + ");";
  }
  server.CreateDatabase(kDb, script);
  auto session = server.Open(kDb);
  for (std::size_t k = 0; k < std::size(cases); ++k) {
    const Case& c = cases[k];
    const std::string n = std::to_string(k);
    const Text query("select top 1 * from T" + n + " with (nolock) where 1=2");
    if (!c.overflow) {
      ado::ResultSet r;
      EXPECT_NO_THROW(r = session->Query(query, 30)) << c.decl;
      ASSERT_EQ(r.columns.size(), 1u) << c.decl;
      EXPECT_EQ(r.columns[0].type, c.type) << c.decl;
      EXPECT_EQ(r.columns[0].defined_size, c.defined_size) << c.decl;
      if (c.type == ado::adNumeric) {
        EXPECT_EQ(r.columns[0].precision, c.precision) << c.decl;
        EXPECT_EQ(r.columns[0].scale, c.scale) << c.decl;
      }
      continue;
    }
    const automation::Error e = tqtest::RaisedBy([&] { session->Query(query, 30); });
    EXPECT_EQ(e.Number(), automation::kErrOverflow) << c.decl;
    EXPECT_EQ(e.Description(),
              Text("Arithmetic overflow error for column \"c" + n + "\": its declared type " +
                   c.decl + " holds a number out of range."))
        << c.decl;
  }
}

// Every word that SQLite reads as a keyword and Transact-SQL does not
// reserve is a legal bare column name: a table of such columns is created,
// filled, filtered, ordered and read through the server by those names.
TEST(ServerNamesTest, NamesThatOnlySqliteReservesAreColumns) {
  const std::vector<std::string> names = {
      "abort",     "action",    "after",     "always",     "analyze",  "attach",    "autoincrement",
      "before",    "cast",      "conflict",  "deferrable", "deferred", "detach",    "do",
      "each",      "exclude",   "exclusive", "explain",    "fail",     "filter",    "first",
      "following", "generated", "glob",      "groups",     "ignore",   "immediate", "indexed",
      "initially", "instead",   "isnull",    "last",       "limit",    "match",     "materialized",
      "natural",   "no",        "nothing",   "notnull",    "nulls",    "offset",    "others",
      "partition", "pragma",    "preceding", "query",      "raise",    "range",     "recursive",
      "regexp",    "reindex",   "release",   "rename",     "replace",  "returning", "row",
      "rows",      "savepoint", "temp",      "temporary",  "ties",     "unbounded", "using",
      "vacuum",    "virtual",   "window",    "without",
  };
  std::string columns, definitions, values;
  for (std::size_t k = 0; k < names.size(); ++k) {
    const std::string sep = k == 0 ? "" : ", ";
    columns += sep + names[k];
    definitions += sep + names[k] + " nvarchar(20)";
    values += sep + "N'" + names[k] + "'";
  }
  TempServer server;
  server.CreateDatabase(kDb);
  auto session = server.Open(kDb);
  session->Execute(Text("create table K (" + definitions + ")"), 30);
  session->Execute(Text("insert into K (" + columns + ") values (" + values + ")"), 30);
  session->Execute(Text("update K set limit = N'moved' where using = N'using'"), 30);
  const ado::ResultSet r = session->Query(Text("select " + columns +
                                               " from K where limit = N'moved' and cast is not "
                                               "null order by rows, isnull"),
                                          30);
  ASSERT_EQ(r.rows.size(), 1u);
  ASSERT_EQ(r.columns.size(), names.size());
  for (std::size_t k = 0; k < names.size(); ++k) {
    EXPECT_EQ(r.columns[k].name, Text(names[k]));
    EXPECT_EQ(r.rows[0][k], Variant(Text(names[k] == "limit" ? "moved" : names[k]))) << names[k];
  }
}

}  // namespace

// Transact-SQL expressions on the embedded server, against real SQLite
// files: names it does not know, '+' on texts and numbers, the built-in
// functions with SQL Server's rules for NULL, empty texts and trailing
// blanks, and the constructs of SQLite's dialect that it refuses by name.

#include <gtest/gtest.h>

#include <cstdint>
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

// A table with a text, a number and a NULL of each kind.
constexpr char kFixture[] =
    "create table T (id integer, cName nvarchar(20) COLLATE NOCASE, cCode varchar(10) COLLATE "
    "NOCASE, nQty int, cNull nvarchar(5), nNull int, bBin varbinary(4));"
    "insert into T values (1, 'abc  ', 'X1', 7, null, null, x'0102');";

class FunctionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.CreateDatabase(kDb, kFixture);
    session_ = server_.Open(kDb);
  }

  // The single value of `select <expr> from T`.
  Variant Value(const std::string& expr) {
    const ado::ResultSet r = session_->Query(Text("select " + expr + " from T"), 30);
    EXPECT_EQ(r.rows.size(), 1u) << expr;
    EXPECT_EQ(r.rows.at(0).size(), 1u) << expr;
    return r.rows.at(0).at(0);
  }

  // The ids (first column) of the rows of `query`, in order.
  std::vector<std::int32_t> Ids(const std::string& query) {
    std::vector<std::int32_t> ids;
    for (const auto& row : session_->Query(Text(query), 30).rows) ids.push_back(row.at(0).ToInt32());
    return ids;
  }

  struct ValueCase {
    const char* expr;
    Variant expected;
  };

  void ExpectValues(std::initializer_list<ValueCase> cases) {
    for (const ValueCase& c : cases) {
      Variant got;
      EXPECT_NO_THROW(got = Value(c.expr)) << c.expr;
      EXPECT_EQ(got, c.expected) << c.expr;
    }
  }

  struct Refused {
    const char* statement;
    const char* message;  // in the error's description
  };

  void ExpectRefused(std::initializer_list<Refused> cases) {
    for (const Refused& r : cases) {
      const std::string e = Error(r.statement);
      EXPECT_NE(e.find(r.message), std::string::npos) << r.statement << ": " << e;
    }
  }

  std::string Error(const std::string& statement) {
    return tqtest::RaisedBy([&] { session_->Execute(Text(statement), 30); })
        .Description()
        .ToUtf8();
  }

  TempServer server_;
  std::unique_ptr<ado::ProviderSession> session_;
};


// An unknown name, however it is written and wherever it stands, fails as
// an unknown column, never answers with the text of the name; the known
// names keep working in each form.
TEST_F(FunctionsTest, UnknownColumnNamesFailAsColumnsInEveryClause) {
  const char* statements[] = {
      "select [nosuch] from T",
      "select nosuch from T",
      "select \"nosuch\" from T",
      "select id from T where [nosuch] = 1",
      "select id from T where \"nosuch\" = 'nosuch'",
      "update T set nQty = \"nosuch\"",
      "update T set [nosuch] = 1",
      "insert into T (\"nosuch\") values (1)",
      "insert into T ([nosuch]) values (1)",
      "select id from T order by \"nosuch\"",
      "select id from T order by [nosuch]",
  };
  for (const char* s : statements) {
    const std::string e = Error(s);
    EXPECT_TRUE(e.find("no such column: nosuch") != std::string::npos ||
                e.find("has no column named nosuch") != std::string::npos)
        << s << ": " << e;
  }
  EXPECT_EQ(server_.NativeQuery(kDb, "select count(*), max(nQty) from T"), (Rows{{"1", "7"}}));
  // A view an existing file holds, written when the engine took a
  // double-quoted unknown name as a text, still reads as it was written.
  server_.Native(kDb, "create view VQ as select \"legacy\" as cLit, nQty from T");
  const ado::ResultSet view = session_->Query(u"select cLit, nQty from VQ", 30);
  ASSERT_EQ(view.rows.size(), 1u);
  EXPECT_EQ(view.rows[0][0], Variant("legacy"));
  ExpectValues({{"[nQty]", Variant(std::int32_t{7})},
                      {"\"nQty\"", Variant(std::int32_t{7})},
                      {"nQty", Variant(std::int32_t{7})}});
}

// '+' concatenates two texts and adds two numbers, '/' and '%' fail on a
// zero divisor; a numeric text next to
// a number is converted to it, any other text fails as SQL Server's
// conversion does; a NULL side gives NULL while CONCAT_NULL_YIELDS_NULL is
// on and leaves the text alone while it is off.
TEST_F(FunctionsTest, ArithmeticAndConcatenationAnswerAsSqlServer) {
  ExpectValues(
               {
                   {"upper(N'abc') + lower(N'DEF')", Variant("ABCdef")},
                   {"'a' + 'b' + 'c'", Variant("abc")},
                   {"cCode + '-' + cName", Variant("X1-abc  ")},
                   {"cast(nQty as varchar(5)) + 'x'", Variant("7x")},
                   {"(cCode + 'y')", Variant("X1y")},
                   {"case when id = 1 then 'p' else 'q' end + 'r'", Variant("pr")},
                   {"1 + 2 * 3", Variant(std::int32_t{7})},
                   {"nQty + 1 - 3 + 10", Variant(std::int32_t{15})},
                   {"10 - 2 + 1", Variant(std::int32_t{9})},
                   {"'10' + 5", Variant(std::int32_t{15})},
                   {"1.5 + 1", Variant(2.5)},
                   {"'a' + cNull", Variant::Null()},
                   {"nQty + nNull", Variant::Null()},
                   {"bBin + bBin", Variant(automation::Bytes{{1, 2, 1, 2}})},
                   {"-nQty + +1", Variant(std::int32_t{-6})},
                   // Division and remainder, towards zero.
                   {"nQty / 2", Variant(std::int32_t{3})},
                   {"-nQty / 2", Variant(std::int32_t{-3})},
                   {"-nQty % 2", Variant(std::int32_t{-1})},
                   {"nQty % -4", Variant(std::int32_t{3})},
                   {"7.0 / 2", Variant(3.5)},
                   {"'8' / 2 * 3", Variant(std::int32_t{12})},
                   {"2 * 9 / 4 % 3", Variant(std::int32_t{1})},
                   {"nQty / nNull", Variant::Null()},
                   {"nNull % 0", Variant::Null()},
               });
  session_->Execute(u"SET CONCAT_NULL_YIELDS_NULL OFF", 30);
  ExpectValues(
               {{"'a' + cNull", Variant("a")},
                {"cNull + 'b' + cNull", Variant("b")},
                {"nQty + nNull", Variant::Null()}});
  session_->Execute(u"SET CONCAT_NULL_YIELDS_NULL ON", 30);
  EXPECT_EQ(Value("'a' + cNull"), Variant::Null());

  ExpectRefused({
      {"select 'abc' + 1 from T", "Conversion failed when converting the nvarchar value 'abc'"},
      {"select 9223372036854775807 + 1 from T", "Arithmetic overflow error"},
      {"select 1 & 2 + 3 from T", "'+' next to a bitwise operator"},
      {"select nQty / 0 from T", "Divide by zero error encountered."},
      {"select nQty % 0 from T", "Divide by zero error encountered."},
      {"select 1.5 / 0.0 from T", "Divide by zero error encountered."},
      {"select (-9223372036854775807 - 1) / -1 from T", "Arithmetic overflow error"},
      {"select 'a' + from T", "'+' before from"},
  });
  // In an update the sum is written as SQL Server computes it.
  session_->Execute(u"update T set cCode = cCode + '9', nQty = nQty + 1", 30);
  EXPECT_EQ(server_.NativeQuery(kDb, "select cCode, nQty from T"), (Rows{{"X19", "8"}}));
}

// What SQLite reads with another meaning, or Transact-SQL does not have,
// is refused by name.
TEST_F(FunctionsTest, ConstructsOfTheOtherDialectAreRefusedByName) {
  ExpectRefused({
      {"select 'a' || 'b' from T", "unsupported Transact-SQL: '||'"},
      {"select id from T where id == 1", "unsupported Transact-SQL: '=='"},
      {"select length(cName) from T", "'length' is not a recognized built-in function name."},
      {"select substr(cName, 1, 2) from T", "'substr' is not a recognized built-in function name."},
      {"select instr(cName, 'b') from T", "'instr' is not a recognized built-in function name."},
      {"select ifnull(cNull, 'x') from T", "'ifnull' is not a recognized built-in function name."},
      {"select printf('%d', 1) from T", "'printf' is not a recognized built-in function name."},
      {"select typeof(id) from T", "'typeof' is not a recognized built-in function name."},
  });
}

// The built-in functions, with the values SQL Server documents.
TEST_F(FunctionsTest, BuiltInFunctionsFollowSqlServerRules) {
  ExpectValues(
      {
          // LEN ignores trailing blanks, not leading ones; DATALENGTH counts
          // them, two bytes a character for a text.
          {"len(cName)", Variant(std::int32_t{3})},
          {"len(N'  a  ')", Variant(std::int32_t{3})},
          {"len('')", Variant(std::int32_t{0})},
          {"len('   ')", Variant(std::int32_t{0})},
          {"len(N'年度 ')", Variant(std::int32_t{2})},
          {"len(cNull)", Variant::Null()},
          {"len(nQty)", Variant(std::int32_t{1})},
          {"datalength(cName)", Variant(std::int32_t{10})},
          {"datalength(N'')", Variant(std::int32_t{0})},
          {"datalength(cNull)", Variant::Null()},
          {"datalength(bBin)", Variant(std::int32_t{2})},
          {"datalength(nQty)", Variant(std::int32_t{4})},
          // ISNULL, COALESCE, NULLIF.
          {"isnull(cNull, 'x')", Variant("x")},
          {"isnull(cCode, 'x')", Variant("X1")},
          {"coalesce(cNull, nNull, 'z')", Variant("z")},
          {"nullif(nQty, 7)", Variant::Null()},
          {"nullif(nQty, 8)", Variant(std::int32_t{7})},
          // CHARINDEX: 1-based, case-insensitive, 0 when absent or empty.
          {"charindex('B', cName)", Variant(std::int32_t{2})},
          {"charindex('z', cName)", Variant(std::int32_t{0})},
          {"charindex('', cName)", Variant(std::int32_t{0})},
          {"charindex('a', 'banana', 3)", Variant(std::int32_t{4})},
          {"charindex('a', 'banana', 0)", Variant(std::int32_t{2})},
          {"charindex('a', 'banana', 99)", Variant(std::int32_t{0})},
          {"charindex(cNull, cName)", Variant::Null()},
          // LEFT, RIGHT, SUBSTRING: clipped to the text.
          {"left(cName, 2)", Variant("ab")},
          {"left(cName, 0)", Variant("")},
          {"left(cName, 99)", Variant("abc  ")},
          {"right('abcdef', 2)", Variant("ef")},
          {"right('abc', 99)", Variant("abc")},
          {"right(N'年度x', 2)", Variant(Text(u"度x"))},
          {"left(cNull, 1)", Variant::Null()},
          {"substring('abcdef', 2, 3)", Variant("bcd")},
          {"substring('abcdef', 0, 2)", Variant("a")},
          {"substring('abcdef', -1, 3)", Variant("a")},
          {"substring('abcdef', 5, 99)", Variant("ef")},
          {"substring('abcdef', 9, 2)", Variant("")},
          {"substring('abc', 1, 0)", Variant("")},
          {"substring(cNull, 1, 1)", Variant::Null()},
          {"substring('abc', -9223372036854775807 - 1, 9223372036854775807)", Variant("")},
          {"substring('abc', 2, 9223372036854775807)", Variant("bc")},
          {"right('abc', 9223372036854775807)", Variant("abc")},
          // REPLACE matches without regard to case; an empty pattern
          // changes nothing.
          {"replace('aXbxc', 'x', '-')", Variant("a-b-c")},
          {"replace('abc', '', '-')", Variant("abc")},
          {"replace('abc', 'b', '')", Variant("ac")},
          {"replace('abc', cNull, '-')", Variant::Null()},
          {"replicate('ab', 3)", Variant("ababab")},
          {"replicate('ab', 0)", Variant("")},
          {"replicate('ab', -1)", Variant::Null()},
          {"replicate(cNull, 2)", Variant::Null()},
          // UPPER, LOWER, LTRIM, RTRIM, TRIM keep inner blanks.
          {"upper(cCode) + lower('Q')", Variant("X1q")},
          {"'[' + ltrim('  a b  ') + ']'", Variant("[a b  ]")},
          {"'[' + rtrim('  a b  ') + ']'", Variant("[  a b]")},
          {"'[' + trim('  a b  ') + ']'", Variant("[a b]")},
          {"rtrim(cNull)", Variant::Null()},
          // ROUND: half away from zero; negative digits round whole
          // numbers, which stay whole.
          {"round(123, -1)", Variant(std::int32_t{120})},
          {"round(125, -1)", Variant(std::int32_t{130})},
          {"round(-125, -1)", Variant(std::int32_t{-130})},
          {"round(150, -2, 1)", Variant(std::int32_t{100})},
          {"round(123, 2)", Variant(std::int32_t{123})},
          {"round(2.5, 0)", Variant(3.0)},
          {"round(-2.5, 0)", Variant(-3.0)},
          {"round(1.2345, 2)", Variant(1.23)},
          {"round(1.239, 2, 1)", Variant(1.23)},
          {"round(nNull, 1)", Variant::Null()},
          {"abs(-nQty)", Variant(std::int32_t{7})},
          {"abs(nNull)", Variant::Null()},
          // YEAR, MONTH, DAY of a date or a date and time.
          {"year('2026-12-19')", Variant(std::int32_t{2026})},
          {"month('2026-03-09 10:11:12')", Variant(std::int32_t{3})},
          {"day('2026-03-09 10:11:12')", Variant(std::int32_t{9})},
          {"year(cNull)", Variant::Null()},
          // DATEPART, DATEADD, DATEDIFF.
          {"datepart(quarter, '2026-08-01')", Variant(std::int32_t{3})},
          {"datepart(dy, '2026-03-01')", Variant(std::int32_t{60})},
          {"datepart(weekday, '2026-12-19')", Variant(std::int32_t{7})},
          {"datepart(hh, '2026-12-19 17:05:09.250')", Variant(std::int32_t{17})},
          {"datepart(ms, '2026-12-19 17:05:09.250')", Variant(std::int32_t{250})},
          {"datepart(yy, cNull)", Variant::Null()},
          {"dateadd(month, 1, '2026-01-31')", Variant("2026-02-28 00:00:00")},
          {"dateadd(yy, 1, '2024-02-29 10:00:00')", Variant("2025-02-28 10:00:00")},
          {"dateadd(day, -1, '2026-03-01')", Variant("2026-02-28 00:00:00")},
          {"dateadd(hour, 25, '2026-12-31 23:30:00')", Variant("2027-01-02 00:30:00")},
          {"dateadd(minute, -90, '2026-01-01 00:00:00')", Variant("2025-12-31 22:30:00")},
          {"dateadd(ms, 5, '2026-01-01 00:00:00')", Variant("2026-01-01 00:00:00.005")},
          {"dateadd(day, nNull, '2026-01-01')", Variant::Null()},
          {"datediff(year, '2025-12-31', '2026-01-01')", Variant(std::int32_t{1})},
          {"datediff(month, '2026-01-31', '2026-02-01')", Variant(std::int32_t{1})},
          {"datediff(day, '2026-03-01', '2026-02-27 23:59:59')", Variant(std::int32_t{-2})},
          {"datediff(hour, '2026-01-01 10:59:59', '2026-01-01 11:00:00')", Variant(std::int32_t{1})},
          {"datediff(second, '2026-01-01', '2026-01-02')", Variant(std::int32_t{86400})},
          {"datediff(day, cNull, '2026-01-01')", Variant::Null()},
          {"len(sysdatetime())", Variant(std::int32_t{23})},
          {"len(newid())", Variant(std::int32_t{36})},
      });
  EXPECT_NE(Value("newid()"), Value("newid()"));
  ExpectRefused({
      {"select left(cName, -1) from T", "Invalid length parameter passed to the left function."},
      {"select right(cName, -1) from T", "Invalid length parameter passed to the right function."},
      {"select substring(cName, 1, -1) from T",
       "Invalid length parameter passed to the substring function."},
      {"select year('19.12.2026') from T", "Conversion failed when converting date and/or time"},
      {"select year('2026-02-30') from T", "Conversion failed when converting date and/or time"},
      {"select dateadd(month, 1, '2026-13-01') from T", "Conversion failed"},
      {"select datepart(fortnight, '2026-01-01') from T",
       "datepart does not recognize the date part fortnight."},
      {"select dateadd(year, 9000, '2026-01-01') from T", "caused an overflow"},
      {"select datediff(ms, '1900-01-01', '2026-01-01') from T",
       "The datediff function resulted in an overflow."},
  });
}

// CAST and CONVERT convert as SQL Server does: a text that is no number
// fails (never 0), whole-number types overflow out of range, text types
// keep their length (30 without one), dates are read and written in the
// styles, money in its styles.
TEST_F(FunctionsTest, CastAndConvertFollowSqlServerRules) {
  ExpectValues({
      {"cast('42' as int)", Variant(std::int32_t{42})},
      {"cast(' -7 ' as int)", Variant(std::int32_t{-7})},
      {"cast('' as int)", Variant(std::int32_t{0})},
      {"cast(7.9 as int)", Variant(std::int32_t{7})},
      {"cast(-7.9 as bigint)", Variant(std::int32_t{-7})},
      {"cast(cNull as int)", Variant::Null()},
      {"cast(255 as tinyint)", Variant(std::int32_t{255})},
      {"cast(5 as bit)", Variant(std::int32_t{1})},
      {"cast('false' as bit)", Variant(std::int32_t{0})},
      {"cast('1.5' as decimal(5,1))", Variant(1.5)},
      {"cast(2.345 as decimal(5,2))", Variant(2.35)},
      {"cast(2.5 as numeric(5,0))", Variant(std::int32_t{3})},
      {"cast('1e3' as float)", Variant(1000.0)},
      {"cast(12.34567 as money)", Variant(12.3457)},
      {"cast(nQty as varchar(5)) + 'x'", Variant("7x")},
      {"cast(123 as varchar(2))", Variant("*")},
      {"cast('abcdef' as varchar(3))", Variant("abc")},
      {"cast(replicate('x', 40) as varchar)", Variant(std::string(30, 'x'))},
      {"'[' + cast('ab' as char(4)) + ']'", Variant("[ab  ]")},
      {"cast(1.5 as nvarchar(10))", Variant("1.5")},
      {"cast('2026-03-09' as datetime)", Variant("2026-03-09 00:00:00.000")},
      {"cast('2026-03-09 10:11:12.5' as date)", Variant("2026-03-09")},
      {"cast('20260309' as smalldatetime)", Variant("2026-03-09 00:00:00")},
      {"cast(0 as datetime)", Variant("1900-01-01 00:00:00.000")},
      {"cast('6f9619ff-8b86-d011-b42d-00c04fc964ff' as uniqueidentifier)",
       Variant("6F9619FF-8B86-D011-B42D-00C04FC964FF")},
      {"cast(bBin as int)", Variant(std::int32_t{258})},
      {"datalength(cast('ab' as varbinary(10)))", Variant(std::int32_t{4})},
      // CONVERT's date styles, of a date and time the server holds.
      {"convert(varchar(30), '2026-03-09 14:05:09.250', 0)", Variant("Mar  9 2026  2:05PM")},
      {"convert(varchar(30), '2026-03-09 14:05:09.250', 100)", Variant("Mar  9 2026  2:05PM")},
      {"convert(varchar, '2026-03-09 14:05:09.250', 101)", Variant("03/09/2026")},
      {"convert(varchar, '2026-03-09 14:05:09.250', 1)", Variant("03/09/26")},
      {"convert(varchar, '2026-03-09', 102)", Variant("2026.03.09")},
      {"convert(varchar, '2026-03-09', 103)", Variant("09/03/2026")},
      {"convert(varchar, '2026-03-09', 104)", Variant("09.03.2026")},
      {"convert(varchar, '2026-03-09', 105)", Variant("09-03-2026")},
      {"convert(varchar, '2026-03-09', 106)", Variant("09 Mar 2026")},
      {"convert(varchar, '2026-03-09', 107)", Variant("Mar 09, 2026")},
      {"convert(varchar, '2026-03-09 14:05:09.250', 108)", Variant("14:05:09")},
      {"convert(varchar(30), '2026-03-09 14:05:09.250', 109)", Variant("Mar  9 2026  2:05:09:250PM")},
      {"convert(varchar, '2026-03-09', 110)", Variant("03-09-2026")},
      {"convert(varchar, '2026-03-09', 111)", Variant("2026/03/09")},
      {"convert(varchar, '2026-03-09', 112)", Variant("20260309")},
      {"convert(varchar, '2026-03-09 14:05:09.250', 113)", Variant("09 Mar 2026 14:05:09:250")},
      {"convert(varchar, '2026-03-09 14:05:09.250', 114)", Variant("14:05:09:250")},
      {"convert(varchar, '2026-03-09 14:05:09.250', 120)", Variant("2026-03-09 14:05:09")},
      {"convert(varchar, '2026-03-09 14:05:09.250', 121)", Variant("2026-03-09 14:05:09.250")},
      {"convert(varchar, '2026-03-09 14:05:09.250', 126)", Variant("2026-03-09T14:05:09.250")},
      {"convert(varchar, '2026-03-09 14:05:09', 126)", Variant("2026-03-09T14:05:09")},
      {"convert(varchar, '2026-03-09 14:05:09', 23)", Variant("2026-03-09")},
      {"convert(char(8), '2026-12-19', 112)", Variant("20261219")},
      {"convert(varchar, cNull, 112)", Variant::Null()},
      {"convert(varchar, 'not a date', 112)", Variant("not a date")},
      // Texts read in a style.
      {"convert(datetime, '03/09/2026', 101)", Variant("2026-03-09 00:00:00.000")},
      {"convert(datetime, '09/03/2026 10:11', 103)", Variant("2026-03-09 10:11:00.000")},
      {"convert(date, '20260309', 112)", Variant("2026-03-09")},
      {"convert(datetime, '2026-03-09T10:11:12.5', 126)", Variant("2026-03-09 10:11:12.500")},
      {"convert(datetime, '12/19/2026')", Variant("2026-12-19 00:00:00.000")},
      // Money styles: 0 two decimals, 1 with commas, 2 four decimals.
      {"convert(varchar, 1234567.891, 0)", Variant("1234567.89")},
      {"convert(varchar, 1234567.891, 1)", Variant("1,234,567.89")},
      {"convert(varchar, -1234.5, 1)", Variant("-1,234.50")},
      {"convert(varchar, 1234567.891, 2)", Variant("1234567.8910")},
      {"convert(varchar, 123, 1)", Variant("123.00")},
      {"convert(int, '12')", Variant(std::int32_t{12})},
      {"convert(varchar(10), bBin, 1)", Variant("0x0102")},
      {"convert(varchar(10), bBin, 2)", Variant("0102")},
      {"datalength(convert(varbinary(4), '0x0A0B', 1))", Variant(std::int32_t{2})},
      {"convert(nvarchar(3), N'年度报表')", Variant(Text(u"年度报"))},
  });
  ExpectRefused({
      {"select cast('abc' as int) from T",
       "Conversion failed when converting the nvarchar value 'abc' to data type int."},
      {"select cast('1.5' as int) from T",
       "Conversion failed when converting the nvarchar value '1.5' to data type int."},
      {"select cast(cName as int) from T", "Conversion failed when converting the nvarchar value 'abc  '"},
      {"select cast(256 as tinyint) from T", "Arithmetic overflow error converting expression to data type tinyint."},
      {"select cast(2147483648 as int) from T", "Arithmetic overflow error converting expression to data type int."},
      {"select cast(123.45 as decimal(4,2)) from T", "Arithmetic overflow error converting numeric to data type numeric."},
      {"select cast('x1' as decimal(5,2)) from T", "Error converting data type nvarchar to decimal."},
      {"select cast('x1' as money) from T", "Cannot convert a char value to money."},
      {"select cast('x1' as float) from T", "Error converting data type nvarchar to float."},
      {"select cast(123 as nvarchar(2)) from T", "Arithmetic overflow error converting expression to data type nvarchar."},
      {"select cast('2026-02-30' as datetime) from T", "Conversion failed when converting date and/or time from character string."},
      {"select convert(datetime, '31/12/2026', 101) from T", "Conversion failed when converting date and/or time"},
      {"select cast('nope' as uniqueidentifier) from T", "Conversion failed when converting from a character string to uniqueidentifier."},
      {"select convert(varchar, '2026-03-09', 99) from T", "99 is not a valid style number"},
      {"select cast(1 as date) from T", "Explicit conversion from data type int to date is not allowed."},
      {"select cast(cName as xml) from T", "unsupported Transact-SQL: cast as xml"},
      {"select convert(geography, cName) from T", "unsupported Transact-SQL: convert to geography"},
      {"select cast(cName as varchar(x)) from T", "unsupported Transact-SQL: cast as varchar(x)"},
  });
}

// A conversion reads its target type once per statement and keeps it for
// the next rows: each CAST or CONVERT of one statement keeps its own type,
// every row is still converted and checked by it, and the statement run
// again, or another with other types, converts by its own.
TEST_F(FunctionsTest, EachConversionOfAStatementKeepsItsOwnTypeForEveryRow) {
  session_->Execute(Text("insert into T (id, nQty) select id + 1, nQty from T"), 30);  // 2 rows
  for (int k = 0; k < 8; ++k)  // 512 rows, ids 1 to 512
    session_->Execute(Text("insert into T (id, nQty) select id + (select max(id) from T), "
                           "nQty from T"),
                      30);
  const auto single = [&](const std::string& query) {
    const ado::ResultSet r = session_->Query(Text(query), 30);
    EXPECT_EQ(r.rows.size(), 1u) << query;
    std::vector<std::string> out;
    for (const Variant& v : r.rows.at(0)) out.push_back(v.ToText().ToUtf8());
    return out;
  };
  const std::string both =
      "select sum(cast(id as bigint)), max(cast(id as varchar(2))), "
      "max(convert(varchar(5), id)), min(convert(char(4), id)) from T";
  for (int run = 0; run < 2; ++run) {
    EXPECT_EQ(single(both), (std::vector<std::string>{"131328", "99", "99", "1   "}));
  }
  EXPECT_EQ(single("select count(cast(id as smallint)), max(len(cast(id as varchar(3)))), "
                   "sum(len(cast(id as varchar(2)))) from T"),
            (std::vector<std::string>{"512", "3", "602"}));  // 9 + 180 + 413 "*"
  // The 256th row overflows a tinyint, after 255 rows that fit.
  ExpectRefused({{"select sum(cast(id as tinyint)) from T",
                  "Arithmetic overflow error converting expression to data type tinyint."}});
}

// The session's values: @@ROWCOUNT is what the previous statement read or
// changed (0 after a failure or a transaction statement), @@TRANCOUNT
// whether a transaction is open, SCOPE_IDENTITY() and @@IDENTITY NULL (no
// table of the server has an identity column); DB_NAME, DB_ID,
// SCHEMA_NAME and SERVERPROPERTY answer for this server.
TEST_F(FunctionsTest, SessionValuesAnswerForTheSession) {
  server_.CreateDatabase(u"ACCT001_2025");
  server_.Native(kDb, "insert into T (id) values (2), (3)");
  auto scalar = [&](const char16_t* sql) { return session_->Query(sql, 30).rows.at(0).at(0); };
  EXPECT_EQ(session_->Execute(u"update T set nQty = 1 where id >= 2", 30), 2);
  EXPECT_EQ(scalar(u"select @@rowcount"), Variant(std::int32_t{2}));
  // The select before read one row.
  EXPECT_EQ(scalar(u"select @@ROWCOUNT"), Variant(std::int32_t{1}));
  session_->Query(u"select id from T", 30);
  EXPECT_EQ(scalar(u"select @@rowcount + 10"), Variant(std::int32_t{13}));
  EXPECT_THROW(session_->Execute(u"update T set nQty = 1 / 0", 30), automation::Error);
  EXPECT_EQ(scalar(u"select @@rowcount"), Variant(std::int32_t{0}));
  session_->Execute(u"delete from T where id >= 2", 30);
  session_->Begin();
  EXPECT_EQ(session_->Query(u"select @@rowcount, @@trancount", 30).rows.at(0),
            (std::vector<Variant>{Variant(std::int32_t{0}), Variant(std::int32_t{1})}));
  session_->Rollback();
  EXPECT_EQ(Value("@@TRANCOUNT"), Variant(std::int32_t{0}));

  ExpectValues({
      {"scope_identity()", Variant::Null()},
      {"@@identity", Variant::Null()},
      {"db_name()", Variant("ACCT001_2026")},
      {"db_name(5)", Variant("ACCT001_2025")},
      {"db_name(6)", Variant("ACCT001_2026")},
      {"db_name(7)", Variant::Null()},
      {"db_id()", Variant(std::int32_t{6})},
      {"db_id('acct001_2025')", Variant(std::int32_t{5})},
      {"db_id('nosuch')", Variant::Null()},
      {"schema_name()", Variant("dbo")},
      {"schema_name(4)", Variant("sys")},
      {"schema_name(99)", Variant::Null()},
      {"serverproperty('ProductVersion')", Variant("11.0.0.0")},
      {"serverproperty('productlevel')", Variant("RTM")},
      {"serverproperty('Edition')", Variant("Express Edition (64-bit)")},
      {"serverproperty('EngineEdition')", Variant(std::int32_t{4})},
      {"serverproperty('ServerName')", Variant("tqsqlserver")},
      {"serverproperty('Collation')", Variant("Chinese_PRC_CI_AS")},
      {"serverproperty('NoSuchProperty')", Variant::Null()},
      {"serverproperty(cNull)", Variant::Null()},
  });
  ExpectRefused({{"select @@spid from T", "unsupported Transact-SQL: variable @@spid"}});
}

// Texts compare as the server's default collation does: without regard to
// case, trailing blanks ignored (SQL Server pads the shorter side), in
// columns and literals alike; LIKE does not pad and reads character
// classes; UPPER and LOWER change every letter; CHAR, NCHAR and ASCII are
// Transact-SQL's.
TEST_F(FunctionsTest, TextsCompareAsTheServerCollationDoes) {
  server_.Native(kDb, "insert into T (id, cName, cCode) values (2, 'abc', 'x1  '), (3, 'ABD', 'Y')");
  struct Case {
    const char* where;
    std::vector<std::int32_t> ids;
  };
  const Case cases[] = {
      {"cName = 'abc'", {1, 2}},
      {"'abc' = cName", {1, 2}},
      {"cName = 'ABC   '", {1, 2}},
      {"cName <> 'abc'", {3}},
      {"cName < 'abd'", {1, 2}},
      {"cName > 'abc '", {3}},
      {"cCode = 'X1'", {1, 2}},
      {"cName = cCode", {}},
      {"rtrim(cName) = 'ABC'", {1, 2}},
      {"upper(cName) = 'abc  '", {1, 2}},
      {"'a' = 'a  '", {1, 2, 3}},
      {"'a' = 'A'", {1, 2, 3}},
      {"'a ' < 'a'", {}},
      {"'b' !< 'a'", {1, 2, 3}},
      {"'b' !> 'a'", {}},
      // A text next to a number literal is that number.
      {"'5' > 9", {}},
      {"'10' > 9", {1, 2, 3}},
      {"9 < ' 10 '", {1, 2, 3}},
      {"'-2.5' = -2.5", {1, 2, 3}},
      {"cName in ('abc', 'abd')", {1, 2, 3}},
      {"cName like 'ab%'", {1, 2, 3}},
      {"cName like 'abc'", {2}},
      {"cName like 'abc '", {}},
      {"cName like 'abc%'", {1, 2}},
      {"cName like 'ab[cd]'", {2, 3}},
      {"cName like 'ab[^c]'", {3}},
      {"cName like 'a[a-c]_'", {2, 3}},
      {"cName like '[[]%'", {}},
      {"cName like 'ab!%' escape '!'", {}},
      {"'50%' like '50!%' escape '!'", {1, 2, 3}},
      {"cName like '%'", {1, 2, 3}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Ids("select id from T where " + std::string(c.where) + " order by id"), c.ids) << c.where;
  }
  // Grouping and distinct take trailing blanks and case as one text.
  EXPECT_EQ(session_->Query(u"select count(distinct cName) from T", 30).rows.at(0).at(0),
            Variant(std::int32_t{2}));
  server_.Native(kDb, "delete from T where id > 1");
  ExpectValues({
      {"upper(N'straße é')", Variant(Text(u"STRAßE É"))},
      {"lower(N'ÀÉÎ ABC')", Variant(Text(u"àéî abc"))},
      {"upper(cNull)", Variant::Null()},
      {"char(65)", Variant("A")},
      {"char(233)", Variant(Text(u"é"))},
      {"char(256)", Variant::Null()},
      {"char(-1)", Variant::Null()},
      {"nchar(24180)", Variant(Text(u"年"))},
      {"ascii('A')", Variant(std::int32_t{65})},
      {"ascii('')", Variant::Null()},
      // NULL, empty and trailing blanks: NULLIF compares as '=' does.
      {"nullif('a', 'A  ')", Variant::Null()},
      {"nullif('', ' ')", Variant::Null()},
      {"nullif(cName, 'abc')", Variant::Null()},
      {"nullif('a', 'b')", Variant("a")},
      {"nullif(cNull, 'x')", Variant::Null()},
      {"nullif('x', cNull)", Variant("x")},
      {"nullif(nQty, '7')", Variant::Null()},
      {"isnull('', 'x')", Variant("")},
      {"coalesce(cNull, '  ')", Variant("  ")},
      {"coalesce(cNull, nNull)", Variant::Null()},
      {"upper('')", Variant("")},
      {"'[' + upper('a  ') + ']'", Variant("[A  ]")},
      {"'[' + ltrim('') + rtrim('   ') + trim('  ') + ']'", Variant("[]")},
      {"trim(cNull)", Variant::Null()},
      {"len(lower(cName))", Variant(std::int32_t{3})},
      {"len(char(0))", Variant(std::int32_t{1})},
  });
  ExpectRefused({
      {"select char(65, 66) from T", "The char function requires 1 argument(s)."},
      {"select nullif(cName, 1) from T", "Conversion failed when converting the nvarchar value 'abc  '"},
      {"select id from T where 'x1' = 1", "Conversion failed when converting the varchar value 'x1' to data type int."},
      {"select 1 << 2 from T", "unsupported Transact-SQL: '<<'"},
      {"select 8 >> 1 from T", "unsupported Transact-SQL: '>>'"},
      {"select cName like 'a' escape 'xy' from T", "The invalid escape character"},
  });
}

// AVG of whole numbers is a whole number, truncated towards zero, as SQL
// Server computes it; of fractional ones a double; NULLs are left out.
TEST_F(FunctionsTest, AverageOfWholeNumbersIsWhole) {
  server_.Native(kDb, "insert into T (id, nQty) values (2, 8), (3, -4), (4, null), (5, 1.5)");
  struct Case {
    const char* query;
    Variant expected;
  };
  const Case cases[] = {
      {"select avg(nQty) from T where id <= 2", Variant(std::int32_t{7})},
      {"select avg(nQty) from T where id in (1, 3)", Variant(std::int32_t{1})},
      {"select avg(nQty) from T where id in (3, 4)", Variant(std::int32_t{-4})},
      {"select avg(nQty) from T where id in (2, 5)", Variant(4.75)},
      {"select avg(nQty) from T where id = 4", Variant::Null()},
      {"select avg(nQty) from T where id > 9", Variant::Null()},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(session_->Query(Text(c.query), 30).rows.at(0).at(0), c.expected) << c.query;
  }
  // Over a window's frame too.
  const ado::ResultSet r = session_->Query(
      u"select avg(nQty) over (order by id rows between 1 preceding and current row) from T "
      u"where id <= 3 order by id",
      30);
  ASSERT_EQ(r.rows.size(), 3u);
  EXPECT_EQ(r.rows[1][0], Variant(std::int32_t{7}));
  EXPECT_EQ(r.rows[2][0], Variant(std::int32_t{2}));
  server_.Native(kDb, "update T set nQty = 9223372036854775807 where id in (1, 2)");
  ExpectRefused({{"select avg(cName) from T", "Operand data type nvarchar is invalid for avg operator."},
                 {"select avg(nQty) from T where id <= 2", "Arithmetic overflow error"}});
}

// TOP (n) and OFFSET ... FETCH page the ordered rows.
TEST_F(FunctionsTest, TopAndOffsetFetchPageTheOrderedRows) {
  server_.Native(kDb, "insert into T (id) values (2), (3), (4), (5)");
  struct Case {
    const char* query;
    std::vector<std::int32_t> ids;
  };
  const Case cases[] = {
      {"select top (2) id from T order by id desc", {5, 4}},
      {"select top 10 id from T order by id", {1, 2, 3, 4, 5}},
      {"select id from T order by id offset 1 rows fetch next 2 rows only", {2, 3}},
      {"select id from T order by id desc offset 3 rows", {2, 1}},
      {"select id from T order by id offset 0 rows fetch first 1 row only", {1}},
      {"select id from T order by id offset 9 rows", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(Ids(c.query), c.ids) << c.query;
}

}  // namespace

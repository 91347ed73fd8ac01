// The embedded server's decimal and date values at the edges of what the
// file may hold, read in-process: a number is read at its column's scale
// from what SQLite keeps, a date at its column's type.

#include <gtest/gtest.h>

#include <string>

#include "ado/provider_interface.h"
#include "automation/error.h"
#include "automation/variant.h"
#include "raised_by.h"
#include "temp_server.h"

namespace {

using automation::Text;
using automation::Variant;
using tqtest::TempServer;

constexpr char16_t kDb[] = u"ACCT001_2026";

// What the file holds (written natively, past the server's own checks),
// read through the provider: the exact text at the column's scale, or the
// overflow error naming the column when 38 digits cannot hold it.
TEST(ExactValuesTest, NumbersInTheFileAreReadAtTheirColumnsScale) {
  struct Case {
    const char* declared;
    const char* stored;  // native SQLite literal
    const char* read;    // the Decimal's text; nullptr: overflow
  };
  const Case cases[] = {
      {"decimal(38,0)", "9223372036854775807", "9223372036854775807"},
      {"decimal(18,4)", "0.1", "0.1"},
      {"decimal(18,2)", "2.675", "2.68"},  // the written digits round, not the double's 2.67499...
      {"decimal(18,2)", "-2.675", "-2.68"},
      {"decimal(9,2)", "12345678901", "12345678901"},  // beyond the precision: as it is
      {"decimal(38,38)", "5", nullptr},
      {"decimal(38,2)", "1e300", nullptr},
      {"numeric", "7.5", "8"},  // no arguments: numeric(18,0)
  };
  TempServer server;
  server.CreateDatabase(kDb);
  auto session = server.Open(kDb);
  for (std::size_t k = 0; k < std::size(cases); ++k) {
    const Case& c = cases[k];
    const std::string table = "n" + std::to_string(k);
    server.Native(kDb, "create table " + table + " (v " + c.declared + "); insert into " + table +
                           " values (" + c.stored + ");");
    const Text select("select v from " + table);
    if (c.read == nullptr) {
      const automation::Error e = tqtest::RaisedBy([&] { session->Query(select, 30); });
      EXPECT_EQ(e.Number(), automation::kErrOverflow) << c.declared << " " << c.stored;
      EXPECT_NE(e.Description().ToUtf8().find("\"v\""), std::string::npos) << e.Description().ToUtf8();
      continue;
    }
    const ado::ResultSet r = session->Query(select, 30);
    ASSERT_EQ(r.rows.size(), 1u);
    EXPECT_EQ(r.rows[0][0].Type(), automation::VarType::kDecimal) << c.declared;
    EXPECT_EQ(r.rows[0][0].ToText().ToUtf8(), c.read) << c.declared << " " << c.stored;
  }
}

// A date or time text that no type of the column can hold (beyond the year
// 9999 once rounded) fails the read naming the column; the text of another
// form stays Text.
TEST(ExactValuesTest, DatesBeyondTheCalendarOnceRoundedRaiseOverflow) {
  TempServer server;
  server.CreateDatabase(kDb, "create table d (v datetime); insert into d values ('9999-12-31 23:59:59.999');"
                             "create table e (v datetime2(7)); insert into e values ('not a date');");
  auto session = server.Open(kDb);
  const automation::Error e = tqtest::RaisedBy([&] { session->Query(u"select v from d", 30); });
  EXPECT_EQ(e.Number(), automation::kErrOverflow);
  EXPECT_NE(e.Description().ToUtf8().find("\"v\""), std::string::npos) << e.Description().ToUtf8();
  const ado::ResultSet r = session->Query(u"select v from e", 30);
  EXPECT_EQ(r.rows.at(0).at(0), Variant(Text("not a date")));
}

}  // namespace

// BINARY_CHECKSUM and CHECKSUM_AGG on the embedded server, against real
// SQLite files: the same values give the same checksum in any row, file and
// session, and a difference in any one value, its kind, its case or its
// place changes it; CHECKSUM_AGG combines a group in no order.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "ado/provider_interface.h"
#include "automation/variant.h"
#include "raised_by.h"
#include "temp_server.h"

namespace {

using automation::Text;
using automation::Variant;
using automation::VarType;
using tqtest::TempServer;

constexpr char16_t kDb[] = u"ACCT001_2026";
constexpr char16_t kOther[] = u"ACCT001_2025";

// Rows with a value of every kind the carried tables hold; the declared
// types give the engine's affinities (money 2 is stored as an integer, 2.5
// as a real).
constexpr char kFixture[] =
    "create table T (id int, cName nvarchar(20), cMemo text, mPrice money, nQty decimal(28,6), "
    "dDate datetime, fRate float, bBin varbinary(4));"
    "insert into T values (1, '苏州精密', 'memo', 2, 2.5, '2025-03-04 05:06:07.005', 1.0, x'01');"
    "insert into T values (2, '苏州精密', 'memo', 2, 2.5, '2025-03-04 05:06:07.005', 1.0, x'01');"
    "insert into T values (3, null, null, null, null, null, null, null);";

class ChecksumFunctionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.CreateDatabase(kDb, kFixture);
    server_.CreateDatabase(kOther, kFixture);
    session_ = server_.Open(kDb);
  }

  Variant Value(const std::string& sql) {
    const ado::ResultSet r = session_->Query(Text(sql), 30);
    EXPECT_EQ(r.rows.size(), 1u) << sql;
    return r.rows.at(0).at(0);
  }

  TempServer server_;
  std::unique_ptr<ado::ProviderSession> session_;
};

TEST_F(ChecksumFunctionsTest, BinaryChecksumTellsEveryValueApart) {
  struct Case {
    const char* a;
    const char* b;
    bool equal;
  };
  // Each pair is two expressions over row 1 of T.
  const Case cases[] = {
      {"binary_checksum(cName, mPrice)", "binary_checksum(cName, mPrice)", true},
      {"binary_checksum(mPrice)", "binary_checksum(2.0)", true},  // one number, two forms
      {"binary_checksum(cName)", "binary_checksum(N'苏州精密')", true},
      {"binary_checksum(cName)", "binary_checksum(N'苏州精')", false},
      {"binary_checksum(cMemo)", "binary_checksum('Memo')", false},  // case
      {"binary_checksum(cMemo)", "binary_checksum('memo ')", false},
      {"binary_checksum(mPrice)", "binary_checksum(2.0001)", false},
      {"binary_checksum(nQty)", "binary_checksum(2.500001)", false},
      {"binary_checksum(dDate)", "binary_checksum('2025-03-04 05:06:07.006')", false},
      {"binary_checksum(id)", "binary_checksum('1')", false},  // kind
      {"binary_checksum(bBin)", "binary_checksum(1)", false},
      {"binary_checksum(id, mPrice)", "binary_checksum(mPrice, id)", false},  // place
      {"binary_checksum(id, null)", "binary_checksum(id, 0)", false},
      {"binary_checksum(id, null)", "binary_checksum(id, '')", false},
      {"binary_checksum(id, null)", "binary_checksum(id)", false},
      {"binary_checksum('ab', 'c')", "binary_checksum('a', 'bc')", false},
  };
  for (const Case& c : cases) {
    const Variant a = Value(std::string("select ") + c.a + " from T where id = 1");
    const Variant b = Value(std::string("select ") + c.b + " from T where id = 1");
    EXPECT_EQ(a.Type(), VarType::kLong) << c.a;
    EXPECT_EQ(a == b, c.equal) << c.a << " against " << c.b;
  }
  // Equal rows give equal checksums, in another database of the server too
  // (read by name from this session), and a row of NULLs gives a value.
  const char* all = "binary_checksum(cName, cMemo, mPrice, nQty, dDate, fRate, bBin)";
  EXPECT_EQ(Value(std::string("select count(distinct ") + all + ") from T where id < 3"),
            Variant(std::int32_t{1}));
  EXPECT_EQ(Value(std::string("select ") + all + " from T where id = 1"),
            Value(std::string("select ") + all + " from ACCT001_2025..T where id = 2"));
  EXPECT_FALSE(Value(std::string("select ") + all + " from T where id = 3").IsNull());
  // Without a column, or with *, which would take columns SQL Server leaves
  // out: refused.
  for (const char16_t* sql : {u"select binary_checksum() from T", u"select binary_checksum(*) from T"}) {
    const std::string e =
        tqtest::RaisedBy([&] { session_->Query(sql, 30); }).Description().ToUtf8();
    EXPECT_NE(e.find("requires 1 or more arguments"), std::string::npos) << e;
  }
}

TEST_F(ChecksumFunctionsTest, ChecksumAggCombinesAGroupInNoOrder) {
  struct Case {
    const char* sql;
    Variant expected;
  };
  const Case cases[] = {
      {"select checksum_agg(id) from T", Variant(std::int32_t{1 ^ 2 ^ 3})},
      {"select checksum_agg(v) from (select 5 v union all select -1 v union all select null v) d",
       Variant(std::int32_t{5 ^ -1})},
      {"select checksum_agg(id) from T where id > 9", Variant::Null()},
      // A value twice cancels out, as SQL Server's does.
      {"select checksum_agg(v) from (select 7 v union all select 7 v) d", Variant(std::int32_t{0})},
  };
  for (const Case& c : cases) EXPECT_EQ(Value(c.sql), c.expected) << c.sql;
  EXPECT_EQ(Value("select checksum_agg(binary_checksum(id, cName)) from T"),
            Value("select checksum_agg(h) from (select binary_checksum(id, cName) h from T "
                  "order by id desc) d"));
  const std::string e =
      tqtest::RaisedBy([&] { session_->Query(u"select checksum_agg(4294967296) from T", 30); })
          .Description()
          .ToUtf8();
  EXPECT_NE(e.find("Arithmetic overflow"), std::string::npos) << e;
}

}  // namespace

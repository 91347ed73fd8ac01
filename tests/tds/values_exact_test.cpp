// Every value of the date, money and decimal types reaches the client
// exactly and in its declared type: written through the real tqsqlserver,
// checked in the SQLite file, read back by an independent client (unixODBC
// with the FreeTDS driver, which decodes the wire itself), by the project's
// ODBC provider through FreeTDS and by the in-process provider. A number the
// file cannot hold exactly is refused, never stored rounded.

#include <sql.h>
#include <sqlext.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ado/provider_interface.h"
#include "automation/error.h"
#include "automation/variant.h"
#include "front_end.h"
#include "odbc/odbc_provider.h"
#include "raised_by.h"
#include "temp_server.h"

namespace {

using automation::Text;
using automation::Variant;
using tqtest::FrontEnd;
using tqtest::kFrontEndPassword;
using tqtest::Rows;
using tqtest::TempServer;

constexpr char16_t kDb[] = u"ACCT001_2026";

// What an independent client sees of one statement: the type names,
// precisions and scales of the columns as the FreeTDS driver describes them
// (it names a 4-byte money or datetime "money" and "datetime": the precision
// tells them), each value as
// the driver's own text (exact for every type here), or the driver's first
// error with its native number.
struct ClientResult {
  std::vector<std::string> types;
  std::vector<int> precisions;
  std::vector<int> scales;
  Rows rows;
  int native_error = 0;
  std::string error;
};

ClientResult ThroughFreeTds(std::uint16_t port, const std::string& sql) {
  ClientResult out;
  SQLHENV env = SQL_NULL_HANDLE;
  SQLHDBC dbc = SQL_NULL_HANDLE;
  SQLHSTMT stmt = SQL_NULL_HANDLE;
  SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
  SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
  SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
  std::string cs = "Driver=/usr/lib/x86_64-linux-gnu/odbc/libtdsodbc.so;Server=127.0.0.1;Port=" +
                   std::to_string(port) + ";TDS_Version=7.4;UID=sa;PWD=" + kFrontEndPassword +
                   ";Database=ACCT001_2026;ClientCharset=UTF-8";
  const auto diag = [&](SQLSMALLINT type, SQLHANDLE h) {
    SQLCHAR state[6], text[1024];
    SQLINTEGER native = 0;
    SQLSMALLINT len = 0;
    if (SQLGetDiagRecA(type, h, 1, state, &native, text, sizeof text, &len) == SQL_SUCCESS) {
      out.native_error = native;
      out.error = reinterpret_cast<char*>(text);
    }
  };
  if (!SQL_SUCCEEDED(SQLDriverConnectA(dbc, nullptr, reinterpret_cast<SQLCHAR*>(cs.data()), SQL_NTS,
                                       nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT))) {
    diag(SQL_HANDLE_DBC, dbc);
    if (out.error.empty()) out.error = "no connection";
  } else {
    SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt);
    std::string text = sql;
    if (!SQL_SUCCEEDED(SQLExecDirectA(stmt, reinterpret_cast<SQLCHAR*>(text.data()), SQL_NTS))) {
      diag(SQL_HANDLE_STMT, stmt);
    } else {
      SQLSMALLINT cols = 0;
      SQLNumResultCols(stmt, &cols);
      for (SQLUSMALLINT c = 1; c <= cols; ++c) {
        SQLCHAR name[128] = {};
        SQLSMALLINT len = 0;
        SQLColAttributeA(stmt, c, SQL_DESC_TYPE_NAME, name, sizeof name, &len, nullptr);
        SQLLEN precision = 0, scale = 0;
        SQLColAttributeA(stmt, c, SQL_DESC_PRECISION, nullptr, 0, nullptr, &precision);
        SQLColAttributeA(stmt, c, SQL_DESC_SCALE, nullptr, 0, nullptr, &scale);
        out.types.emplace_back(reinterpret_cast<char*>(name));
        out.precisions.push_back(static_cast<int>(precision));
        out.scales.push_back(static_cast<int>(scale));
      }
      SQLRETURN fetched = SQL_NO_DATA;
      while (cols > 0 && SQL_SUCCEEDED(fetched = SQLFetch(stmt))) {
        std::vector<std::string> row;
        for (SQLUSMALLINT c = 1; c <= cols; ++c) {
          char buffer[256] = {};
          SQLLEN ind = 0;
          if (!SQL_SUCCEEDED(SQLGetData(stmt, c, SQL_C_CHAR, buffer, sizeof buffer, &ind))) {
            diag(SQL_HANDLE_STMT, stmt);
          }
          row.emplace_back(ind == SQL_NULL_DATA ? "NULL" : buffer);
        }
        out.rows.push_back(row);
      }
      if (fetched == SQL_ERROR) diag(SQL_HANDLE_STMT, stmt);  // an error in the middle of the rows
    }
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    SQLDisconnect(dbc);
  }
  SQLFreeHandle(SQL_HANDLE_DBC, dbc);
  SQLFreeHandle(SQL_HANDLE_ENV, env);
  return out;
}

Variant Money(std::int64_t ten_thousandths) { return Variant(automation::Currency{ten_thousandths}); }

Variant Exact(const char* text) {
  automation::Decimal d;
  EXPECT_TRUE(automation::DecimalFromText(text, &d)) << text;
  return Variant(d);
}

// The Date of a civil time with `fraction` in 100 ns.
Variant When(int y, int mo, int d, int h, int mi, int s, std::int64_t fraction = 0) {
  automation::Date day, out;
  EXPECT_TRUE(automation::DateFromCivil(y, mo, d, h, mi, s, &day));
  EXPECT_TRUE(automation::DateFromTicks(automation::DateTicks(day) + fraction, &out));
  return Variant(out);
}

class ValuesExactTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.CreateDatabase(kDb);
    front_ = std::make_unique<FrontEnd>(server_.Dir());
  }

  std::unique_ptr<ado::ProviderSession> OdbcProviderSession() const {
    odbc::RegisterProvider();
    ado::ConnectionString props = ado::ConnectionString::Parse(Text(
        "Provider=SQLOLEDB;Data Source=127.0.0.1," + std::to_string(front_->port()) +
        ";Initial Catalog=ACCT001_2026;User ID=sa"));
    props.Set(u"Password", Text(kFrontEndPassword));
    return ado::FindProvider(u"SQLOLEDB")->Open(props);
  }

  TempServer server_;
  std::unique_ptr<FrontEnd> front_;
};

TEST_F(ValuesExactTest, ExtremeAndOrdinaryValuesReachEveryClientExactlyInTheirDeclaredType) {
  struct Case {
    const char* declared;
    const char* literal;  // as a client writes it
    const char* stored;   // typeof and value in the SQLite file
    const char* type;     // as the FreeTDS driver names the column
    int precision;        // and its precision and scale
    int scale;
    const char* shown;    // the driver's text of the value (years before 1000 without zeros)
    Variant value;        // what both providers give
  };
  const Case cases[] = {
      {"money", "922337203685.4775", "real|922337203685.478", "money", 19, 4, "922337203685.4775",
       Money(9223372036854775)},
      {"money", "-922337203685.4775", "real|-922337203685.478", "money", 19, 4, "-922337203685.4775",
       Money(-9223372036854775)},
      {"money", "922337203685477", "integer|922337203685477", "money", 19, 4, "922337203685477.0000",
       Money(9223372036854770000)},
      {"money", "0.0001", "real|0.0001", "money", 19, 4, "0.0001", Money(1)},
      {"smallmoney", "214748.3647", "real|214748.3647", "money", 10, 4, "214748.3647",
       Money(2147483647)},
      {"smallmoney", "-214748.3648", "real|-214748.3648", "money", 10, 4, "-214748.3648",
       Money(-2147483648)},
      {"decimal(38,0)", "123456789012345678", "integer|123456789012345678", "decimal", 38, 0,
       "123456789012345678", Exact("123456789012345678")},
      {"decimal(38,0)", "9223372036854775807", "integer|9223372036854775807", "decimal", 38, 0,
       "9223372036854775807", Exact("9223372036854775807")},
      {"decimal(38,0)", "-9223372036854775807", "integer|-9223372036854775807", "decimal", 38, 0,
       "-9223372036854775807", Exact("-9223372036854775807")},
      {"decimal(38,38)", "0.00000000000000000000000000000000000001", "real|1.0e-38", "decimal", 38, 38,
       "0.00000000000000000000000000000000000001", Exact("1e-38")},
      {"decimal(38,38)", "0.1234567890123456", "real|0.123456789012346", "decimal", 38, 38,
       "0.12345678901234560000000000000000000000", Exact("0.1234567890123456")},
      {"decimal(18,4)", "99999999999.9999", "real|99999999999.9999", "decimal", 18, 4,
       "99999999999.9999", Exact("99999999999.9999")},
      {"decimal(18,4)", "-0.0001", "real|-0.0001", "decimal", 18, 4, "-0.0001", Exact("-0.0001")},
      {"numeric(10,2)", "12345678.91", "real|12345678.91", "numeric", 10, 2, "12345678.91",
       Exact("12345678.91")},
      {"bigint", "-9223372036854775808", "integer|-9223372036854775808", "bigint", 19, 0,
       "-9223372036854775808", Variant(std::int64_t{INT64_MIN})},
      {"date", "'0001-01-01'", "text|0001-01-01", "date", 0, 0, "1-01-01", When(1, 1, 1, 0, 0, 0)},
      {"date", "'0099-12-31'", "text|0099-12-31", "date", 0, 0, "99-12-31", When(99, 12, 31, 0, 0, 0)},
      {"date", "'9999-12-31'", "text|9999-12-31", "date", 0, 0, "9999-12-31", When(9999, 12, 31, 0, 0, 0)},
      {"datetime2", "'9999-12-31 23:59:59.9999999'", "text|9999-12-31 23:59:59.9999999", "datetime2", 7, 7,
       "9999-12-31 23:59:59.9999999", When(9999, 12, 31, 23, 59, 59, 9999999)},
      {"datetime2(7)", "'0001-01-01 00:00:00.0000001'", "text|0001-01-01 00:00:00.0000001",
       "datetime2", 7, 7, "1-01-01 00:00:00.0000001", When(1, 1, 1, 0, 0, 0, 1)},
      {"datetime2(3)", "'0099-12-31 12:34:56.789'", "text|0099-12-31 12:34:56.789", "datetime2", 3, 3,
       "99-12-31 12:34:56.789", When(99, 12, 31, 12, 34, 56, 7890000)},
      {"datetime2(0)", "'2026-06-30 08:00:00.4'", "text|2026-06-30 08:00:00.4", "datetime2", 0, 0,
       "2026-06-30 08:00:00", When(2026, 6, 30, 8, 0, 0)},
      {"time", "'23:59:59.9999999'", "text|23:59:59.9999999", "time", 7, 7, "23:59:59.9999999",
       When(1899, 12, 30, 23, 59, 59, 9999999)},
      {"time(3)", "'00:00:00.0005'", "text|00:00:00.0005", "time", 3, 3, "00:00:00.001",
       When(1899, 12, 30, 0, 0, 0, 10000)},
      {"time(0)", "'23:59:59.5'", "text|23:59:59.5", "time", 0, 0, "00:00:00",
       When(1899, 12, 30, 0, 0, 0)},
      // datetime keeps three-hundredths of a second, shown to the millisecond.
      {"datetime", "'2026-12-31 23:59:59.997'", "text|2026-12-31 23:59:59.997", "datetime", 3, 3,
       "2026-12-31 23:59:59.997", When(2026, 12, 31, 23, 59, 59, 9970000)},
      {"datetime", "'2026-01-01 00:00:00.005'", "text|2026-01-01 00:00:00.005", "datetime", 3, 3,
       "2026-01-01 00:00:00.007", When(2026, 1, 1, 0, 0, 0, 70000)},
      {"datetime", "'2026-01-01 00:00:00.001'", "text|2026-01-01 00:00:00.001", "datetime", 3, 3,
       "2026-01-01 00:00:00.000", When(2026, 1, 1, 0, 0, 0)},
      {"datetime", "'2026-01-01 23:59:59.999'", "text|2026-01-01 23:59:59.999", "datetime", 3, 3,
       "2026-01-02 00:00:00.000", When(2026, 1, 2, 0, 0, 0)},
      {"datetime", "'1753-01-01'", "text|1753-01-01", "datetime", 3, 3, "1753-01-01 00:00:00.000",
       When(1753, 1, 1, 0, 0, 0)},
      {"smalldatetime", "'2026-01-02 03:04:29'", "text|2026-01-02 03:04:29", "datetime", 0, 0,
       "2026-01-02 03:04:00", When(2026, 1, 2, 3, 4, 0)},
      {"smalldatetime", "'2026-01-02 03:04:30'", "text|2026-01-02 03:04:30", "datetime", 0, 0,
       "2026-01-02 03:05:00", When(2026, 1, 2, 3, 5, 0)},
  };
  auto odbc_provider = OdbcProviderSession();
  auto in_process = server_.Open(kDb);
  for (std::size_t k = 0; k < std::size(cases); ++k) {
    const Case& c = cases[k];
    const std::string table = "v" + std::to_string(k);
    const std::string label = std::string(c.declared) + " " + c.literal;
    server_.Native(kDb, "create table " + table + " (v " + c.declared + ");");
    const ClientResult written =
        ThroughFreeTds(front_->port(), "insert into " + table + " values (" + c.literal + ")");
    ASSERT_EQ(written.error, "") << label;
    const Rows stored = server_.NativeQuery(kDb, "select typeof(v) || '|' || v from " + table);
    EXPECT_EQ(stored, (Rows{{c.stored}})) << label;

    const ClientResult read = ThroughFreeTds(front_->port(), "select v from " + table);
    ASSERT_EQ(read.error, "") << label;
    EXPECT_EQ(read.types, std::vector<std::string>{c.type}) << label;
    EXPECT_EQ(read.precisions, std::vector<int>{c.precision}) << label;
    EXPECT_EQ(read.scales, std::vector<int>{c.scale}) << label;
    EXPECT_EQ(read.rows, (Rows{{c.shown}})) << label;

    const Text select("select v from " + table);
    for (ado::ProviderSession* session : {in_process.get(), odbc_provider.get()}) {
      const char* which = session == in_process.get() ? "in-process" : "ODBC provider";
      ado::ResultSet r;
      ASSERT_NO_THROW(r = session->Query(select, 30)) << label << " " << which;
      ASSERT_EQ(r.rows.size(), 1u) << label << " " << which;
      EXPECT_EQ(r.rows[0][0], c.value)
          << label << " " << which << ": " << r.rows[0][0].ToText().ToUtf8();
    }
  }
}

// A number the file would hold rounded (more digits than a double gives
// back, or a whole number beyond 64 bits) is refused with the statement,
// by every route; nothing is written.
TEST_F(ValuesExactTest, ANumberTheFileCannotHoldExactlyIsRefused) {
  struct Case {
    const char* declared;
    const char* literal;
  };
  const Case cases[] = {
      {"money", "922337203685477.5807"},
      {"money", "-922337203685477.5808"},
      {"decimal(38,0)", "12345678901234567890123456789012345678"},
      {"decimal(38,0)", "9223372036854775809"},
      {"decimal(38,38)", "0.99999999999999999999999999999999999999"},
      {"decimal(18,4)", "12345678901234.5678"},
      {"decimal(38,0)", "123456789012345678901234567890123456789012"},
  };
  auto in_process = server_.Open(kDb);
  for (std::size_t k = 0; k < std::size(cases); ++k) {
    const Case& c = cases[k];
    const std::string table = "r" + std::to_string(k);
    const std::string label = std::string(c.declared) + " " + c.literal;
    server_.Native(kDb, "create table " + table + " (v " + c.declared + ");");
    const std::string insert = "insert into " + table + " values (" + c.literal + ")";
    const ClientResult written = ThroughFreeTds(front_->port(), insert);
    EXPECT_EQ(written.native_error, 8115) << label << ": " << written.error;
    EXPECT_NE(written.error.find("cannot be stored exactly"), std::string::npos) << written.error;
    const automation::Error e = tqtest::RaisedBy([&] { in_process->Execute(Text(insert), 30); });
    EXPECT_NE(e.Description().ToUtf8().find(std::string("the number ") + (c.literal[0] == '-' ? c.literal + 1 : c.literal)),
              std::string::npos)
        << e.Description().ToUtf8();
    // Also where the number only compares: the engine could not tell it
    // from its neighbours.
    const ClientResult compared =
        ThroughFreeTds(front_->port(), "select count(*) from " + table + " where v = " + c.literal);
    EXPECT_EQ(compared.native_error, 8115) << label;
    EXPECT_EQ(server_.NativeQuery(kDb, "select count(*) from " + table), (Rows{{"0"}})) << label;
  }
}

}  // namespace

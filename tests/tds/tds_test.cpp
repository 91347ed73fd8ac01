// The TDS front end end to end: the real tqsqlserver program on an
// ephemeral loopback port, reached by clients that are not ours (FreeTDS's
// tsql, unixODBC with the FreeTDS driver) and by raw sockets.

#include <sql.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <sqlext.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ado/ado.h"
#include "ado/interrupt.h"
#include "ado/provider_interface.h"
#include "automation/error.h"
#include "front_end.h"
#include "raised_by.h"
#include "odbc/odbc_provider.h"
#include "temp_server.h"

namespace tqtest {
namespace {

// A table of every column type the carried tables use, with one row of
// values and one row of NULLs.
constexpr char kAllTypes[] = R"(
create table all_types(
  c_int int, c_smallint smallint, c_tinyint tinyint, c_bigint bigint, c_bit bit,
  c_float float, c_real real, c_money money, c_smallmoney smallmoney, c_decimal decimal(18,4),
  c_numeric numeric(10,2), c_datetime datetime, c_smalldatetime smalldatetime,
  c_char char(6), c_varchar varchar(20), c_nchar nchar(4), c_nvarchar nvarchar(20),
  c_text text, c_ntext ntext, c_binary binary(4), c_varbinary varbinary(8), c_image image,
  c_ts timestamp DEFAULT (randomblob(8)));
insert into all_types values (-2147483648, -32768, 255, 9007199254740993, 1, 1.5, 2.25,
  123456789012.3456, -214748.3648, 12345678.9012, -12345678.91,
  '2026-12-31 23:59:59.997', '2026-01-02 03:04:00', 'ab', '汉字varchar', '中文', '中文名称',
  'long 文本', 'long 中文', X'DEADBEEF', X'0102', X'CAFE', X'0000000000000001');
insert into all_types(c_int) values (NULL);
create table names(id int, name nvarchar(40), code varchar(20));
create table big(n int);
with recursive k(i) as (select 1 union all select i + 1 from k where i < 1000)
  insert into big select i from k;
)";

class FrontEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.CreateDatabase(u"ACCT001_2026", kAllTypes);
    server_.CreateDatabase(u"SYS", "create table s(a int);");
    front_ = std::make_unique<FrontEnd>(server_.Dir());
  }

  // A session of the ODBC provider of the ADO objects on ACCT001_2026
  // through the front end.
  std::unique_ptr<ado::ProviderSession> OdbcProviderSession() const {
    odbc::RegisterProvider();
    ado::ConnectionString props = ado::ConnectionString::Parse(automation::Text(
        "Provider=SQLOLEDB;Data Source=127.0.0.1," + std::to_string(front_->port()) +
        ";Initial Catalog=ACCT001_2026;User ID=sa"));
    props.Set(u"Password", automation::Text(kFrontEndPassword));
    return ado::FindProvider(u"SQLOLEDB")->Open(props);
  }

  std::string Tsql(const std::string& input, const std::string& password = kFrontEndPassword,
                   int* exit_code = nullptr) {
    return tqtest::Tsql(front_->port(), input, password, "ACCT001_2026", exit_code);
  }

  TempServer server_;
  std::unique_ptr<FrontEnd> front_;
};

TEST_F(FrontEndTest, PrintsWhereItListensAndStopsCleanlyOnSigterm) {
  EXPECT_EQ(front_->first_line(), "listening on 127.0.0.1:" + std::to_string(front_->port()));
  const int status = front_->Stop();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST_F(FrontEndTest, TsqlRunsABatchOfSeveralStatements) {
  const std::string out = Tsql(
      "insert into names values (1, N'甲', 'a')\n"
      "insert into names values (2, N'乙', 'b')\n"
      "update names set code = 'z' where id = 2\n"
      "select id, name, code from names order by id\n"
      "select @@trancount, db_name()\n"
      "go\nexit\n");
  EXPECT_NE(out.find("1|甲|a"), std::string::npos) << out;
  EXPECT_NE(out.find("2|乙|z"), std::string::npos) << out;
  EXPECT_NE(out.find("0|ACCT001_2026"), std::string::npos) << out;
  EXPECT_EQ(server_.NativeQuery(u"ACCT001_2026", "select count(*) from names"), (Rows{{"2"}}));
}

TEST_F(FrontEndTest, TsqlReadsEveryCarriedColumnType) {
  const std::string out = Tsql("select * from all_types\ngo\nexit\n");
  // One row of values, as tsql prints them, and the row of NULLs.
  const std::vector<std::string> expected = {
      "-2147483648|-32768|255|9007199254740993|1|1.5|2.25|123456789012.3456|-214748.3648|"
      "12345678.9012|-12345678.91|Dec 31 2026 11:59PM|Jan  2 2026 03:04AM|ab|汉字varchar|中文|"
      "中文名称|long 文本|long 中文|deadbeef|0102|cafe|0000000000000001",
      // The row version is filled even in the row of NULLs.
      "NULL|NULL|NULL|NULL|NULL|NULL|NULL|NULL|NULL|NULL|NULL|NULL|NULL|NULL|NULL|NULL|NULL|NULL|NULL|"
      "NULL|NULL|NULL|",
      "(2 rows affected)"};
  for (const std::string& e : expected) EXPECT_NE(out.find(e), std::string::npos) << e << "\n" << out;
}

TEST_F(FrontEndTest, TsqlWithAWrongPasswordIsRefused) {
  int rc = 0;
  const std::string out = Tsql("select 1\ngo\nexit\n", "not-the-password", &rc);
  EXPECT_NE(rc, 0);
  EXPECT_NE(out.find("Msg 18456"), std::string::npos) << out;
  EXPECT_NE(out.find("Login failed for user 'sa'."), std::string::npos) << out;
  EXPECT_EQ(out.find("(1 row affected)"), std::string::npos) << out;
}

// ---- ODBC ----------------------------------------------------------------------

std::u16string U16(const std::string& utf8) { return automation::Text::FromUtf8(utf8).Units(); }

class Odbc {
 public:
  Odbc(std::uint16_t port, const std::string& database) {
    SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env_);
    SQLSetEnvAttr(env_, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    SQLAllocHandle(SQL_HANDLE_DBC, env_, &dbc_);
    const std::u16string cs = U16("Driver=/usr/lib/x86_64-linux-gnu/odbc/libtdsodbc.so;Server=127.0.0.1;Port=" +
                                  std::to_string(port) + ";TDS_Version=7.4;UID=sa;PWD=" + kFrontEndPassword +
                                  ";Database=" + database + ";ClientCharset=UTF-8");
    std::vector<SQLWCHAR> in(cs.begin(), cs.end());
    in.push_back(0);
    SQLWCHAR out[1024];
    SQLSMALLINT out_len = 0;
    connected_ = SQL_SUCCEEDED(SQLDriverConnectW(dbc_, nullptr, in.data(), SQL_NTS, out, 1024, &out_len,
                                                 SQL_DRIVER_NOPROMPT));
    if (!connected_) error_ = Diag(SQL_HANDLE_DBC, dbc_);
  }
  ~Odbc() {
    if (connected_) SQLDisconnect(dbc_);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc_);
    SQLFreeHandle(SQL_HANDLE_ENV, env_);
  }

  bool connected() const { return connected_; }
  const std::string& error() const { return error_; }
  SQLHDBC dbc() const { return dbc_; }

  static std::string Diag(SQLSMALLINT type, SQLHANDLE h) {
    SQLCHAR state[6], text[1024];
    SQLINTEGER native = 0;
    SQLSMALLINT len = 0;
    std::string all;
    for (SQLSMALLINT k = 1; SQLGetDiagRecA(type, h, k, state, &native, text, sizeof text, &len) == SQL_SUCCESS; ++k) {
      all += std::string(reinterpret_cast<char*>(state)) + " " + std::to_string(native) + " " +
             reinterpret_cast<char*>(text) + "\n";
    }
    return all;
  }

  // Runs `sql`; rows of the result as UTF-16 texts ("NULL" for NULL).
  // Returns the ODBC result of SQLExecDirectW; `diag` gets the messages.
  // With `running`, the statement handle is published there before it runs
  // (for SQLCancel from another thread) and left for the caller to free.
  SQLRETURN Exec(const std::u16string& sql, std::vector<std::vector<std::u16string>>* rows = nullptr,
                 std::string* diag = nullptr, std::atomic<SQLHSTMT>* running = nullptr) {
    SQLHSTMT stmt;
    SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &stmt);
    if (running) *running = stmt;
    std::vector<SQLWCHAR> text(sql.begin(), sql.end());
    text.push_back(0);
    const SQLRETURN rc = SQLExecDirectW(stmt, text.data(), SQL_NTS);
    if (!SQL_SUCCEEDED(rc) && diag) *diag = Diag(SQL_HANDLE_STMT, stmt);
    if (SQL_SUCCEEDED(rc) && rows) {
      SQLSMALLINT cols = 0;
      SQLNumResultCols(stmt, &cols);
      while (SQL_SUCCEEDED(SQLFetch(stmt))) {
        std::vector<std::u16string> row;
        for (SQLSMALLINT c = 1; c <= cols; ++c) {
          SQLWCHAR buffer[512];
          SQLLEN ind = 0;
          SQLGetData(stmt, c, SQL_C_WCHAR, buffer, sizeof buffer, &ind);
          row.push_back(ind == SQL_NULL_DATA ? u"NULL" : std::u16string(buffer, buffer + ind / 2));
        }
        rows->push_back(row);
      }
    }
    if (!running) SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    return rc;
  }

  // Runs `sql` on another thread and cancels it (SQLCancel) until it has
  // ended; returns its result. A cancel before the statement is sent does
  // nothing, hence the repetition.
  SQLRETURN ExecCancelled(const std::u16string& sql, std::string* diag) {
    std::atomic<SQLHSTMT> stmt{SQL_NULL_HANDLE};
    std::atomic<bool> done{false};
    SQLRETURN rc = SQL_SUCCESS;
    std::thread runner([&] {
      rc = Exec(sql, nullptr, diag, &stmt);
      done = true;
    });
    while (!done) {
      if (stmt != SQL_NULL_HANDLE) SQLCancel(stmt);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    runner.join();
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    return rc;
  }

  std::u16string Scalar(const std::u16string& sql) {
    std::vector<std::vector<std::u16string>> rows;
    std::string diag;
    if (!SQL_SUCCEEDED(Exec(sql, &rows, &diag)) || rows.empty() || rows[0].empty()) return u"<" + U16(diag) + u">";
    return rows[0][0];
  }

 private:
  SQLHENV env_ = SQL_NULL_HANDLE;
  SQLHDBC dbc_ = SQL_NULL_HANDLE;
  bool connected_ = false;
  std::string error_;
};

TEST_F(FrontEndTest, OdbcCommitsAndRollsBackWithAutocommitOff) {
  Odbc c(front_->port(), "ACCT001_2026");
  ASSERT_TRUE(c.connected()) << c.error();
  ASSERT_TRUE(SQL_SUCCEEDED(SQLSetConnectAttrW(c.dbc(), SQL_ATTR_AUTOCOMMIT,
                                               reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0)));
  EXPECT_EQ(c.Scalar(u"select @@trancount"), u"1");
  // Committable before its first statement (which begins it in the engine)
  // and after it; none once autocommit is back (below).
  EXPECT_EQ(c.Scalar(u"select xact_state()"), u"1");
  ASSERT_TRUE(SQL_SUCCEEDED(c.Exec(u"insert into names values (1, N'kept', 'k')")));
  EXPECT_EQ(c.Scalar(u"SELECT XACT_STATE()"), u"1");
  ASSERT_TRUE(SQL_SUCCEEDED(SQLEndTran(SQL_HANDLE_DBC, c.dbc(), SQL_COMMIT)));
  ASSERT_TRUE(SQL_SUCCEEDED(c.Exec(u"insert into names values (2, N'undone', 'u')")));
  ASSERT_TRUE(SQL_SUCCEEDED(SQLEndTran(SQL_HANDLE_DBC, c.dbc(), SQL_ROLLBACK)));
  EXPECT_EQ(server_.NativeQuery(u"ACCT001_2026", "select id, name from names order by id"), (Rows{{"1", "kept"}}));
  // A new transaction began after each end.
  EXPECT_EQ(c.Scalar(u"select @@trancount"), u"1");
  ASSERT_TRUE(SQL_SUCCEEDED(SQLSetConnectAttrW(c.dbc(), SQL_ATTR_AUTOCOMMIT,
                                               reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), 0)));
  EXPECT_EQ(c.Scalar(u"select @@trancount"), u"0");
  EXPECT_EQ(c.Scalar(u"select xact_state()"), u"0");
}

TEST_F(FrontEndTest, OdbcCarriesChineseTextsExactly) {
  Odbc c(front_->port(), "ACCT001_2026");
  ASSERT_TRUE(c.connected()) << c.error();
  const std::u16string name = U16("委外加工结转：年度「2026」");
  const std::u16string code = U16("汉字编码");
  ASSERT_TRUE(SQL_SUCCEEDED(c.Exec(u"insert into names values (7, N'" + name + u"', '" + code + u"')")));
  std::vector<std::vector<std::u16string>> rows;
  ASSERT_TRUE(SQL_SUCCEEDED(c.Exec(u"select name, code from names where id = 7", &rows)));
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][0], name);
  EXPECT_EQ(rows[0][1], code);
  EXPECT_EQ(server_.NativeQuery(u"ACCT001_2026", "select name, code from names"),
            (Rows{{"委外加工结转：年度「2026」", "汉字编码"}}));
}

TEST_F(FrontEndTest, OdbcCancelStopsALongStatementAndTheConnectionGoesOn) {
  Odbc c(front_->port(), "ACCT001_2026");
  ASSERT_TRUE(c.connected()) << c.error();
  std::string diag;
  // 10^12 rows: it ends only when cancelled.
  EXPECT_EQ(c.ExecCancelled(u"select count(*) from big a, big b, big c, big d", &diag), SQL_ERROR);
  EXPECT_NE(diag.find("HY008"), std::string::npos) << diag;
  EXPECT_EQ(c.Scalar(u"select count(*) from big"), u"1000");
}

// Literals beside system values keep their value and are typed by form.
TEST_F(FrontEndTest, NumberLiteralsBesideSystemValuesKeepTheirValue) {
  Odbc c(front_->port(), "ACCT001_2026");
  ASSERT_TRUE(c.connected()) << c.error();
  std::vector<std::vector<std::u16string>> rows;
  std::string diag;
  ASSERT_TRUE(SQL_SUCCEEDED(
      c.Exec(u"select @@trancount t, 7 i, 1.5 x, 0.25 q, 3000000000 big, 2e3 f", &rows, &diag)))
      << diag;
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0], (std::vector<std::u16string>{u"0", u"7", u"1.5", u"0.25", u"3000000000", u"2000"}));
  const struct {
    const char16_t* sql;
    const char* named;
  } refused[] = {
      {u"select @@spid, 1x", "the number 1x"},
      {u"select @@spid, 1234567890123456789012345678901234567890", "maximum precision 38"},
  };
  for (const auto& k : refused) {
    EXPECT_EQ(c.Exec(k.sql, nullptr, &diag), SQL_ERROR) << k.named;
    EXPECT_NE(diag.find(k.named), std::string::npos) << diag;
  }
  EXPECT_EQ(c.Scalar(u"select @@trancount"), u"0");
}

TEST_F(FrontEndTest, CatalogQueriesAreAnsweredOverTdsAsInProcess) {
  server_.Native(u"ACCT001_2026", "create trigger trg_names after insert on names begin select 1; end;");
  Odbc c(front_->port(), "ACCT001_2026");
  ASSERT_TRUE(c.connected()) << c.error();
  EXPECT_EQ(c.Scalar(u"select count(*) from INFORMATION_SCHEMA.TABLES where TABLE_TYPE = 'BASE TABLE'"), u"3");
  EXPECT_EQ(c.Scalar(u"select DATA_TYPE from INFORMATION_SCHEMA.COLUMNS where TABLE_NAME = 'all_types' "
                     u"and COLUMN_NAME = 'c_ts'"),
            u"timestamp");
  const std::u16string enabled =
      u"select is_disabled from sys.triggers where parent_id = OBJECT_ID('names') and name = 'trg_names'";
  EXPECT_EQ(c.Scalar(enabled), u"0");
  // A statement without a row count gives SQL_NO_DATA, as on SQL Server.
  std::string diag;
  const SQLRETURN rc = c.Exec(u"alter table names disable trigger all", nullptr, &diag);
  ASSERT_TRUE(rc == SQL_NO_DATA || SQL_SUCCEEDED(rc)) << rc << " " << diag;
  EXPECT_EQ(c.Scalar(enabled), u"1");
}

TEST_F(FrontEndTest, UseSwitchesTheDatabaseAndRowVersionsAreMarked) {
  Odbc c(front_->port(), "ACCT001_2026");
  ASSERT_TRUE(c.connected()) << c.error();
  SQLHSTMT stmt;
  SQLAllocHandle(SQL_HANDLE_STMT, c.dbc(), &stmt);
  std::u16string sql = u"select c_ts, c_binary from all_types";
  std::vector<SQLWCHAR> text(sql.begin(), sql.end());
  text.push_back(0);
  ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirectW(stmt, text.data(), SQL_NTS)));
  // The FreeTDS driver names a row-version column's type "timestamp" (it
  // reads SQL Server's mark, user type 80); its SQL type stays binary.
  auto type_name = [&](SQLUSMALLINT column) {
    SQLWCHAR name[64] = {};
    SQLSMALLINT len = 0;
    SQLColAttributeW(stmt, column, SQL_DESC_TYPE_NAME, name, sizeof name, &len, nullptr);
    return std::u16string(name, name + len / 2);
  };
  SQLLEN type = 0;
  SQLColAttributeW(stmt, 1, SQL_DESC_CONCISE_TYPE, nullptr, 0, nullptr, &type);
  EXPECT_EQ(type, SQL_BINARY);
  EXPECT_EQ(type_name(1), u"timestamp");
  EXPECT_EQ(type_name(2), u"binary");
  SQLFreeHandle(SQL_HANDLE_STMT, stmt);
  ASSERT_TRUE(SQL_SUCCEEDED(c.Exec(u"use SYS")));
  EXPECT_EQ(c.Scalar(u"select db_name()"), u"SYS");
  EXPECT_EQ(c.Scalar(u"select count(*) from s"), u"0");
}

// The ODBC provider of the ADO objects over the front end describes and
// reads every carried column type as the embedded provider does in-process.
TEST_F(FrontEndTest, TheOdbcProviderSeesWhatTheEmbeddedProviderSees) {
  auto remote = OdbcProviderSession();
  auto local = server_.Open(u"ACCT001_2026");
  const automation::Text sql = u"select * from all_types order by c_int desc";
  const ado::ResultSet over_tds = remote->Query(sql, 30);
  const ado::ResultSet in_process = local->Query(sql, 30);
  ASSERT_EQ(over_tds.columns.size(), in_process.columns.size());
  ASSERT_EQ(over_tds.rows.size(), in_process.rows.size());
  for (std::size_t c = 0; c < in_process.columns.size(); ++c) {
    const ado::ColumnInfo& a = in_process.columns[c];
    const ado::ColumnInfo& b = over_tds.columns[c];
    const std::string name = a.name.ToUtf8();
    EXPECT_EQ(b.name, a.name);
    EXPECT_EQ(b.type, a.type) << name;
    EXPECT_EQ(b.attributes & ado::adFldRowVersion, a.attributes & ado::adFldRowVersion) << name;
    for (std::size_t r = 0; r < in_process.rows.size(); ++r) {
      EXPECT_EQ(over_tds.rows[r][c], in_process.rows[r][c])
          << name << " row " << r << ": " << (over_tds.rows[r][c].IsNull() ? "Null" : over_tds.rows[r][c].ToText().ToUtf8())
          << " vs " << (in_process.rows[r][c].IsNull() ? "Null" : in_process.rows[r][c].ToText().ToUtf8());
    }
  }
}

// The forward-only streamed read of both providers: the rows of Query, in
// its order, with the same columns; a reader that stops early (its callback
// throws) leaves the session usable; a query without rows still tells its
// columns.
TEST_F(FrontEndTest, StreamedReadsGiveWhatQueryGivesOnBothProviders) {
  struct Side {
    const char* name;
    std::unique_ptr<ado::ProviderSession> session;
  };
  Side sides[] = {{"over TDS", OdbcProviderSession()},
                  {"in-process", server_.Open(u"ACCT001_2026")}};
  const automation::Text sql = u"select * from all_types order by c_int desc";
  for (Side& side : sides) {
    SCOPED_TRACE(side.name);
    const ado::ResultSet all = side.session->Query(sql, 30);
    ASSERT_FALSE(all.rows.empty());
    std::vector<ado::ColumnInfo> columns;
    int told = 0;
    std::vector<std::vector<automation::Variant>> rows;
    side.session->Stream(
        sql, 30,
        [&](const std::vector<ado::ColumnInfo>& c) {
          columns = c;
          ++told;
        },
        [&](const std::vector<automation::Variant>& row) {
          EXPECT_EQ(told, 1) << "a row before the columns";
          rows.push_back(row);
        });
    EXPECT_EQ(told, 1);
    ASSERT_EQ(columns.size(), all.columns.size());
    for (std::size_t c = 0; c < columns.size(); ++c) {
      EXPECT_EQ(columns[c].name, all.columns[c].name);
      EXPECT_EQ(columns[c].type, all.columns[c].type) << columns[c].name.ToUtf8();
    }
    EXPECT_EQ(rows, all.rows);

    struct Stop {};
    int seen = 0;
    EXPECT_THROW(side.session->Stream(
                     sql, 30, [](const std::vector<ado::ColumnInfo>&) {},
                     [&](const std::vector<automation::Variant>&) {
                       ++seen;
                       throw Stop{};
                     }),
                 Stop);
    EXPECT_EQ(seen, 1);
    EXPECT_EQ(side.session->Query(u"select count(*) from all_types", 30).rows[0][0].ToInt64(),
              static_cast<std::int64_t>(all.rows.size()));

    told = 0;
    side.session->Stream(
        u"select c_int from all_types where 1 = 0", 30,
        [&](const std::vector<ado::ColumnInfo>& c) {
          ++told;
          EXPECT_EQ(c.size(), 1u);
        },
        [&](const std::vector<automation::Variant>&) { ADD_FAILURE() << "a row of no rows"; });
    EXPECT_EQ(told, 1);
  }
}

// Passwords with the characters that delimit connection-string values log
// in through the ODBC provider: the value reaches the server unchanged.
TEST_F(FrontEndTest, PasswordsWithConnectionStringCharactersLogIn) {
  odbc::RegisterProvider();
  for (const char* password : {"a;b", "a}b", "{ab}", "x=y;", " blank ", "'\"q"}) {
    FrontEnd front(server_.Dir(), {}, password);
    ado::ConnectionString props = ado::ConnectionString::Parse(automation::Text(
        "Provider=SQLOLEDB;Data Source=127.0.0.1," + std::to_string(front.port()) +
        ";Initial Catalog=ACCT001_2026;User ID=sa"));
    props.Set(u"Password", automation::Text(password));
    try {
      auto session = ado::FindProvider(u"SQLOLEDB")->Open(props);
      EXPECT_EQ(session->Query(u"select db_name()", 30).rows.at(0).at(0),
                automation::Variant(automation::Text(u"ACCT001_2026")))
          << password;
    } catch (const automation::Error& e) {
      ADD_FAILURE() << "[" << password << "]: " << e.what();
    }
  }
}

// An interrupt of the run reaches a statement that runs through the ODBC
// provider of the ADO objects: the driver's cancel sends the front end an
// attention, the statement fails as interrupted, and the rollback of the
// caller's error path leaves nothing of the transaction.
TEST_F(FrontEndTest, InterruptStopsAStatementRunningThroughTheOdbcProvider) {
  struct ClearAfter {
    ~ClearAfter() { ado::ClearInterrupt(); }
  } clear_after;
  odbc::RegisterProvider();
  auto conn = automation::MakeRef<ado::Connection>();
  conn->Open(automation::Text("Provider=SQLOLEDB;Data Source=127.0.0.1," +
                              std::to_string(front_->port()) +
                              ";Initial Catalog=ACCT001_2026;User ID=sa"),
             automation::Text(), automation::Text(kFrontEndPassword));
  conn->SetCommandTimeout(0);
  conn->BeginTrans();
  conn->Execute(u"delete from big where n <= 10");
  const std::filesystem::path file = server_.Dir() / "ACCT001_2026.db";
  const auto size_before = std::filesystem::file_size(file);
  std::atomic<bool> done{false};
  automation::Error error(0, automation::Text());
  std::thread runner([&] {
    // 10^12 rows: it ends only when stopped.
    error = tqtest::RaisedBy([&] {
      conn->Execute(u"insert into names(id) select a.n from big a, big b, big c, big d");
    });
    done = true;
  });
  // The statement runs on the server once the file grows with its rows;
  // only then is the interrupt asked for (again and again, as the program
  // does: a cancel reaches only a statement the driver has sent).
  while (!done && std::filesystem::file_size(file) == size_before) std::this_thread::yield();
  while (!done) {
    ado::InterruptRunningStatements();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  runner.join();
  EXPECT_EQ(error.Number(), ado::kErrInterrupted);
  EXPECT_EQ(error.Description().ToUtf8(), ado::kInterruptedDescription);
  conn->RollbackTrans();
  conn->Close();
  EXPECT_EQ(server_.NativeQuery(u"ACCT001_2026", "select count(*) from big"), (Rows{{"1000"}}));
  EXPECT_EQ(server_.NativeQuery(u"ACCT001_2026", "select count(*) from names"), (Rows{{"0"}}));
}

TEST_F(FrontEndTest, SigtermRollsBackOpenTransactionsAndClosesTheFiles) {
  Odbc c(front_->port(), "ACCT001_2026");
  ASSERT_TRUE(c.connected()) << c.error();
  ASSERT_TRUE(SQL_SUCCEEDED(SQLSetConnectAttrW(c.dbc(), SQL_ATTR_AUTOCOMMIT,
                                               reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0)));
  ASSERT_TRUE(SQL_SUCCEEDED(c.Exec(u"insert into names values (1, N'never committed', 'x')")));
  ASSERT_TRUE(std::filesystem::exists(server_.Dir() / "ACCT001_2026.db-journal"));
  const int status = front_->Stop();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_FALSE(std::filesystem::exists(server_.Dir() / "ACCT001_2026.db-journal"));
  EXPECT_EQ(server_.NativeQuery(u"ACCT001_2026", "select count(*) from names"), (Rows{{"0"}}));
}

TEST_F(FrontEndTest, SessionsWaitForEachOthersLocksUpToTheirLockTimeout) {
  Odbc writer(front_->port(), "ACCT001_2026");
  Odbc other(front_->port(), "ACCT001_2026");
  ASSERT_TRUE(writer.connected() && other.connected()) << writer.error() << other.error();
  ASSERT_TRUE(SQL_SUCCEEDED(SQLSetConnectAttrW(writer.dbc(), SQL_ATTR_AUTOCOMMIT,
                                               reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0)));
  ASSERT_TRUE(SQL_SUCCEEDED(writer.Exec(u"insert into names values (1, N'a', 'a')")));
  ASSERT_EQ(other.Exec(u"set lock_timeout 0"), SQL_NO_DATA);  // no row count, as on SQL Server
  EXPECT_EQ(other.Scalar(u"select @@lock_timeout"), u"0");
  std::string diag;
  EXPECT_EQ(other.Exec(u"insert into names values (2, N'b', 'b')", nullptr, &diag), SQL_ERROR);
  EXPECT_NE(diag.find(" 1222 "), std::string::npos) << diag;
  EXPECT_NE(diag.find("Lock request time out period exceeded"), std::string::npos) << diag;
  ASSERT_TRUE(SQL_SUCCEEDED(SQLEndTran(SQL_HANDLE_DBC, writer.dbc(), SQL_COMMIT)));
  // The commit began the writer's next transaction, which holds no lock
  // until it runs a statement.
  EXPECT_TRUE(SQL_SUCCEEDED(other.Exec(u"insert into names values (2, N'b', 'b')", nullptr, &diag))) << diag;
  EXPECT_EQ(server_.NativeQuery(u"ACCT001_2026", "select count(*) from names"), (Rows{{"2"}}));
}

// ---- Transactions the engine ends ---------------------------------------------

// SQLite rolls the whole transaction back on a duplicate key of an "on
// conflict rollback" key. Later statements must not run in autocommit and
// commit alone: each is refused naming the first error, the commit fails,
// and the client still sees the transaction it must roll back.
TEST_F(FrontEndTest, AfterTheEngineEndsATransactionNothingRunsUntilRollback) {
  server_.Native(u"ACCT001_2026", "create table w(a int primary key on conflict rollback);");
  const std::string out = Tsql(
      "begin tran\ngo\ninsert into w values (10)\ngo\ninsert into w values (10)\ngo\n"
      "insert into w values (20)\ngo\ncommit\ngo\n"
      "select @@trancount lost_count, xact_state() lost_state\ngo\n"
      "rollback\ngo\nselect @@trancount after_count, xact_state() after_state\ngo\n"
      "insert into w values (30)\ngo\nexit\n");
  const std::string refused =
      "The server ended the transaction after an earlier error (UNIQUE constraint failed: w.a)";
  const std::size_t first = out.find(refused);
  ASSERT_NE(first, std::string::npos) << out;
  EXPECT_NE(out.find(refused, first + 1), std::string::npos) << "the commit too: " << out;
  EXPECT_NE(out.find("Msg 3930"), std::string::npos) << out;
  EXPECT_NE(out.find("lost_count|lost_state\n1|-1\n"), std::string::npos) << out;
  EXPECT_NE(out.find("after_count|after_state\n0|0\n"), std::string::npos) << out;
  EXPECT_EQ(server_.NativeQuery(u"ACCT001_2026", "select a from w"), (Rows{{"30"}}));
}

// An attention that interrupts a write inside a transaction: SQLite rolls
// the transaction back, and the session holds it as lost until rollback.
TEST_F(FrontEndTest, AnAttentionInsideATransactionLeavesItToBeRolledBack) {
  Odbc c(front_->port(), "ACCT001_2026");
  ASSERT_TRUE(c.connected()) << c.error();
  ASSERT_TRUE(SQL_SUCCEEDED(SQLSetConnectAttrW(c.dbc(), SQL_ATTR_AUTOCOMMIT,
                                               reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0)));
  ASSERT_TRUE(SQL_SUCCEEDED(c.Exec(u"insert into names values (1, N'before', 'b')")));
  std::string diag;
  // 10^12 rows: it ends only when cancelled.
  EXPECT_EQ(c.ExecCancelled(u"insert into big select a.n from big a, big b, big c, big d", &diag), SQL_ERROR);
  EXPECT_NE(diag.find("HY008"), std::string::npos) << diag;
  EXPECT_EQ(c.Exec(u"insert into names values (2, N'after', 'a')", nullptr, &diag), SQL_ERROR);
  EXPECT_NE(diag.find("The server ended the transaction after an earlier error"), std::string::npos) << diag;
  EXPECT_EQ(c.Scalar(u"select xact_state()"), u"-1");
  EXPECT_FALSE(SQL_SUCCEEDED(SQLEndTran(SQL_HANDLE_DBC, c.dbc(), SQL_COMMIT)));
  EXPECT_EQ(c.Scalar(u"select @@trancount"), u"1");
  ASSERT_TRUE(SQL_SUCCEEDED(SQLEndTran(SQL_HANDLE_DBC, c.dbc(), SQL_ROLLBACK)));
  EXPECT_EQ(c.Scalar(u"select xact_state()"), u"1");  // the next transaction, autocommit being off
  EXPECT_EQ(server_.NativeQuery(u"ACCT001_2026", "select count(*) from names"), (Rows{{"0"}}));
  EXPECT_EQ(server_.NativeQuery(u"ACCT001_2026", "select count(*) from big"), (Rows{{"1000"}}));
}

// The ADO objects over the ODBC provider: a transaction commits, and one
// the engine ended fails its commit (the provider asks XACT_STATE()).
TEST_F(FrontEndTest, TheOdbcProviderCommitsAndRefusesToCommitALostTransaction) {
  odbc::RegisterProvider();
  server_.Native(u"ACCT001_2026", "create table w(a int primary key on conflict rollback);");
  auto conn = automation::MakeRef<ado::Connection>();
  conn->Open(automation::Text("Provider=SQLOLEDB;Data Source=127.0.0.1," + std::to_string(front_->port()) +
                              ";Initial Catalog=ACCT001_2026;User ID=sa"),
             automation::Text(), automation::Text(kFrontEndPassword));
  conn->BeginTrans();
  conn->Execute(u"insert into w values (1)");
  EXPECT_NO_THROW(conn->CommitTrans());
  EXPECT_EQ(server_.NativeQuery(u"ACCT001_2026", "select a from w"), (Rows{{"1"}}));

  conn->BeginTrans();
  conn->Execute(u"insert into w values (2)");
  EXPECT_THROW(conn->Execute(u"insert into w values (1)"), automation::Error);
  try {
    conn->CommitTrans();
    ADD_FAILURE() << "a lost transaction committed";
  } catch (const automation::Error& e) {
    EXPECT_NE(e.Description().ToUtf8().find("UNIQUE constraint failed"), std::string::npos) << e.what();
  }
  conn->RollbackTrans();
  conn->Execute(u"insert into w values (3)");
  EXPECT_EQ(server_.NativeQuery(u"ACCT001_2026", "select a from w order by a"), (Rows{{"1"}, {"3"}}));
}

TEST(FrontEndLimits, ConnectionsBeyondTheBoundAreTurnedAway) {
  TempServer server;
  server.CreateDatabase(u"ACCT001_2026", "create table t(a int);");
  FrontEnd front(server.Dir(), {"--max-connections", "1"});
  RawClient first(front.port());
  first.Send(PreLoginPacket());
  ASSERT_FALSE(first.ReadReply().empty());
  RawClient second(front.port());
  EXPECT_TRUE(second.Closed());
  // The first goes on.
  first.Send(LoginPacket(u"sa", U16(kFrontEndPassword), u"ACCT001_2026"));
  EXPECT_FALSE(first.ReadReply().empty());
}

// The login timeout is one deadline from the accept: a client that sends a
// byte well within every single wait still loses its connection.
TEST(FrontEndLimits, AClientTricklingBytesIsClosedAtTheLoginDeadline) {
  TempServer server;
  server.CreateDatabase(u"ACCT001_2026", "create table t(a int);");
  FrontEnd front(server.Dir(), {"--login-timeout", "1", "--max-connections", "1"});
  RawClient client(front.port());
  // A pre-login header announcing 4000 bytes, then its bytes one by one.
  client.Send({18, 1, 0x0F, 0xA0, 0, 0, 1, 0});
  bool closed = false;
  for (int sent = 0; sent < 200 && !closed; ++sent) {
    client.Send({0});
    closed = client.ClosedWithin(200);
  }
  EXPECT_TRUE(closed) << "the trickling client kept its connection";
  // The one connection allowed is free again, once the closed connection's
  // thread has ended (the socket closes first, so a client that comes at
  // once may still be turned away).
  bool served = false;
  for (int attempt = 0; attempt < 100 && !served; ++attempt) {
    RawClient next(front.port());
    next.Send(PreLoginPacket());
    served = !next.ReadReply().empty();
    if (!served) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(served) << "no client was served after the trickling one was closed";
}

// Out of descriptors, the listener turns a waiting client away at once
// instead of leaving it queued (and polling it again and again), and serves
// again once descriptors are free.
TEST(FrontEndLimits, OutOfDescriptorsAClientIsTurnedAwayAndServiceResumes) {
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizers' runtime needs descriptors of its own in the server
  // (for a new thread among others), so a limit this tight measures it, not
  // the listener: seen to fail inside the standard library's thread start.
  GTEST_SKIP() << "under the sanitizers the server's runtime needs descriptors of its own";
#endif
  TempServer server;
  server.CreateDatabase(u"ACCT001_2026", "create table t(a int);");
  FrontEnd front(server.Dir());
  rlimit normal{};
  ASSERT_EQ(::prlimit(front.pid(), RLIMIT_NOFILE, nullptr, &normal), 0);
  // The lowest descriptor number the program has free: with that as its
  // limit, its next accept fails for want of one.
  const std::filesystem::path fds = "/proc/" + std::to_string(front.pid()) + "/fd";
  rlim_t lowest_free = 0;
  while (std::filesystem::exists(fds / std::to_string(lowest_free))) ++lowest_free;
  const rlimit tight{lowest_free, normal.rlim_max};
  ASSERT_EQ(::prlimit(front.pid(), RLIMIT_NOFILE, &tight, nullptr), 0);
  {
    RawClient refused(front.port());
    EXPECT_TRUE(refused.ClosedWithin(10000)) << "the client was left waiting";
  }
  ASSERT_EQ(::prlimit(front.pid(), RLIMIT_NOFILE, &normal, nullptr), 0);
  RawClient next(front.port());
  next.Send(PreLoginPacket());
  EXPECT_FALSE(next.ReadReply().empty());
}

// ---- Malformed input -----------------------------------------------------------

std::vector<std::uint8_t> Logged(RawClient& client) {
  client.Send(PreLoginPacket());
  client.ReadReply();
  client.Send(LoginPacket(u"sa", U16(kFrontEndPassword), u"ACCT001_2026"));
  return client.ReadReply();
}

TEST_F(FrontEndTest, AMalformedPacketClosesOnlyItsConnection) {
  struct Case {
    const char* name;
    bool after_login;
    std::vector<std::uint8_t> bytes;
  };
  std::vector<std::uint8_t> truncated_login = LoginPacket(u"sa", u"x", u"ACCT001_2026");
  truncated_login.resize(40);
  truncated_login[2] = 0;
  truncated_login[3] = 40;
  std::vector<std::uint8_t> oversized = Packet(1, std::vector<std::uint8_t>(5000, 0x41));
  std::vector<std::uint8_t> bad_headers = Packet(1, {0xFF, 0xFF, 0x00, 0x00, 0x41, 0x00});
  const Case cases[] = {
      {"garbage before pre-login", false, {0x47, 0x45, 0x54, 0x20, 0x2F, 0x20, 0x48, 0x54, 0x54, 0x50}},
      {"packet length below the header", false, {18, 1, 0, 4, 0, 0, 1, 0}},
      {"pre-login option beyond the message", false, Packet(18, {0x00, 0x7F, 0xFF, 0x00, 0x06, 0xFF})},
      {"login shorter than its fixed part", false, truncated_login},
      {"packet larger than the negotiated size", true, oversized},
      {"ALL_HEADERS longer than the batch", true, bad_headers},
      {"unknown packet type", true, {0x55, 1, 0, 8, 0, 0, 1, 0}},
  };
  RawClient bystander(front_->port());
  ASSERT_FALSE(Logged(bystander).empty());
  for (const Case& c : cases) {
    RawClient client(front_->port());
    if (c.after_login) {
      ASSERT_FALSE(Logged(client).empty()) << c.name;
    }
    client.Send(c.bytes);
    EXPECT_TRUE(client.Closed()) << c.name;
    // The other connection still works.
    bystander.Send(BatchPacket(u"select 1"));
    EXPECT_FALSE(bystander.ReadReply().empty()) << c.name;
  }
  Odbc fresh(front_->port(), "ACCT001_2026");
  EXPECT_TRUE(fresh.connected()) << fresh.error();
}

// The peak resident memory of process `pid` in KiB (VmHWM).
long PeakKb(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

// A million-row result goes out as it is read: the program's peak memory
// grows by a small part of the reply's size instead of holding it whole.
TEST_F(FrontEndTest, AMillionRowResultGoesOutWithoutBeingHeldWhole) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer keeps freed rows in quarantine";
#endif
  RawClient client(front_->port());
  ASSERT_FALSE(Logged(client).empty());
  const long before = PeakKb(front_->pid());
  client.Send(BatchPacket(u"select a.n, b.n, N'a text that makes each row wider' t from big a, big b"));
  const std::vector<std::uint8_t> reply = client.ReadReply();
  const long after = PeakKb(front_->pid());
  ASSERT_GT(reply.size(), 50u << 20);  // a million rows of some 70 bytes
  EXPECT_EQ(reply[reply.size() - 13], 0xFD);  // ends with the final DONE
  EXPECT_LT((after - before) * 1024, static_cast<long>(reply.size() / 4))
      << "peak grew from " << before << " KiB to " << after << " KiB for a reply of " << reply.size() << " bytes";
}

// Columns are sized by the first rows of a result; a later value longer
// than its column fails the statement after the rows before it, and loses
// no bytes.
TEST_F(FrontEndTest, AValueLongerThanItsStreamedColumnFailsTheStatement) {
  server_.Native(u"ACCT001_2026",
                 "create table short_codes(id int, code varchar(4));"
                 "insert into short_codes select n, 'ab' from big;"
                 "insert into short_codes values (1001, 'longer than declared');");
  const std::string out = Tsql("select id, code from short_codes order by id\ngo\nselect 1 after_it\ngo\nexit\n");
  EXPECT_NE(out.find("1000|ab"), std::string::npos) << out.substr(0, 400);
  EXPECT_NE(out.find("String or binary data would be truncated."), std::string::npos) << out.substr(out.size() - 400);
  EXPECT_EQ(out.find("longer than declared"), std::string::npos);
  EXPECT_NE(out.find("after_it\n1\n"), std::string::npos) << out.substr(out.size() - 400);
}

// A column whose length the engine does not know (an expression, a
// catalog view's name) is described at its type's limit, so a longer value
// after the first rows goes out whole, as SQL Server would send it.
TEST_F(FrontEndTest, AColumnOfUnknownLengthTakesALongerValueAfterTheFirstRows) {
  std::string wide = "create table wide(";
  for (int i = 0; i < 1100; ++i) wide += (i ? ", c" : "c") + std::to_string(i) + " int";
  server_.Native(u"ACCT001_2026", wide + "); create table a_much_longer_table_name(x int);");
  struct Case {
    const char* name;
    std::string query;
    std::string later_value;  // after the first thousand rows
  };
  const Case cases[] = {
      {"an expression",
       "select n, N'ab' label from big union all select 1001, N'a label longer than any before it' "
       "order by 1",
       "1001|a label longer than any before it"},
      {"a catalog view",
       "select TABLE_NAME from INFORMATION_SCHEMA.COLUMNS where TABLE_NAME in (N'wide', "
       "N'a_much_longer_table_name') order by case when TABLE_NAME = N'wide' then 0 else 1 end",
       "\na_much_longer_table_name\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string out = Tsql(c.query + "\ngo\nexit\n");
    EXPECT_NE(out.find(c.later_value), std::string::npos) << out.substr(out.size() - 400);
    EXPECT_EQ(out.find("would be truncated"), std::string::npos) << out.substr(out.size() - 400);
  }
}

TEST_F(FrontEndTest, UnsupportedConstructsGetAnErrorNamingThemAndTheConnectionStays) {
  Odbc c(front_->port(), "ACCT001_2026");
  ASSERT_TRUE(c.connected()) << c.error();
  const struct {
    const char16_t* sql;
    const char* named;
  } cases[] = {
      {u"declare @x int", "declare"},
      {u"exec sp_who", "exec"},
      {u"set fmtonly on", "SET fmtonly"},
      {u"select @@nonsense", "@@nonsense"},
  };
  for (const auto& k : cases) {
    std::string diag;
    EXPECT_EQ(c.Exec(k.sql, nullptr, &diag), SQL_ERROR) << k.named;
    EXPECT_NE(diag.find("unsupported Transact-SQL"), std::string::npos) << diag;
    EXPECT_NE(diag.find(k.named), std::string::npos) << diag;
  }
  EXPECT_EQ(c.Scalar(u"select 1"), u"1");
}

}  // namespace
}  // namespace tqtest

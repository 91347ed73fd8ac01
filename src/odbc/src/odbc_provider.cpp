// The ODBC provider's sessions: one ODBC connection each, statements sent
// unchanged through the wide calls, results read into ADO's values.
#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ado/interrupt.h"
#include "ado/sql_types.h"
#include "automation/error.h"
#include "automation/variant.h"
#include "driver.h"
#include "odbc/odbc_provider.h"

namespace odbc {
namespace {

static_assert(sizeof(SQLWCHAR) == sizeof(char16_t), "the wide ODBC calls must take UTF-16");

using automation::Text;
using automation::Variant;

// SQL Server's own clients wait this long for a login unless told otherwise.
constexpr std::int64_t kDefaultLoginTimeoutSeconds = 15;

SQLWCHAR* Wide(std::u16string& s) { return reinterpret_cast<SQLWCHAR*>(s.data()); }

// One diagnostic record of a failed call.
struct Diagnostic {
  std::u16string state;
  SQLINTEGER native = 0;
  std::u16string message;
};

std::vector<Diagnostic> Diagnostics(SQLSMALLINT kind, SQLHANDLE handle) {
  std::vector<Diagnostic> out;
  for (SQLSMALLINT i = 1;; ++i) {
    SQLWCHAR state[6] = {};
    SQLINTEGER native = 0;
    std::u16string message(1024, u'\0');
    SQLSMALLINT length = 0;
    const SQLRETURN rc =
        SQLGetDiagRecW(kind, handle, i, state, &native, Wide(message),
                       static_cast<SQLSMALLINT>(message.size()), &length);
    if (!SQL_SUCCEEDED(rc)) break;
    if (length >= static_cast<SQLSMALLINT>(message.size())) {
      message.resize(static_cast<std::size_t>(length) + 1);
      SQLGetDiagRecW(kind, handle, i, state, &native, Wide(message),
                     static_cast<SQLSMALLINT>(message.size()), &length);
    }
    message.resize(static_cast<std::size_t>(length));
    out.push_back({std::u16string(reinterpret_cast<const char16_t*>(state), 5), native,
                   StripDriverPrefixes(message)});
  }
  return out;
}

// The records that say why a call failed, most specific first: the
// server's own errors, then its generic "Login failed for user ..." (18456,
// which ends every refused login whatever the reason), then what the driver
// and the driver manager add themselves without a number. What a server
// says in passing (class 01 without a number, as PRINT text, or the changed
// database or language of a login) is left out unless nothing else came;
// the driver's numbered warnings stay, since they tell why a connection
// failed ("Unknown host machine name."). The same text twice is kept once.
std::vector<const Diagnostic*> MostSpecificFirst(const std::vector<Diagnostic>& diags) {
  constexpr SQLINTEGER kLoginFailed = 18456;
  constexpr SQLINTEGER kChangedDatabase = 5701;
  constexpr SQLINTEGER kChangedLanguage = 5703;
  auto rank = [](const Diagnostic& d) {
    return d.native == 0 ? 2 : d.native == kLoginFailed ? 1 : 0;
  };
  std::vector<const Diagnostic*> out;
  for (const Diagnostic& d : diags) {
    if (d.state.starts_with(u"01") &&
        (d.native == 0 || d.native == kChangedDatabase || d.native == kChangedLanguage))
      continue;
    bool seen = false;
    for (const Diagnostic* o : out) seen = seen || o->message == d.message;
    if (!seen) out.push_back(&d);
  }
  if (out.empty() && !diags.empty()) out.push_back(&diags.front());
  std::stable_sort(out.begin(), out.end(),
                   [&](const Diagnostic* a, const Diagnostic* b) { return rank(*a) < rank(*b); });
  return out;
}

// The messages of `records` as one text, each ended as a sentence.
Text Joined(const std::vector<const Diagnostic*>& records) {
  std::u16string out;
  for (const Diagnostic* d : records) {
    std::u16string message = Text(d->message).Trim().Units();
    if (message.empty()) continue;
    if (message.back() != u'.' && message.back() != u'!' && message.back() != u'?') message += u'.';
    if (!out.empty()) out += u' ';
    out += message;
  }
  return Text(std::move(out));
}

// Raises the error of a failed call: every record's message, the most
// specific first, the server's unchanged; the first one's number kept in the
// error's source ("SQL Server error N", else "ODBC <state>"). A time limit
// that ran out is `timeout` (a statement's by default, as ADO reports it);
// a cancelled statement is the interrupt's error.
[[noreturn]] void RaiseFrom(SQLSMALLINT kind, SQLHANDLE handle, const char16_t* what,
                            const Text& timeout = Text("Query timeout expired")) {
  const std::vector<Diagnostic> diags = Diagnostics(kind, handle);
  for (const Diagnostic& d : diags) {
    if (d.state == u"HYT00" || d.state == u"HYT01")
      automation::Raise(automation::kErrTimeout, timeout);
    // Operation canceled: only an interrupt cancels a statement (Cancel).
    if (d.state == u"HY008") ado::RaiseInterrupted();
  }
  if (diags.empty()) automation::Raise(automation::kErrDatabase, Text(what) + u" failed");
  const std::vector<const Diagnostic*> records = MostSpecificFirst(diags);
  const Diagnostic& first = *records.front();
  Text source = first.native != 0 ? Text("SQL Server error " + std::to_string(first.native))
                                  : Text(u"ODBC " + first.state);
  automation::Raise(automation::kErrDatabase, Joined(records), source);
}

void Check(SQLRETURN rc, SQLSMALLINT kind, SQLHANDLE handle, const char16_t* what) {
  if (!SQL_SUCCEEDED(rc) && rc != SQL_NO_DATA) RaiseFrom(kind, handle, what);
}

// A statement handle, freed on every path.
class Statement {
 public:
  explicit Statement(SQLHDBC dbc) {
    Check(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt_), SQL_HANDLE_DBC, dbc, u"SQLAllocHandle");
  }
  ~Statement() {
    if (stmt_ != SQL_NULL_HSTMT) {
      SQLFreeStmt(stmt_, SQL_CLOSE);
      SQLFreeHandle(SQL_HANDLE_STMT, stmt_);
    }
  }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  SQLHSTMT get() const { return stmt_; }

  // Runs `sql` with a time limit (0: none). False when it produced no
  // result (SQL_NO_DATA: a delete that matched nothing).
  bool Run(const Text& sql, std::int32_t timeout_seconds) {
    Check(SQLSetStmtAttr(stmt_, SQL_ATTR_QUERY_TIMEOUT,
                         reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(timeout_seconds)), 0),
          SQL_HANDLE_STMT, stmt_, u"SQLSetStmtAttr");
    std::u16string text = sql.Units();
    const SQLRETURN rc =
        SQLExecDirectW(stmt_, Wide(text), static_cast<SQLINTEGER>(text.size()));
    if (rc == SQL_NO_DATA) return false;
    Check(rc, SQL_HANDLE_STMT, stmt_, u"SQLExecDirect");
    return true;
  }

  void Fail(const char16_t* what) const { RaiseFrom(SQL_HANDLE_STMT, stmt_, what); }

 private:
  SQLHSTMT stmt_ = SQL_NULL_HSTMT;
};

std::u16string ColumnText(SQLHSTMT stmt, SQLUSMALLINT c, SQLUSMALLINT field) {
  std::u16string buffer(256, u'\0');
  SQLSMALLINT bytes = 0;
  SQLColAttributeW(stmt, c, field, Wide(buffer), static_cast<SQLSMALLINT>(buffer.size() * 2),
                   &bytes, nullptr);
  buffer.resize(static_cast<std::size_t>(bytes) / 2);
  return buffer;
}

SQLLEN ColumnNumber(SQLHSTMT stmt, SQLUSMALLINT c, SQLUSMALLINT field) {
  SQLLEN value = 0;
  SQLColAttributeW(stmt, c, field, nullptr, 0, nullptr, &value);
  return value;
}

// The columns of the current result, typed by the server's own type names
// through the one type table.
std::vector<ado::ColumnInfo> DescribeColumns(const Statement& s) {
  SQLSMALLINT count = 0;
  Check(SQLNumResultCols(s.get(), &count), SQL_HANDLE_STMT, s.get(), u"SQLNumResultCols");
  std::vector<ado::ColumnInfo> columns;
  for (SQLUSMALLINT c = 1; c <= count; ++c) {
    ado::ColumnInfo info;
    info.name = Text(ColumnText(s.get(), c, SQL_DESC_LABEL));
    std::u16string type = ColumnText(s.get(), c, SQL_DESC_TYPE_NAME);
    // "int identity" and the like: the type is the first word.
    if (const std::size_t blank = type.find(u' '); blank != std::u16string::npos)
      type.resize(blank);
    const bool nullable = ColumnNumber(s.get(), c, SQL_DESC_NULLABLE) != SQL_NO_NULLS;
    const SQLLEN length = ColumnNumber(s.get(), c, SQL_DESC_LENGTH);
    const auto clamp = [](SQLLEN v) {
      return static_cast<std::int32_t>(
          v < 0 ? 0 : (v > std::numeric_limits<std::int32_t>::max() ? 
                           std::numeric_limits<std::int32_t>::max() : v));
    };
    if (!ado::DescribeSqlType(Text(type).ToUtf8(), clamp(length),
                              clamp(ColumnNumber(s.get(), c, SQL_DESC_PRECISION)),
                              clamp(ColumnNumber(s.get(), c, SQL_DESC_SCALE)), nullable, &info)) {
      info.type = ado::adVarWChar;  // a type of no Transact-SQL name: read as text
      info.defined_size = clamp(length);
    }
    columns.push_back(std::move(info));
  }
  return columns;
}

// Reads a long value in pieces: text as UTF-16, binary as bytes. False for
// NULL.
template <class Unit>
bool ReadPieces(const Statement& s, SQLUSMALLINT c, SQLSMALLINT c_type,
                std::basic_string<Unit>* out) {
  out->clear();
  constexpr std::size_t kPiece = 8192;
  const std::size_t terminator = c_type == SQL_C_BINARY ? 0 : 1;
  std::basic_string<Unit> piece(kPiece, Unit{});
  for (;;) {
    SQLLEN indicator = 0;
    const SQLRETURN rc = SQLGetData(s.get(), c, c_type, piece.data(),
                                    static_cast<SQLLEN>(kPiece * sizeof(Unit)), &indicator);
    if (rc == SQL_NO_DATA) return true;
    if (!SQL_SUCCEEDED(rc)) s.Fail(u"SQLGetData");
    if (indicator == SQL_NULL_DATA) return false;
    const std::size_t capacity = kPiece - terminator;
    const std::size_t have = (indicator == SQL_NO_TOTAL ||
                              static_cast<std::size_t>(indicator) / sizeof(Unit) > capacity)
                                 ? capacity
                                 : static_cast<std::size_t>(indicator) / sizeof(Unit);
    out->append(piece.data(), have);
    if (rc == SQL_SUCCESS) return true;  // SQL_SUCCESS_WITH_INFO: more to come
  }
}

// Money as ten-thousandths, exactly: from its decimal text, never through a
// double.
bool ParseCurrency(const std::string& text, automation::Currency* out) {
  std::size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  std::int64_t value = 0;
  int decimals = -1;
  bool digits = false;
  for (; i < text.size(); ++i) {
    const char ch = text[i];
    if (ch == '.' && decimals < 0) {
      decimals = 0;
      continue;
    }
    if (ch < '0' || ch > '9') return false;
    digits = true;
    if (decimals >= 4) continue;  // money has four decimals; more are zero
    if (decimals >= 0) ++decimals;
    if (value > (std::numeric_limits<std::int64_t>::max() - (ch - '0')) / 10) return false;
    value = value * 10 + (ch - '0');
  }
  if (!digits) return false;
  for (int k = decimals < 0 ? 0 : decimals; k < 4; ++k) {
    if (value > std::numeric_limits<std::int64_t>::max() / 10) return false;
    value *= 10;
  }
  out->ten_thousandths = negative ? -value : value;
  return true;
}

// Reads a value of fixed size into `out`. False for NULL.
bool GetFixed(const Statement& s, SQLUSMALLINT c, SQLSMALLINT c_type, void* out, SQLLEN size) {
  SQLLEN indicator = 0;
  Check(SQLGetData(s.get(), c, c_type, out, size, &indicator), SQL_HANDLE_STMT, s.get(),
        u"SQLGetData");
  return indicator != SQL_NULL_DATA;
}

Variant ReadValue(const Statement& s, SQLUSMALLINT c, const ado::ColumnInfo& column) {
  switch (column.type) {
    case ado::adBoolean:
    case ado::adSmallInt:
    case ado::adUnsignedTinyInt:
    case ado::adInteger:
    case ado::adBigInt: {
      SQLBIGINT v = 0;
      if (!GetFixed(s, c, SQL_C_SBIGINT, &v, sizeof v)) return Variant::Null();
      if (column.type == ado::adBoolean) return Variant::Bool(v != 0);
      if (column.type == ado::adBigInt) return Variant(static_cast<std::int64_t>(v));
      if (column.type == ado::adInteger) return Variant(static_cast<std::int32_t>(v));
      return Variant(static_cast<std::int16_t>(v));
    }
    case ado::adNumeric: {
      // As the driver's decimal text, exactly (a double keeps 15 digits of
      // the 38).
      char text[64] = {};
      if (!GetFixed(s, c, SQL_C_CHAR, text, sizeof text)) return Variant::Null();
      automation::Decimal exact;
      if (!automation::DecimalFromText(text, &exact) ||
          !automation::DecimalRescale(exact, column.scale, &exact))
        automation::Raise(automation::kErrOverflow,
                          Text("Overflow: column ") + column.name + u" holds " + Text(text));
      return Variant(exact);
    }
    case ado::adDouble:
    case ado::adSingle: {
      double v = 0;
      if (!GetFixed(s, c, SQL_C_DOUBLE, &v, sizeof v)) return Variant::Null();
      return Variant(v);
    }
    case ado::adCurrency: {
      char text[64] = {};
      if (!GetFixed(s, c, SQL_C_CHAR, text, sizeof text)) return Variant::Null();
      automation::Currency money;
      if (!ParseCurrency(text, &money))
        automation::Raise(automation::kErrOverflow,
                          Text("Overflow: column ") + column.name + u" holds " + Text(text));
      return Variant(money);
    }
    case ado::adDBTimeStamp:
    case ado::adDBDate:
    case ado::adDBTime: {
      SQL_TIMESTAMP_STRUCT ts{};
      if (!GetFixed(s, c, SQL_C_TYPE_TIMESTAMP, &ts, sizeof ts)) return Variant::Null();
      if (column.type == ado::adDBTime) {
        // A time of day on the Date's day 0 (1899-12-30), whatever day the
        // driver puts it on.
        ts.year = 1899;
        ts.month = 12;
        ts.day = 30;
      }
      automation::Date date;
      if (!automation::DateFromCivil(ts.year, ts.month, ts.day, ts.hour, ts.minute, ts.second,
                                     &date))
        automation::Raise(automation::kErrOverflow,
                          Text("Overflow: column ") + column.name + u" holds an impossible date");
      // The fraction in nanoseconds, of which datetime2 holds 100-ns units.
      if (!automation::DateFromTicks(automation::DateTicks(date) + ts.fraction / 100, &date))
        automation::Raise(automation::kErrOverflow,
                          Text("Overflow: column ") + column.name + u" holds an impossible date");
      return Variant(date);
    }
    case ado::adBinary:
    case ado::adVarBinary:
    case ado::adLongVarBinary: {
      std::basic_string<std::uint8_t> bytes;
      if (!ReadPieces(s, c, SQL_C_BINARY, &bytes)) return Variant::Null();
      return Variant(automation::Bytes{std::vector<std::uint8_t>(bytes.begin(), bytes.end())});
    }
    default: {
      std::u16string text;
      if (!ReadPieces(s, c, SQL_C_WCHAR, &text)) return Variant::Null();
      return Variant(Text(std::move(text)));
    }
  }
}

bool FetchRow(const Statement& s, const std::vector<ado::ColumnInfo>& columns,
              std::vector<Variant>* row) {
  const SQLRETURN rc = SQLFetch(s.get());
  if (rc == SQL_NO_DATA) return false;
  if (!SQL_SUCCEEDED(rc)) s.Fail(u"SQLFetch");
  row->clear();
  for (std::size_t i = 0; i < columns.size(); ++i)
    row->push_back(ReadValue(s, static_cast<SQLUSMALLINT>(i + 1), columns[i]));
  return true;
}

class OdbcSession final : public ado::ProviderSession {
 public:
  explicit OdbcSession(const ado::ConnectionString& props)
      : catalog_(props.Get(u"Initial Catalog").value_or(Text())) {
    std::u16string connect = OdbcConnectionString(props);
    Check(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env_), SQL_HANDLE_ENV, env_,
          u"SQLAllocHandle");
    Check(SQLSetEnvAttr(env_, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3),
                        0),
          SQL_HANDLE_ENV, env_, u"SQLSetEnvAttr");
    Check(SQLAllocHandle(SQL_HANDLE_DBC, env_, &dbc_), SQL_HANDLE_ENV, env_, u"SQLAllocHandle");
    // A server that accepts the connection and never answers the login (or
    // something else listening on the port) must not hold the open forever.
    const std::int64_t login_timeout =
        ado::SecondsOf(props, u"Connect Timeout").value_or(kDefaultLoginTimeoutSeconds);
    SQLSetConnectAttr(dbc_, SQL_ATTR_LOGIN_TIMEOUT,
                      reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(login_timeout)), 0);
    const SQLRETURN rc = SQLDriverConnectW(dbc_, nullptr, Wide(connect),
                                           static_cast<SQLSMALLINT>(connect.size()), nullptr, 0,
                                           nullptr, SQL_DRIVER_NOPROMPT);
    // The connection string holds the password: wipe it before anything
    // can fail further.
    std::fill(connect.begin(), connect.end(), u'\0');
    if (!SQL_SUCCEEDED(rc)) {
      try {
        RaiseFrom(SQL_HANDLE_DBC, dbc_, u"SQLDriverConnect",
                  Text(u"Login timeout expired: the server ") +
                      props.Get(u"Data Source").value_or(Text()).Trim() +
                      u" did not answer the login within " + Text(std::to_string(login_timeout)) +
                      (login_timeout == 1 ? u" second" : u" seconds") + u" (Connect Timeout)");
      } catch (...) {
        Free();
        throw;
      }
    }
    connected_ = true;
    try {
      if (std::optional<std::int64_t> lock = ado::SecondsOf(props, u"Lock Timeout"))
        Execute(Text("SET LOCK_TIMEOUT " + std::to_string(*lock * 1000)), 0);
    } catch (...) {
      Free();
      throw;
    }
  }

  ~OdbcSession() override { Free(); }

  Text Catalog() const override { return catalog_; }

  std::int64_t Execute(const Text& sql, std::int32_t timeout_seconds) override {
    RequireOpen();
    Statement s(dbc_);
    Running running(this, s);
    if (!s.Run(sql, timeout_seconds)) return 0;
    statement_succeeded_ = statement_succeeded_ || in_transaction_;
    SQLLEN rows = 0;
    Check(SQLRowCount(s.get(), &rows), SQL_HANDLE_STMT, s.get(), u"SQLRowCount");
    // Later results of the batch (a trigger's counts, say) are read and
    // dropped so that an error among them is not lost.
    for (;;) {
      const SQLRETURN rc = SQLMoreResults(s.get());
      if (rc == SQL_NO_DATA) break;
      Check(rc, SQL_HANDLE_STMT, s.get(), u"SQLMoreResults");
    }
    return rows < 0 ? 0 : static_cast<std::int64_t>(rows);
  }

  ado::ResultSet Query(const Text& sql, std::int32_t timeout_seconds) override {
    RequireOpen();
    Statement s(dbc_);
    Running running(this, s);
    ado::ResultSet result;
    if (!s.Run(sql, timeout_seconds)) return result;
    statement_succeeded_ = statement_succeeded_ || in_transaction_;
    result.columns = DescribeColumns(s);
    std::vector<Variant> row;
    while (FetchRow(s, result.columns, &row)) result.rows.push_back(row);
    return result;
  }

  // SQLFetch moves forward one row at a time; the driver holds no more
  // than its network buffer. Leaving early closes the cursor (the
  // statement handle is freed, which cancels what the server still sends).
  void Stream(const Text& sql, std::int32_t timeout_seconds, const ColumnsSink& on_columns,
              const RowSink& on_row) override {
    RequireOpen();
    Statement s(dbc_);
    if (!s.Run(sql, timeout_seconds)) {
      on_columns({});
      return;
    }
    statement_succeeded_ = statement_succeeded_ || in_transaction_;
    const std::vector<ado::ColumnInfo> columns = DescribeColumns(s);
    on_columns(columns);
    std::vector<Variant> row;
    while (FetchRow(s, columns, &row)) on_row(row);
  }

  void Begin() override {
    RequireOpen();
    SetAutocommit(false);
  }

  void Commit() override { EndTransaction(SQL_COMMIT); }
  void Rollback() override { EndTransaction(SQL_ROLLBACK); }

  // The server's own word: XACT_STATE() is 1 for a transaction that can be
  // committed, -1 for one an error doomed, 0 for none. With autocommit off
  // the driver opens the server's transaction with the first statement, so
  // 0 means lost only once a statement has succeeded in it.
  bool TransactionOpen() override {
    RequireOpen();
    if (!in_transaction_) return false;
    const bool ran = statement_succeeded_;  // the question is no statement of the caller's
    const ado::ResultSet state = Query(Text("SELECT XACT_STATE()"), 0);
    statement_succeeded_ = ran;
    const Variant value =
        state.rows.empty() || state.rows[0].empty() ? Variant() : state.rows[0][0];
    const std::int64_t xact = value.IsNumeric() ? value.ToInt64() : 0;
    if (xact == 1) return true;
    if (xact == -1) return false;
    return !ran;
  }

  void Close() override { Free(); }

  // The driver's cancel sends the server an attention for the running
  // statement; the statement then fails with "Operation canceled". A
  // commit runs on the connection handle, never on a statement, so it is
  // not touched.
  void Cancel() noexcept override {
    std::lock_guard lock(running_mutex_);
    if (running_ != SQL_NULL_HSTMT) SQLCancel(running_);
  }

 private:
  // Marks `s` as the running statement, for Cancel, while it runs and
  // its rows are read. An interrupt asked for just before the statement
  // was marked stops it here.
  class Running {
   public:
    Running(OdbcSession* session, const Statement& s) : session_(session) {
      std::lock_guard lock(session_->running_mutex_);
      if (ado::InterruptRequested()) ado::RaiseInterrupted();
      session_->running_ = s.get();
    }
    ~Running() {
      std::lock_guard lock(session_->running_mutex_);
      session_->running_ = SQL_NULL_HSTMT;
    }
    Running(const Running&) = delete;
    Running& operator=(const Running&) = delete;

   private:
    OdbcSession* session_;
  };

  void RequireOpen() const {
    if (!connected_) automation::Raise(automation::kErrAdoClosed);
  }

  void SetAutocommit(bool on) {
    Check(SQLSetConnectAttr(dbc_, SQL_ATTR_AUTOCOMMIT,
                            reinterpret_cast<SQLPOINTER>(on ? SQL_AUTOCOMMIT_ON
                                                            : SQL_AUTOCOMMIT_OFF),
                            SQL_IS_UINTEGER),
          SQL_HANDLE_DBC, dbc_, u"SQLSetConnectAttr");
    in_transaction_ = !on;
    statement_succeeded_ = false;
  }

  void EndTransaction(SQLSMALLINT how) {
    RequireOpen();
    const SQLRETURN rc = SQLEndTran(SQL_HANDLE_DBC, dbc_, how);
    if (!SQL_SUCCEEDED(rc)) {
      try {
        RaiseFrom(SQL_HANDLE_DBC, dbc_, u"SQLEndTran");
      } catch (...) {
        // A failed commit leaves the transaction to the caller's rollback;
        // a failed rollback leaves nothing to keep autocommit off for.
        if (how == SQL_ROLLBACK) SetAutocommitQuietly();
        throw;
      }
    }
    SetAutocommit(true);
  }

  void SetAutocommitQuietly() noexcept {
    SQLSetConnectAttr(dbc_, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON),
                      SQL_IS_UINTEGER);
    in_transaction_ = false;
  }

  void Free() noexcept {
    if (dbc_ != SQL_NULL_HDBC) {
      if (connected_) {
        if (in_transaction_) SQLEndTran(SQL_HANDLE_DBC, dbc_, SQL_ROLLBACK);
        SQLDisconnect(dbc_);
      }
      SQLFreeHandle(SQL_HANDLE_DBC, dbc_);
      dbc_ = SQL_NULL_HDBC;
    }
    if (env_ != SQL_NULL_HENV) {
      SQLFreeHandle(SQL_HANDLE_ENV, env_);
      env_ = SQL_NULL_HENV;
    }
    connected_ = false;
    in_transaction_ = false;
  }

  Text catalog_;
  SQLHENV env_ = SQL_NULL_HENV;
  SQLHDBC dbc_ = SQL_NULL_HDBC;
  bool connected_ = false;
  bool in_transaction_ = false;
  bool statement_succeeded_ = false;  // in the open transaction
  std::mutex running_mutex_;
  SQLHSTMT running_ = SQL_NULL_HSTMT;  // the statement Execute or Query runs now
};

class OdbcProvider final : public ado::Provider {
 public:
  std::span<const ado::ConnectionKey> Keys() const override { return ConnectionKeys(); }
  void CheckValues(const ado::ConnectionString& props) const override { odbc::CheckValues(props); }
  std::unique_ptr<ado::ProviderSession> Open(const ado::ConnectionString& props) override {
    return std::make_unique<OdbcSession>(props);
  }
};

}  // namespace

void RegisterProvider() {
  auto provider = std::make_shared<OdbcProvider>();
  for (const char16_t* name : {u"SQLOLEDB", u"MSOLEDBSQL", u"MSOLEDBSQL19", u"SQLNCLI11"})
    ado::RegisterProvider(Text(name), provider);
}

}  // namespace odbc

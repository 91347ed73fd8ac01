// ADO objects over real database files of the embedded server.
#include "ado/ado.h"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "ado/interrupt.h"
#include "ado/observer.h"
#include "ado/sql_text.h"
#include "ado/sql_types.h"
#include "adodb/late_bound.h"
#include "automation/error.h"
#include "raised_by.h"
#include "temp_server.h"

namespace {

using automation::Error;
using automation::Ref;
using automation::Text;
using automation::Variant;

// Runs connections, recordsets and streams against SQLite files in a temporary folder and compares
// what the caller got with what the observer was told and what the server reads back on its own.
// The fixture first creates a two-row Docs table, then installs the recorder, so the setup itself
// is not among the reports. Tests that must watch or disturb the provider register a wrapping one
// under its own name and choose it through the connection string. The interrupt request and the
// registered providers belong to no single connection, so a test that raises the interrupt also
// has to clear it.
constexpr const char* kDb = "ACCT001_2026";

// Every report of the observer, in order.
class Recorder : public ado::Observer {
 public:
  // Copies the event, so that tests can read it long after the call. Being noexcept, a failed
  // allocation here ends the process instead of reaching the connection.
  void OnOperation(const ado::OperationEvent& event) noexcept override { events.push_back(event); }
  // Joins the operation's name and the statement with a space, as in "execute delete from Docs".
  // The tests expect such entries for statements only, not for open, begin, commit, rollback or
  // close.
  void OnStart(ado::Operation op, const Text& /*database*/, const Text& sql) noexcept override {
    starts.push_back(std::string(ado::OperationName(op)) + " " + sql.ToUtf8());
  }
  std::vector<ado::OperationEvent> events;
  std::vector<std::string> starts;
};

// A session of the real provider that forwards every call; spies override
// what they watch.
class ForwardingSession : public ado::ProviderSession {
 public:
  // Takes over the inner session, which lives exactly as long as this wrapper. It must not be
  // null, since the calls go through it unchecked.
  explicit ForwardingSession(std::unique_ptr<ado::ProviderSession> inner)
      : inner_(std::move(inner)) {}
  Text Catalog() const override { return inner_->Catalog(); }
  // A spy that overrides this records first and then calls this version by its qualified name. An
  // unqualified call from the spy would call itself without end.
  std::int64_t Execute(const Text& sql, std::int32_t timeout) override {
    return inner_->Execute(sql, timeout);
  }
  ado::ResultSet Query(const Text& sql, std::int32_t timeout) override {
    return inner_->Query(sql, timeout);
  }
  void Begin() override { inner_->Begin(); }
  void Commit() override { inner_->Commit(); }
  void Rollback() override { inner_->Rollback(); }
  bool TransactionOpen() override { return inner_->TransactionOpen(); }
  void Close() override { inner_->Close(); }
  // Overrides have to stay noexcept too. The one in CancelSpy counts the call and does not pass it
  // on.
  void Cancel() noexcept override { inner_->Cancel(); }

 private:
  std::unique_ptr<ado::ProviderSession> inner_;
};

// A provider of the tests that takes the real provider's keys.
class SpyProvider : public ado::Provider {
 public:
  // Gives back a view of keys that the real provider owns, not a copy. With the same keys, a
  // test's connection string can stay as it is apart from the provider's name.
  std::span<const ado::ConnectionKey> Keys() const override {
    return ado::FindProvider(u"SQLite")->Keys();
  }
};

// Wraps the real provider's sessions and records the time limit that each
// statement was given.
class TimeoutSpy : public SpyProvider {
 public:
  // Every session gets a pointer to this provider's list, so the provider has to outlive the
  // sessions it opened.
  std::unique_ptr<ado::ProviderSession> Open(const ado::ConnectionString& props) override {
    auto inner = ado::FindProvider(u"SQLite")->Open(props);
    return std::make_unique<Session>(std::move(inner), &timeouts);
  }
  // One entry for each Execute or Query, in call order, with the sessions of this provider mixed
  // together.
  std::vector<std::int32_t> timeouts;

 private:
  class Session : public ForwardingSession {
   public:
    // Points to the vector itself and not to an element, so the list may grow while sessions hold
    // the pointer.
    Session(std::unique_ptr<ado::ProviderSession> inner, std::vector<std::int32_t>* timeouts)
        : ForwardingSession(std::move(inner)), timeouts_(timeouts) {}
    std::int64_t Execute(const Text& sql, std::int32_t timeout) override {
      // Recorded before the call is forwarded, so a statement that then fails still leaves its
      // limit in the list.
      timeouts_->push_back(timeout);
      return ForwardingSession::Execute(sql, timeout);
    }
    ado::ResultSet Query(const Text& sql, std::int32_t timeout) override {
      timeouts_->push_back(timeout);
      return ForwardingSession::Query(sql, timeout);
    }

   private:
    std::vector<std::int32_t>* timeouts_;
  };
};

// A provider whose refusal quotes the whole connection string and the bare
// password, as a server's login failure may.
class QuotingProvider : public SpyProvider {
 public:
  // There is no return statement: Raise has to leave by an exception, and no session ever exists.
  // With no password in the properties, the quoted one is empty.
  std::unique_ptr<ado::ProviderSession> Open(const ado::ConnectionString& props) override {
    automation::Raise(automation::kErrDatabase,
                      Text("Login failed with password '") +
                          props.Password().value_or(Text()) +
                          Text("' for \"") + props.ToText(false) + Text("\""));
  }
};

// Wraps the real provider's sessions and counts the calls of Cancel that
// reach each of them.
class CancelSpy : public SpyProvider {
 public:
  // The counter is added before the real session opens, because its address goes to the wrapper.
  // If that open fails, a zero entry stays behind and still takes a place in the order.
  std::unique_ptr<ado::ProviderSession> Open(const ado::ConnectionString& props) override {
    cancels.push_back(0);
    return std::make_unique<Session>(ado::FindProvider(u"SQLite")->Open(props),
                                     &cancels.back());
  }
  // A deque keeps its elements in place when one is added at the end. In a vector the second open
  // could move the counters and leave the first session writing to freed memory.
  std::deque<int> cancels;  // per session opened, in order

 private:
  class Session : public ForwardingSession {
   public:
    Session(std::unique_ptr<ado::ProviderSession> inner, int* cancels)
        : ForwardingSession(std::move(inner)), cancels_(cancels) {}
    // Counts without forwarding, so the SQLite session underneath does not learn of the cancel.
    void Cancel() noexcept override { ++*cancels_; }

   private:
    int* cancels_;
  };
};

using tqtest::RaisedBy;

// Gives each test its own server folder, database and recorder. Tests may change Docs freely, as
// the next one starts again from the same two rows.
class AdoTest : public ::testing::Test {
 protected:
  // Row 1 has a value in every column and row 2 has NULL for Amount and Blob, so one query covers
  // both kinds. The full-disk test calls this a second time; emplace then ends the earlier
  // observer scope before it starts a new one.
  void SetUp() override {
    server_.CreateDatabase(kDb,
                           "create table Docs(ID int primary key, Stamp timestamp,"
                           " cName nvarchar(20), Amount decimal(18,2), Blob varbinary(8));"
                           "insert into Docs(ID, Stamp, cName, Amount, Blob) values"
                           " (1, X'0000000000000001', '甲', 12.5, X'AB'),"
                           " (2, X'0000000000000002', 'two', NULL, NULL);");
    observing_.emplace(recorder_);
  }
  // Connections local to the test body are gone by now, so the close of a dropped one has still
  // been reported.
  void TearDown() override { observing_.reset(); }

  // The extra text adds further keys to the connection string, such as "User ID=sa;PWD=pw". A
  // failed open leaves here as the exception that Open raised.
  Ref<ado::Connection> OpenConnection(const Text& extra = {}) {
    auto conn = automation::MakeRef<ado::Connection>();
    conn->Open(server_.ConnectionString(kDb, extra));
    return conn;
  }

  Ref<ado::Recordset> OpenRecordset(const Ref<ado::Connection>& conn, const Text& sql) {
    auto rs = automation::MakeRef<ado::Recordset>();
    // Has to come before Open: on an open recordset the same call raises kErrAdoOpen, as
    // RecordsetStateErrors checks.
    rs->SetCursorLocation(ado::adUseClient);
    rs->Open(Variant(sql), Variant(conn), ado::adOpenForwardOnly, ado::adLockReadOnly,
             ado::adCmdText);
    return rs;
  }

  // Declared first and therefore destroyed last, after the observer scope and the recorder.
  tqtest::TempServer server_;
  std::shared_ptr<Recorder> recorder_ = std::make_shared<Recorder>();
  // The connections a test opens report to recorder_.
  std::optional<ado::ObserverScope> observing_;
};

// The row-version and character types, as every layer tells them apart:
// by name in any case, from the one type table.
TEST(SqlTypeNames, RowVersionAndCharacterTypesAreKnownByName) {
  // The plain "binary" row matters because a row-version column is reported with the binary type
  // too, and only the name tells them apart here. An unknown or empty name belongs to neither
  // group and raises nothing.
  const struct {
    const char* name;
    bool row_version;
    bool character;
  } cases[] = {
      {"timestamp", true, false}, {"ROWVERSION", true, false}, {"binary", false, false},
      {"varbinary", false, false}, {"char", false, true},      {"VarChar", false, true},
      {"nchar", false, true},     {"nvarchar", false, true},   {"text", false, true},
      {"NTEXT", false, true},     {"sysname", false, true},    {"int", false, false},
      {"datetime", false, false}, {"nosuch", false, false},    {"", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ado::IsRowVersionTypeName(c.name), c.row_version) << c.name;
    EXPECT_EQ(ado::IsCharacterTypeName(c.name), c.character) << c.name;
  }
}

// Walks the cursor from the first row to one step past the end, where the rules change: leaving
// the last row is allowed, moving on from the end is not.
TEST_F(AdoTest, ClientCursorReadsEveryRowInOrder) {
  auto conn = OpenConnection();
  auto rs = OpenRecordset(conn, u"select ID, cName, Amount from Docs order by ID");
  EXPECT_EQ(rs->State(), ado::adStateOpen);
  EXPECT_EQ(rs->RecordCount(), 2);
  ASSERT_FALSE(rs->Eof());
  // Fetched once and used for both rows: the collection follows the recordset's current row, so
  // Item(0) gives 1 now and 2 after MoveNext.
  auto fields = rs->Fields();
  ASSERT_EQ(fields->Count(), 3);
  // The type is spelled out because a bare 0 also converts to a null pointer and could be taken
  // for a text.
  EXPECT_EQ(fields->Item(std::int32_t{0})->Value().ToInt64(), 1);
  EXPECT_EQ(fields->Item("cname")->Value().ToText(), Text("甲"));
  EXPECT_DOUBLE_EQ(fields->Item("Amount")->Value().ToDouble(), 12.5);
  rs->MoveNext();
  ASSERT_FALSE(rs->Eof());
  EXPECT_EQ(fields->Item(std::int32_t{0})->Value().ToInt64(), 2);
  EXPECT_TRUE(fields->Item("Amount")->Value().IsNull());
  // Moving off the last row raises nothing and only sets Eof. The next MoveNext has no row to
  // leave and raises kErrAdoBofEof.
  rs->MoveNext();
  EXPECT_TRUE(rs->Eof());
  EXPECT_EQ(RaisedBy([&] { rs->MoveNext(); }).Number(), automation::kErrAdoBofEof);
  rs->Close();
  EXPECT_EQ(rs->State(), ado::adStateClosed);
}

// The column discovery of the carry-forward: a query that selects no row
// still describes every column, in the table's order, with ADO's types.
TEST_F(AdoTest, QueryWithNoRowDescribesColumns) {
  auto conn = OpenConnection();
  auto rs = automation::MakeRef<ado::Recordset>();
  rs->SetCursorLocation(ado::adUseClient);
  rs->Open(Variant(Text(u"select top 1 * from Docs with (nolock) where 1=2")), Variant(conn),
           ado::adOpenStatic, ado::adLockReadOnly, ado::adCmdText);
  // Only an empty result is at its beginning and at its end at once.
  EXPECT_TRUE(rs->Eof());
  EXPECT_TRUE(rs->Bof());
  auto fields = rs->Fields();
  struct Column {
    const char* name;
    std::int32_t type;
    bool row_version;
  };
  // Follows the column types of the table in SetUp: int, timestamp, nvarchar, decimal and
  // varbinary. Stamp reads as adBinary, so the row-version bit in its attributes is the only sign
  // of what it is.
  const Column expected[] = {{"ID", ado::adInteger, false},
                             {"Stamp", ado::adBinary, true},
                             {"cName", ado::adVarWChar, false},
                             {"Amount", ado::adNumeric, false},
                             {"Blob", ado::adVarBinary, false}};
  // Has to stop the test on a mismatch, since the loop below uses the field position as an index
  // into expected.
  ASSERT_EQ(fields->Count(), static_cast<std::int32_t>(std::size(expected)));
  for (std::int32_t i = 0; i < fields->Count(); ++i) {
    const Column& c = expected[i];
    auto field = fields->Item(i);
    EXPECT_EQ(field->Name(), Text(c.name)) << "column " << i;
    EXPECT_EQ(field->Type(), c.type) << c.name;
    EXPECT_EQ((field->Attributes() & ado::adFldRowVersion) != 0, c.row_version) << c.name;
    // Name, type and attributes can be read without a row, but a value needs a current one.
    EXPECT_EQ(RaisedBy([&] { field->Value(); }).Number(), automation::kErrAdoBofEof) << c.name;
  }
}

// The query has two columns, so 0 and 1 are the valid positions and 2 is the first one past the
// end. Names match in any case, and integers of different widths count as the same position.
TEST_F(AdoTest, FieldsItemByPositionOrName) {
  auto conn = OpenConnection();
  auto rs = OpenRecordset(conn, u"select ID, cName from Docs where ID = 1");
  auto fields = rs->Fields();
  struct Case {
    const char* label;
    // An empty Variant is not position 0: it is refused like an unknown name.
    Variant index;
    const char* name;  // nullptr: 3265 expected
  };
  const Case cases[] = {
      {"16-bit position", Variant(std::int16_t{1}), "cName"},
      {"32-bit position", Variant(std::int32_t{0}), "ID"},
      {"64-bit position", Variant(std::int64_t{1}), "cName"},
      {"name, other case", Variant("CNAME"), "cName"},
      {"name", Variant("ID"), "ID"},
      {"negative position", Variant(std::int32_t{-1}), nullptr},
      {"position past the end", Variant(std::int32_t{2}), nullptr},
      {"unknown name", Variant("cCode"), nullptr},
      {"empty index", Variant(), nullptr},
  };
  for (const Case& c : cases) {
    if (c.name) {
      Ref<adodb::Field> field;
      EXPECT_NO_THROW(field = fields->Item(c.index)) << c.label;
      // A throw in the line above is recorded as a failure but does not stop the loop, so field
      // may still be null here.
      if (field) {
        EXPECT_EQ(field->Name(), Text(c.name)) << c.label;
      }
    } else {
      EXPECT_EQ(RaisedBy([&] { fields->Item(c.index); }).Number(), automation::kErrAdoItemNotFound)
          << c.label;
    }
  }
}

// The cases share a few recordsets, which works only because a refused call changes no state:
// closed_rs goes through nine failing calls and is still closed after the last one.
TEST_F(AdoTest, RecordsetStateErrors) {
  auto conn = OpenConnection();
  auto closed_conn = automation::MakeRef<ado::Connection>();
  auto open_rs = OpenRecordset(conn, u"select ID from Docs");
  // Taken while the recordset is open and used after it is closed, to show that a field does not
  // keep its last value.
  auto kept_field = open_rs->Fields()->Item(std::int32_t{0});
  auto closed_rs = automation::MakeRef<ado::Recordset>();
  auto reopened = OpenRecordset(conn, u"select ID from Docs");
  reopened->Close();

  struct Case {
    const char* label;
    std::function<void()> call;
    std::int32_t number;
  };
  // In the Open calls the numbers 0, 1, 1 stand for forward-only, read-only and command text, in
  // argument order; 99 is no command type. The lambdas hold references to the objects above, so
  // they can only be called inside this test.
  const Case cases[] = {
      {"Eof before Open", [&] { closed_rs->Eof(); }, automation::kErrAdoClosed},
      {"Fields before Open", [&] { closed_rs->Fields(); }, automation::kErrAdoClosed},
      {"Close before Open", [&] { closed_rs->Close(); }, automation::kErrAdoClosed},
      {"MoveNext before Open", [&] { closed_rs->MoveNext(); }, automation::kErrAdoClosed},
      {"Eof after Close", [&] { reopened->Eof(); }, automation::kErrAdoClosed},
      {"Close twice", [&] { reopened->Close(); }, automation::kErrAdoClosed},
      {"Open when open", [&] { open_rs->Open(Variant("select 1"), Variant(conn), 0, 1, 1); },
       automation::kErrAdoOpen},
      {"CursorLocation when open", [&] { open_rs->SetCursorLocation(ado::adUseServer); },
       automation::kErrAdoOpen},
      {"CursorLocation out of range", [&] { closed_rs->SetCursorLocation(7); },
       automation::kErrAdoArgs},
      {"closed connection",
       [&] { closed_rs->Open(Variant("select ID from Docs"), Variant(closed_conn), 0, 1, 1); },
       automation::kErrAdoClosed},
      {"connection is a text",
       [&] {
         closed_rs->Open(Variant("select ID from Docs"), Variant("Provider=SQLite"), 0, 1, 1);
       },
       automation::kErrAdoArgs},
      {"source is a number",
       [&] { closed_rs->Open(Variant(std::int32_t{1}), Variant(conn), 0, 1, 1); },
       automation::kErrAdoArgs},
      {"unknown options",
       [&] { closed_rs->Open(Variant("select ID from Docs"), Variant(conn), 0, 1, 99); },
       automation::kErrAdoArgs},
  };
  for (const Case& c : cases) EXPECT_EQ(RaisedBy(c.call).Number(), c.number) << c.label;

  // Closed only now, because two of the cases above need a recordset that is open.
  open_rs->Close();
  EXPECT_EQ(RaisedBy([&] { kept_field->Value(); }).Number(), automation::kErrAdoClosed)
      << "a field kept past its recordset's Close";
  EXPECT_EQ(closed_rs->State(), ado::adStateClosed) << "failed Opens leave it closed";
}

// With adCmdTable the source is a table name and not a statement, so the recordset has to build
// the select and quote the name itself.
TEST_F(AdoTest, TableSourceIsOneBracketedName) {
  auto conn = OpenConnection();
  auto rs = automation::MakeRef<ado::Recordset>();
  rs->Open(Variant("Docs"), Variant(conn), ado::adOpenStatic, ado::adLockReadOnly, ado::adCmdTable);
  EXPECT_EQ(rs->RecordCount(), 2);
  rs->Close();
  // A name that tries to end the identifier stays one (unknown) name.
  auto error = RaisedBy([&] {
    // Set between plain brackets, this text would read [Docs]; delete from [Docs] and run as two
    // statements. With the closing bracket doubled it is a single name that matches no table.
    rs->Open(Variant("Docs]; delete from [Docs"), Variant(conn), ado::adOpenStatic,
             ado::adLockReadOnly, ado::adCmdTable);
  });
  // Only asks that some error was raised, without fixing its number. The row count read by the
  // server then shows that no delete ran.
  EXPECT_NE(error.Number(), 0);
  EXPECT_EQ(server_.NativeQuery(kDb, "select count(*) from Docs"), (tqtest::Rows{{"2"}}));
}

// A quoted value comes back from the server as itself, and a quoted name
// names exactly one table, whatever quotes or brackets they hold.
TEST_F(AdoTest, QuotedValuesAndNamesStayOneToken) {
  // Covers the empty text, lone and doubled quotes, a closing bracket inside and at the end, a
  // text shaped like a second statement, and quotes and brackets between characters outside ASCII.
  const std::vector<Text> cases = {
      u"",    u"plain", u"it's", u"'",       u"''", u"x'; delete from Docs --",
      u"a]b", u"]]",    u"[x]",  u"甲'乙]丙"};
  auto conn = OpenConnection();
  for (const Text& value : cases) {
    SCOPED_TRACE(value.ToUtf8());
    // One round trip tests the literal: the server parses the quoted form and has to give back the
    // original text, which it would not do if a quote ended the literal early.
    auto rs = OpenRecordset(conn, u"select " + ado::QuoteLiteral(value) + u" as v");
    EXPECT_EQ(rs->Fields()->Item(Variant(u"v"))->Value().ToText(), value);
    rs->Close();
    // The empty text is a valid value but is not tried as a table name, so the second half is left
    // out for it.
    if (value.IsEmpty()) continue;
    // Create, insert and select each quote the name afresh, and the 7 comes back only if all three
    // name the same table. The values differ from each other, so no create meets an existing
    // table.
    conn->Execute(u"create table " + ado::QuoteName(value) + u" (n int)");
    conn->Execute(u"insert into " + ado::QuoteName(value) + u" values (7)");
    rs = OpenRecordset(conn, u"select n from " + ado::QuoteName(value));
    EXPECT_EQ(rs->Fields()->Item(Variant(u"n"))->Value().ToInt64(), 7);
    rs->Close();
  }
  // One of the values carries a delete from Docs; both rows are still there only if it was stored
  // and named as plain text.
  EXPECT_EQ(server_.NativeQuery(kDb, "select count(*) from Docs"), (tqtest::Rows{{"2"}}));
  // The exact texts, as the component's statements depend on them.
  EXPECT_EQ(ado::QuoteLiteral(u"it's"), Text(u"'it''s'"));
  EXPECT_EQ(ado::QuoteName(u"a]b"), Text(u"[a]]b]"));
}

// The trace of a run is built from these reports: every operation, in
// order, with the statement text exactly as the caller gave it.
TEST_F(AdoTest, ObserverSeesEveryOperation) {
  // Adds a third row, which is why the delete in the second transaction reports 3 rows and not 2.
  const Text insert = u"insert into Docs (ID, cName) values (3, N'丙')";
  // The uneven letter case is deliberate: a layer that tidied the statement would change the
  // recorded text and fail the comparison.
  const Text query = u"Select * FROM Docs where ID=3";
  {
    auto conn = OpenConnection();
    conn->BeginTrans();
    EXPECT_EQ(conn->Execute(insert), 1);
    OpenRecordset(conn, query)->Close();
    conn->CommitTrans();
    conn->BeginTrans();
    conn->Execute(u"delete from Docs");
    conn->RollbackTrans();
    // Closes by hand before the reference goes away at the end of the block. Only one close is
    // expected, so dropping an already closed connection must report nothing further.
    conn->Close();
  }
  struct Expected {
    const char* op;
    Text sql;
    std::int64_t rows;
  };
  // The count is the number of rows changed or read, and 0 for operations that carry no statement.
  // The refilled transaction shows both: 3 for the delete, and 0 for the rollback that undoes it.
  const Expected expected[] = {{"open", {}, 0},
                               {"begin", {}, 0},
                               {"execute", insert, 1},
                               {"query", query, 1},
                               {"commit", {}, 0},
                               {"begin", {}, 0},
                               {"execute", u"delete from Docs", 3},
                               {"rollback", {}, 0},
                               {"close", {}, 0}};
  const auto& events = recorder_->events;
  // The loop below indexes expected by the event's position, so a different number of events has
  // to end the test here.
  ASSERT_EQ(events.size(), std::size(expected));
  for (std::size_t i = 0; i < events.size(); ++i) {
    const Expected& e = expected[i];
    EXPECT_STREQ(ado::OperationName(events[i].op), e.op) << "event " << i;
    EXPECT_EQ(events[i].sql, e.sql) << "event " << i << " " << e.op;
    EXPECT_EQ(events[i].rows, e.rows) << "event " << i << " " << e.op;
    // The database is named in every report, those of the open and the close included.
    EXPECT_EQ(events[i].database, Text(kDb)) << "event " << i << " " << e.op;
    EXPECT_FALSE(events[i].error.has_value()) << "event " << i << " " << e.op;
    EXPECT_GE(events[i].ms, 0) << "event " << i << " " << e.op;
  }
  EXPECT_EQ(recorder_->starts,
            (std::vector<std::string>{"execute " + insert.ToUtf8(), "query " + query.ToUtf8(),
                                      "execute delete from Docs"}));
}

// Runs the same bad statement directly on the server and then through a connection. The direct
// error is the reference, so the test does not depend on the server's wording.
TEST_F(AdoTest, FailedStatementReachesCallerAndObserverUnchanged) {
  const Text bad = u"select nothing from NoSuchTable";
  Error direct = RaisedBy([&] { server_.Query(kDb, bad); });
  auto conn = OpenConnection();
  Error through_ado = RaisedBy([&] { conn->Query(bad); });
  EXPECT_EQ(through_ado.Number(), direct.Number());
  EXPECT_EQ(through_ado.Description(), direct.Description());
  ASSERT_FALSE(recorder_->events.empty());
  // Earlier entries, such as that of the open, come before it; the failed query has to be the
  // latest report and carry both the statement and the error.
  const auto& last = recorder_->events.back();
  EXPECT_EQ(last.op, ado::Operation::kQuery);
  EXPECT_EQ(last.sql, bad);
  ASSERT_TRUE(last.error.has_value());
  EXPECT_EQ(*last.error, direct.Description());
}

// A forward-only read: the columns once, before any row, then every row in
// the server's order; the observer sees one query with the rows handed on.
TEST_F(AdoTest, StreamHandsOnEveryRowInOrderAfterTheColumns) {
  struct Case {
    const char* label;
    Text sql;
    std::vector<std::string> rows;  // "ID cName"
  };
  // The descending order differs from the order of insertion, so rows handed on in storage order
  // would be noticed. The second case expects the column callback to run even though no row
  // follows.
  const Case cases[] = {
      {"rows", u"select ID, cName from Docs order by ID desc", {"2 two", "1 甲"}},
      {"no row", u"select ID, cName from Docs where ID > 9", {}},
  };
  auto conn = OpenConnection();
  for (const Case& c : cases) {
    // Both cases use one connection and one recorder. Clearing here drops the open on the first
    // pass and the earlier query on the second, so exactly one event is left to check.
    recorder_->events.clear();
    recorder_->starts.clear();
    std::vector<std::string> calls;
    const std::int64_t handed = conn->Stream(
        c.sql,
        [&](const std::vector<ado::ColumnInfo>& columns) {
          std::string names = "columns";
          for (const auto& column : columns) names += " " + column.name.ToUtf8();
          calls.push_back(names);
        },
        [&](const std::vector<Variant>& row) {
          // Inside a lambda a failed ASSERT returns from the lambda only, so the read itself would
          // go on. It protects the two index accesses below.
          ASSERT_EQ(row.size(), 2u);
          calls.push_back(row[0].ToText().ToUtf8() + " " + row[1].ToText().ToUtf8());
        });
    // For the first case the full list is "columns ID cName", "2 two", "1 甲", and the call returns
    // 2, since the column callback is not counted.
    std::vector<std::string> expected = {"columns ID cName"};
    expected.insert(expected.end(), c.rows.begin(), c.rows.end());
    EXPECT_EQ(calls, expected) << c.label;
    EXPECT_EQ(handed, static_cast<std::int64_t>(c.rows.size())) << c.label;
    ASSERT_EQ(recorder_->events.size(), 1u) << c.label;
    EXPECT_EQ(recorder_->events[0].op, ado::Operation::kQuery) << c.label;
    EXPECT_EQ(recorder_->events[0].sql, c.sql) << c.label;
    EXPECT_EQ(recorder_->events[0].rows, handed) << c.label;
    EXPECT_EQ(recorder_->starts, (std::vector<std::string>{"query " + c.sql.ToUtf8()})) << c.label;
  }
}

// A read that fails, in the server or in the caller's own callback, ends
// with the one error type, reported as the query's failure; the connection
// and its transaction go on.
TEST_F(AdoTest, StreamThatFailsLeavesTheConnectionAndItsTransactionUsable) {
  struct Case {
    const char* label;
    Text sql;
    std::function<void()> on_row;
    std::string description;  // what the caller and the observer are told
  };
  // The description is only a part of the expected text, because the server may put its own words
  // around the table's name. In the first case the row callback is never reached.
  const Case cases[] = {
      {"the server refuses the query", u"select x from NoSuchTable", [] {}, "NoSuchTable"},
      {"the callback raises", u"select ID from Docs",
       [] { automation::Raise(automation::kErrInvalidCall, Text(u"stop here")); }, "stop here"},
      {"the callback throws another exception", u"select ID from Docs",
       [] { throw std::runtime_error("out of room"); }, "out of room"},
  };
  for (const Case& c : cases) {
    // A new connection for each case, so that what one failure leaves behind cannot hide in the
    // next.
    auto conn = OpenConnection();
    conn->BeginTrans();
    conn->Execute(u"delete from Docs where ID = 1");
    recorder_->events.clear();
    const Error e =
        RaisedBy([&] { conn->Stream(c.sql, [](auto&) {}, [&](auto&) { c.on_row(); }); });
    EXPECT_NE(e.Description().ToUtf8().find(c.description), std::string::npos)
        << c.label << ": " << e.Description().ToUtf8();
    // One failed read gives one report, even where the failure began in the callback and not in
    // the server.
    ASSERT_EQ(recorder_->events.size(), 1u) << c.label;
    EXPECT_EQ(recorder_->events[0].error, e.Description()) << c.label;
    // Two rows less the one deleted above gives 1. This shows that the failed read neither ended
    // the transaction nor undid its delete.
    EXPECT_EQ(conn->Query(u"select count(*) from Docs").rows[0][0].ToInt64(), 1) << c.label;
    conn->CommitTrans();
    EXPECT_EQ(server_.NativeQuery(kDb, "select count(*) from Docs"), (tqtest::Rows{{"1"}}))
        << c.label;
    // Puts row 1 back for the next case, as the delete was committed. Only the row count is
    // checked here, so the other columns may stay empty.
    server_.Native(kDb, "insert into Docs(ID, cName) values (1, '甲')");
  }
}

// A password given in the connection string or as an argument appears in no
// error, no report and no property.
TEST_F(AdoTest, PasswordIsNeverShown) {
  const std::string secret = "Tr0ub4dor&3";
  struct Case {
    const char* label;
    Text catalog;
    Text extra;
    Text password_argument;
  };
  ado::RegisterProvider(u"Quoting", std::make_shared<QuotingProvider>());
  // Covers three moments at which a password could slip out: a provider that refuses and quotes
  // it, a database that does not exist, and a good connection on which a later statement fails.
  // The password arrives under either key, under both at once, or as an argument.
  const Case cases[] = {
      {"provider quotes PWD", u"Quoting", Text("PWD=" + secret), {}},
      {"provider quotes Password", u"Quoting", Text("Password=" + secret), {}},
      {"provider quotes the argument", u"Quoting", {}, Text(secret)},
      {"provider quotes Password given before PWD", u"Quoting",
       Text("Password=" + secret + ";PWD=decoy"), {}},
      {"PWD key, missing database", u"NoSuchDb", Text("PWD=" + secret), {}},
      {"Password key, missing database", u"NoSuchDb", Text("Password=" + secret), {}},
      {"password argument, missing database", u"NoSuchDb", {}, Text(secret)},
      {"password argument holding ';'", u"NoSuchDb", {}, Text(secret + ";x")},
      {"PWD key, good database", Text(kDb), Text("PWD=" + secret), {}},
  };
  for (const Case& c : cases) {
    recorder_->events.clear();
    auto conn = automation::MakeRef<ado::Connection>();
    std::string shown;
    Text cs = server_.ConnectionString(c.catalog, c.extra);
    // The catalog name "Quoting" only serves as a mark for the rows that should go to the quoting
    // provider; the rest of the connection string stays the same.
    if (c.catalog == Text(u"Quoting")) cs = cs.Replace(u"Provider=SQLite", u"Provider=Quoting");
    // Whichever way the case ends, all text that a caller could see is gathered in one string and
    // searched once at the end.
    try {
      conn->Open(cs, Text(), c.password_argument);
      shown += conn->ConnectionString().ToUtf8();
      auto props = conn->Properties();
      for (std::int32_t i = 0; i < props->Count(); ++i)
        shown += props->Item(i)->Name().ToUtf8() + "=" + props->Item(i)->Value().ToText().ToUtf8();
      try {
        conn->Execute(u"select 1 from NoSuchTable");
      } catch (const Error& e) {
        shown += e.Description().ToUtf8();
      }
    } catch (const Error& e) {
      shown += e.Description().ToUtf8() + e.Source().ToUtf8();
    }
    for (const auto& event : recorder_->events)
      if (event.error) shown += event.error->ToUtf8();
    // Without any report, the search below would pass for want of anything to search.
    EXPECT_FALSE(recorder_->events.empty()) << c.label;
    // Looks for the first six characters only, so a password that was cut short or partly masked
    // still counts as shown.
    EXPECT_EQ(shown.find(secret.substr(0, 6)), std::string::npos) << c.label << ": " << shown;
  }
}

// Opens with a user and a password to show the difference: the user can be read as a property,
// while asking for the password's key raises the same error as an unknown name.
TEST_F(AdoTest, PropertiesNameTheOpenedDatabase) {
  auto conn = OpenConnection(u"User ID=sa;PWD=pw");
  auto props = conn->Properties();
  EXPECT_EQ(props->Item("Initial Catalog")->Value().ToText(), Text(kDb));
  EXPECT_EQ(props->Item("initial catalog")->Value().ToText(), conn->Catalog());
  EXPECT_EQ(props->Item("Provider")->Value().ToText(), Text("SQLite"));
  EXPECT_EQ(props->Item("Data Source")->Value().ToText(), Text(server_.Dir().string()));
  EXPECT_EQ(props->Item("User ID")->Value().ToText(), Text("sa"));
  EXPECT_EQ(RaisedBy([&] { props->Item("PWD"); }).Number(), automation::kErrAdoItemNotFound);
  conn->Close();
  // The properties describe the last open and stay readable after Close.
  EXPECT_EQ(conn->Properties()->Item("Initial Catalog")->Value().ToText(), Text(kDb))
      << "after Close";
}

// An unusable provider has to fail on Open with its own error number and a text that names the
// cause: the provider asked for, or the key that is missing or empty.
TEST_F(AdoTest, ProviderMustBeRegistered) {
  struct Case {
    const char* label;
    Text connection_string;
    const char* named;
  };
  const Case cases[] = {
      {"unknown provider", u"Provider=SQLOLEDB;Data Source=.;Initial Catalog=x", "SQLOLEDB"},
      {"no provider key", u"Data Source=.;Initial Catalog=x", "Provider"},
      {"empty provider", u"Provider=;Data Source=.", "Provider"},
  };
  for (const Case& c : cases) {
    auto conn = automation::MakeRef<ado::Connection>();
    Error e = RaisedBy([&] { conn->Open(c.connection_string); });
    EXPECT_EQ(e.Number(), automation::kErrAdoProviderNotFound) << c.label;
    const std::string text = e.Description().ToUtf8();
    EXPECT_NE(text.find("Provider cannot be found. It may not be properly installed."),
              std::string::npos)
        << c.label << ": " << text;
    EXPECT_NE(text.find(c.named), std::string::npos) << c.label << ": " << text;
    // A refused open leaves the object as it was, so it can be opened again with another string.
    EXPECT_EQ(conn->State(), ado::adStateClosed) << c.label;
  }
}

TEST_F(AdoTest, CommandTimeoutReachesEveryStatement) {
  auto spy = std::make_shared<TimeoutSpy>();
  ado::RegisterProvider(u"TimeoutSpy", spy);
  auto conn = automation::MakeRef<ado::Connection>();
  // Spelled in lower case, unlike the registered name, so the open succeeds only if providers are
  // found in any case.
  Text cs = server_.ConnectionString(kDb).Replace(u"Provider=SQLite", u"Provider=timeoutspy");
  conn->Open(cs);
  // The limit of a new connection before anyone sets it; the update below is expected to carry it.
  EXPECT_EQ(conn->CommandTimeout(), 30);
  conn->Execute(u"update Docs set cName = cName");
  conn->SetCommandTimeout(0);
  // The recordset's query runs under the connection's limit as it is at that moment: the list
  // reads 30 for the update and 0 for this query.
  OpenRecordset(conn, u"select ID from Docs")->Close();
  EXPECT_EQ(spy->timeouts, (std::vector<std::int32_t>{30, 0}));
  // A refused value must not replace the old one, so the limit stays 0.
  EXPECT_EQ(RaisedBy([&] { conn->SetCommandTimeout(-1); }).Number(), automation::kErrAdoArgs);
  EXPECT_EQ(conn->CommandTimeout(), 0);
}

// The cases need conn open but outside a transaction, so the first begin that succeeds comes only
// after the loop.
TEST_F(AdoTest, TransactionCallsOutOfOrder) {
  auto conn = OpenConnection();
  auto closed = automation::MakeRef<ado::Connection>();
  struct Case {
    const char* label;
    std::function<void()> call;
    std::int32_t number;
    const char* description;  // nullptr: the standard one
  };
  const Case cases[] = {
      {"commit without begin", [&] { conn->CommitTrans(); }, automation::kErrDatabase,
       "No transaction is active."},
      {"rollback without begin", [&] { conn->RollbackTrans(); }, automation::kErrDatabase,
       "No transaction is active."},
      {"execute when closed", [&] { closed->Execute(u"select 1"); }, automation::kErrAdoClosed,
       nullptr},
      {"begin when closed", [&] { closed->BeginTrans(); }, automation::kErrAdoClosed, nullptr},
      {"close when closed", [&] { closed->Close(); }, automation::kErrAdoClosed, nullptr},
      {"open when open", [&] { conn->Open(server_.ConnectionString(kDb)); },
       automation::kErrAdoOpen, nullptr},
  };
  for (const Case& c : cases) {
    Error e = RaisedBy(c.call);
    EXPECT_EQ(e.Number(), c.number) << c.label;
    if (c.description) {
      EXPECT_EQ(e.Description(), Text(c.description)) << c.label;
    }
  }
  // Returns the nesting level of the new transaction. It is 1 here and cannot go higher, as a
  // second begin is refused.
  EXPECT_EQ(conn->BeginTrans(), 1);
  EXPECT_EQ(RaisedBy([&] { conn->BeginTrans(); }).Number(), automation::kErrDatabase)
      << "nested begin";
  EXPECT_TRUE(conn->InTransaction()) << "a refused nested begin keeps the transaction";
}

// Closing or dropping a connection abandons its open transaction.
TEST_F(AdoTest, AbandonedTransactionIsRolledBack) {
  const char* ways[] = {"Close", "last reference dropped"};
  for (const char* way : ways) {
    recorder_->events.clear();
    {
      auto conn = OpenConnection();
      conn->BeginTrans();
      conn->Execute(u"delete from Docs");
      // For the other way nothing is done here: the connection's only reference goes at the
      // closing brace, and the connection has to clean up by itself.
      if (std::string(way) == "Close") conn->Close();
    }
    EXPECT_EQ(server_.NativeQuery(kDb, "select count(*) from Docs"), (tqtest::Rows{{"2"}})) << way;
    // The positions below are counted back from the end in an unsigned type, so with fewer than
    // two events n - 2 would wrap round to a huge index.
    ASSERT_GE(recorder_->events.size(), 2u) << way;
    const auto n = recorder_->events.size();
    // The rollback has to come before the close in both ways, and is reported although the caller
    // never asked for it.
    EXPECT_EQ(recorder_->events[n - 2].op, ado::Operation::kRollback) << way;
    EXPECT_EQ(recorder_->events[n - 1].op, ado::Operation::kClose) << way;
  }
}

// When the server ends the caller's transaction on its own (SQLite rolls it
// back whole after an interrupted write or a full disk), nothing may run
// outside it: each later statement and the commit fail naming the first
// error, the rollback that ends it succeeds, and nothing of the transaction
// is kept, neither before the failure nor after it.
class LostTransactionTest : public AdoTest {
 protected:
  // Opens a transaction, changes a row, runs `before_fatal` and then
  // `fatal` (which must make the server end the transaction), then tries to
  // go on as a caller that ignores the error would.
  void ExpectRestRefused(const Ref<ado::Connection>& conn,
                         const std::function<void()>& before_fatal, const Text& fatal,
                         const std::string& cause) {
    conn->BeginTrans();
    // Gives the transaction a change to lose. If row 1 later reads "甲" again, the whole
    // transaction was undone and not just the failing statement.
    EXPECT_EQ(conn->Execute(u"update Docs set cName = 'changed' where ID = 1"), 1);
    before_fatal();
    const Error first = RaisedBy([&] { conn->Execute(fatal); });
    EXPECT_EQ(first.Description().ToUtf8(), cause);
    // The server's transaction is already gone, but the connection goes on counting one as open.
    // Otherwise the next statement would run and be kept on its own, outside any transaction.
    ASSERT_TRUE(conn->InTransaction()) << "the caller has not ended the transaction yet";

    // From here on the recorder should hold only the refused calls.
    recorder_->events.clear();
    // The first error is quoted inside the later ones, so a time limit reads "after an earlier
    // error (Query timeout expired); none of its changes can be committed".
    const std::string lost = "The server ended the transaction after an earlier error (" + cause +
                             "); none of its changes can be committed. Roll the transaction "
                             "back before running further statements.";
    // Four calls are refused but only three reports are expected: RequireCommittable asks about
    // the state and is no operation for the observer.
    const std::function<void()> refused[] = {
        [&] { conn->Execute(u"delete from Docs"); },
        [&] { conn->Query(u"select count(*) from Docs"); },
        [&] { conn->CommitTrans(); },
        [&] { conn->RequireCommittable(); },
    };
    for (const auto& call : refused) {
      const Error e = RaisedBy(call);
      EXPECT_EQ(e.Number(), automation::kErrDatabase);
      EXPECT_EQ(e.Description().ToUtf8(), lost);
    }
    // The observer sees each refused operation as failed.
    ASSERT_EQ(recorder_->events.size(), 3u);
    for (const auto& event : recorder_->events) {
      EXPECT_EQ(event.error.value_or(Text()).ToUtf8(), lost) << ado::OperationName(event.op);
    }
    EXPECT_TRUE(conn->InTransaction()) << "a refused commit leaves the transaction to roll back";

    // Has to succeed although the server has nothing left to roll back, since it is the caller's
    // one way out of the refused state.
    conn->RollbackTrans();
    EXPECT_FALSE(conn->InTransaction());
    EXPECT_EQ(RowsOf(conn), (tqtest::Rows{{"1", "甲"}, {"2", "two"}}))
        << "the delete ran outside the transaction, or the update was kept";

    // The connection is whole again: a new transaction commits.
    after_rollback_();
    // Comes after the hook above, which in the full-disk test frees the space that this
    // transaction needs.
    conn->BeginTrans();
    conn->Execute(u"delete from Docs where ID = 2");
    conn->CommitTrans();
    EXPECT_EQ(RowsOf(conn), (tqtest::Rows{{"1", "甲"}}));
  }

  // A lambda that does nothing, because calling an empty std::function throws. A test replaces it
  // when something must be repaired between the rollback and the next transaction.
  std::function<void()> after_rollback_ = [] {};

  // Docs as the file holds it, read by another connection.
  static tqtest::Rows RowsOf(const Ref<ado::Connection>& conn) {
    auto other = automation::MakeRef<ado::Connection>();
    // Being a connection of its own, it sees only what was committed. It also reports to the
    // recorder, so the events have to be checked before this is called.
    other->Open(conn->ConnectionString());
    tqtest::Rows rows;
    for (const auto& row : other->Query(u"select ID, cName from Docs order by ID").rows) {
      rows.push_back({row[0].ToText().ToUtf8(), row[1].ToText().ToUtf8()});
    }
    return rows;
  }
};

TEST_F(LostTransactionTest, InterruptedWriteRefusesTheRest) {
  // A write that the statement time limit interrupts: SQLite rolls back the
  // whole transaction, as it does for a full disk (tested below and through
  // the program), without needing a small file system.
  server_.Native(kDb,
                 "create table n (i int); create table Sink (i int);"
                 "with recursive c(i) as (select 1 union all select i + 1 from c where i < 2000) "
                 "insert into n select i from c;");
  auto conn = OpenConnection();
  // One second, and it holds for every statement of this connection; the short updates and deletes
  // finish well within it.
  conn->SetCommandTimeout(1);
  // The table n holds 1 to 2000, so the join has 2000 x 2000 x 2000, or 8 billion, combinations. A
  // sum of two positive numbers never equals a negative one, so no row is found early and the
  // statement is still running when the limit strikes.
  ExpectRestRefused(
      conn, [] {}, u"insert into Sink select a.i from n a, n b, n c where a.i + b.i = -c.i",
      "Query timeout expired");
}

// The mount covers the folder that the fixture has already filled, so the first database is hidden
// until the unmount and a second one is made in the small file system.
TEST_F(LostTransactionTest, FullDiskRefusesTheRest) {
  if (::geteuid() != 0) GTEST_SKIP() << "making a small file system needs root";
  // The server folder becomes a small tmpfs holding the database, filled up
  // so that the first page the transaction must journal finds no room.
  if (::mount("tmpfs", server_.Dir().c_str(), "tmpfs", 0, "size=1m") != 0) {
    GTEST_SKIP() << "cannot mount a tmpfs here";
  }
  // Made only once the mount has succeeded. Its destructor runs on a failed assertion too, and
  // MNT_DETACH lets the unmount go through even while a file there is still open.
  struct Unmount {
    std::filesystem::path p;
    ~Unmount() { ::umount2(p.c_str(), MNT_DETACH); }
  } unmount{server_.Dir()};
  // Creates Docs again, now inside the tmpfs, and starts a new observer scope in place of the old
  // one.
  SetUp();
  // A second table lies on pages of its own, so the insert that must fail cannot use the page that
  // the update has already journaled.
  server_.Native(kDb, "create table Other (i int); insert into Other values (1);");
  auto conn = OpenConnection();
  // Once the update has journaled its page, the disk fills up: the insert
  // into another page finds no room in the journal.
  const auto fill = [&] {
    std::ofstream filler(server_.Dir() / "filler", std::ios::binary);
    const std::string block(4096, 'x');
    // Ends when a write is refused and the stream turns false. With 1 MiB in blocks of 4096 bytes
    // that is at most 256 rounds. The file stays behind when the stream closes.
    while (filler.write(block.data(), block.size())) {
    }
  };
  // Runs after the rollback and before the new transaction, which would otherwise meet the same
  // full disk.
  after_rollback_ = [&] { std::filesystem::remove(server_.Dir() / "filler"); };
  ExpectRestRefused(conn, fill, u"insert into Other values (2)", "database or disk is full");
}

}  // namespace

namespace {

// After an interrupt no statement and no commit begins; the rollback and
// the close that the caller's error path runs still do.
TEST_F(AdoTest, InterruptRefusesStatementsAndCommitButNotRollbackOrClose) {
  // Clears the request even when an assertion leaves the test early; otherwise later tests in this
  // process would find their statements refused. Declared before the connection, it runs after
  // that is gone.
  struct ClearAfter {
    ~ClearAfter() { ado::ClearInterrupt(); }
  } clear_after;
  auto conn = OpenConnection();
  conn->BeginTrans();
  // Has to run before the interrupt is requested, so that there is a change for the later rollback
  // to undo.
  conn->Execute(u"delete from Docs where ID = 1");
  ado::RequestInterrupt();
  struct Case {
    const char* label;
    std::function<void()> call;
    ado::Operation op;
  };
  // The recordset is refused as a query, just like a direct query or a stream, because its
  // statement goes through the connection.
  const Case refused[] = {
      {"execute", [&] { conn->Execute(u"delete from Docs"); }, ado::Operation::kExecute},
      {"query", [&] { conn->Query(u"select ID from Docs"); }, ado::Operation::kQuery},
      {"recordset", [&] { OpenRecordset(conn, u"select ID from Docs"); }, ado::Operation::kQuery},
      {"stream", [&] { conn->Stream(u"select ID from Docs", [](auto&) {}, [](auto&) {}); },
       ado::Operation::kQuery},
      {"commit", [&] { conn->CommitTrans(); }, ado::Operation::kCommit},
  };
  for (const Case& c : refused) {
    Error e = RaisedBy(c.call);
    EXPECT_EQ(e.Number(), ado::kErrInterrupted) << c.label;
    EXPECT_EQ(e.Description(), Text(ado::kInterruptedDescription)) << c.label;
    ASSERT_FALSE(recorder_->events.empty());
    EXPECT_EQ(recorder_->events.back().op, c.op) << c.label;
    // A refused call is reported under its own operation with the same text that the caller gets,
    // so a trace shows what was stopped.
    EXPECT_EQ(recorder_->events.back().error, Text(ado::kInterruptedDescription)) << c.label;
  }
  EXPECT_TRUE(conn->InTransaction()) << "a refused commit leaves the transaction to roll back";
  // Neither call may raise while the request still stands; an exception here would fail the test.
  conn->RollbackTrans();
  conn->Close();
  EXPECT_EQ(server_.NativeQuery(kDb, "select count(*) from Docs"), (tqtest::Rows{{"2"}}));
  // Once cleared, the request leaves nothing behind: a new connection runs the same delete, and it
  // finds row 1 because the first delete was rolled back.
  ado::ClearInterrupt();
  auto again = OpenConnection();
  EXPECT_EQ(again->Execute(u"delete from Docs where ID = 1"), 1);
}

// The interrupt reaches the provider of every connection open at that
// moment, and of no other.
TEST_F(AdoTest, InterruptReachesEveryOpenSession) {
  struct ClearAfter {
    ~ClearAfter() { ado::ClearInterrupt(); }
  } clear_after;
  auto spy = std::make_shared<CancelSpy>();
  ado::RegisterProvider(u"CancelSpy", spy);
  // Written out in full here, where other tests swap the provider's name in the server's own
  // string.
  const Text cs = Text(u"Provider=CancelSpy;Data Source=") + Text(server_.Dir().string()) +
                  u";Initial Catalog=" + Text(kDb);
  auto first = automation::MakeRef<ado::Connection>();
  auto closed = automation::MakeRef<ado::Connection>();
  auto dropped = automation::MakeRef<ado::Connection>();
  auto last = automation::MakeRef<ado::Connection>();
  // Opened in this order, so the counters 0 to 3 belong to first, closed, dropped and last.
  for (auto* c : {&first, &closed, &dropped, &last}) (*c)->Open(cs);
  // Two ways of ceasing to be open: closed while the object lives on, and dropped without a close.
  // Neither session may be called afterwards.
  closed->Close();
  dropped.Reset();
  ado::InterruptRunningStatements();
  // Stopping the running statements also leaves the request standing, which is why this test needs
  // clear_after as well.
  EXPECT_TRUE(ado::InterruptRequested());
  // One call each for first and last, and none for the two that had ended. The counters of ended
  // sessions stay in the list, so the positions still match.
  EXPECT_EQ(spy->cancels, (std::deque<int>{1, 0, 0, 1}));
}

}  // namespace

// The ADO objects through their names only: what a late-bound client sees
// of them is what their interfaces give, errors included.
TEST_F(AdoTest, LateBoundThroughTheNamesIsTheSameAdo) {
  // Keeps both a direct and a late-bound reference to one connection, so that a change made
  // through one can be read through the other.
  auto conn = OpenConnection();
  Ref<adodb::Connection> late_conn = adodb::LateBoundConnection(Ref<automation::Dispatch>(conn));
  EXPECT_EQ(late_conn->Properties()->Item(Variant(u"Initial Catalog"))->Value().ToText(),
            Text(kDb));
  late_conn->SetCommandTimeout(0);
  EXPECT_EQ(conn->CommandTimeout(), 0);
  EXPECT_EQ(late_conn->CommandTimeout(), 0);
  // The error number has to come through the call by name unchanged, not turned into a general
  // failure of the call.
  EXPECT_EQ(RaisedBy([&] { late_conn->SetCommandTimeout(-1); }).Number(),
            automation::kErrAdoArgs);

  // No direct reference to this recordset is kept, so everything below can only go through the
  // names.
  Ref<adodb::Recordset> rs =
      adodb::LateBoundRecordset(Ref<automation::Dispatch>(automation::MakeRef<ado::Recordset>()));
  rs->SetCursorLocation(adodb::adUseClient);
  EXPECT_EQ(rs->CursorLocation(), adodb::adUseClient);
  EXPECT_EQ(RaisedBy([&] { rs->SetCursorLocation(99); }).Number(), automation::kErrAdoArgs);
  // A connection reached late-bound is handed to the recordset as the
  // object it stands for.
  rs->Open(Variant(u"select ID, cName, Stamp from Docs order by ID"), Variant(late_conn),
           adodb::adOpenStatic, adodb::adLockReadOnly, adodb::adCmdText);
  EXPECT_EQ(rs->State(), adodb::adStateOpen);
  ASSERT_FALSE(rs->Eof());
  Ref<adodb::Fields> fields = rs->Fields();
  ASSERT_EQ(fields->Count(), 3);
  EXPECT_EQ(fields->Item(Variant(std::int32_t{1}))->Name(), Text(u"cName"));
  EXPECT_EQ(fields->Item(Variant(u"cname"))->Value().ToText(), Text(u"甲"));
  EXPECT_EQ(fields->Item(Variant(u"Stamp"))->Type(), adodb::adBinary);
  // Type and attribute are both needed here: the type alone says binary, and the bit tells that it
  // is a row version.
  EXPECT_NE(fields->Item(Variant(u"Stamp"))->Attributes() & adodb::adFldRowVersion, 0);
  EXPECT_EQ(RaisedBy([&] { fields->Item(Variant(u"nope")); }).Number(),
            automation::kErrAdoItemNotFound);
  rs->Close();
  EXPECT_EQ(rs->State(), adodb::adStateClosed);
  EXPECT_EQ(RaisedBy([&] { rs->Eof(); }).Number(), automation::kErrAdoClosed);
  late_conn->Close();
  // Closing through the names closed the object itself, not just the late-bound view of it.
  EXPECT_EQ(conn->State(), adodb::adStateClosed);
}

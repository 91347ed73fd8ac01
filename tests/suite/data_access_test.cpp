// The suite's DataConnection over real database files of the embedded
// server: transactions across databases, dry run, the ADO connection under
// it, and bad input.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "raised_by.h"
#include "../../src/suite/src/data_connection.h"
#include "ado/ado.h"
#include "ado/observer.h"
#include "automation/error.h"
#include "host/DataConnection.h"
#include "suite/suite.h"
#include "temp_server.h"

namespace {

using automation::Error;
using automation::Ref;
using automation::Text;
using automation::Variant;
using tqhyjz::host::DataConnection;
namespace fs = std::filesystem;

constexpr const char* kNewYear = "ACCT001_2026";
constexpr const char* kPrevYear = "ACCT001_2025";
constexpr const char* kPassword = "Sup3r;Secret=x";

class Recorder : public ado::Observer {
 public:
  void OnOperation(const ado::OperationEvent& event) noexcept override {
    ops.push_back(ado::OperationName(event.op));
    if (event.error) errors.push_back(event.error->ToUtf8());
  }
  std::vector<std::string> ops;
  std::vector<std::string> errors;
};

using tqtest::RaisedBy;

// Every file of a directory (recursively) with its contents.
std::map<std::string, std::string> Snapshot(const fs::path& dir) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    files[fs::relative(entry.path(), dir).string()] = bytes.str();
  }
  return files;
}

// A new-year and a previous-year account database, the system and the
// workflow database.
void CreateAccounts(tqtest::TempServer& server) {
  const char* docs =
      "create table Docs(ID int primary key, cName nvarchar(20));"
      "insert into Docs values (1, '甲'), (2, 'two');";
  server.CreateDatabase(kNewYear, docs);
  server.CreateDatabase(kPrevYear, docs);
  server.CreateDatabase(u"tqsystem",
                        "create table UA_ACCOUNT_SUB(cAcc_Id char(3), cSub_Id char(2),"
                        " iYear smallint, bClosing bit);"
                        "insert into UA_ACCOUNT_SUB values ('001', 'HY', 2025, 0);");
  server.CreateDatabase(u"n6workflow",
                        "create table UpdateAccountInfo(ID int);"
                        "insert into UpdateAccountInfo values (7);");
}

Ref<DataConnection> OpenData(const tqtest::TempServer& server, const Text& database) {
  auto conn = suite::internal::NewDataConnection();
  conn->Open(server.ConnectionString(database), Variant::Bool(false), Variant::Bool(false),
             Variant(Text(u";PWD=") + Text(kPassword)));
  return conn;
}

class DataAccessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CreateAccounts(server_);
    observing_.emplace(recorder_);
  }
  void TearDown() override {
    observing_.reset();
    suite::SetDryRun(false);
  }

  tqtest::TempServer server_;
  std::shared_ptr<Recorder> recorder_ = std::make_shared<Recorder>();
  // The connections a test opens report to recorder_.
  std::optional<ado::ObserverScope> observing_;
};

// Statements of one transaction that reach all four databases.
const char* const kCarryStatements[] = {
    "delete from n6workflow.dbo.UpdateAccountInfo",
    "update tqsystem..UA_ACCOUNT_SUB set bClosing = 1 where cSub_Id = N'HY' and iYear = 2025",
    "insert into Docs (ID, cName) select ID + 10, cName from [ACCT001_2025]..Docs",
};

TEST_F(DataAccessTest, TransactionOverSeveralDatabases) {
  enum class End { kCommit, kRollback, kDryRunCommit };
  struct Case {
    const char* label;
    End end;
    bool changed;
    const char* last_op;
  };
  const Case cases[] = {
      {"commit", End::kCommit, true, "commit"},
      {"rollback", End::kRollback, false, "rollback"},
      {"commit under dry run", End::kDryRunCommit, false, "rollback"},
  };
  for (const Case& c : cases) {
    tqtest::TempServer server;
    CreateAccounts(server);
    const auto before = Snapshot(server.Dir());
    suite::SetDryRun(c.end == End::kDryRunCommit);
    recorder_->ops.clear();
    {
      auto conn = OpenData(server, kNewYear);
      conn->BeginTrans();
      for (const char* sql : kCarryStatements) conn->Execute(Text(sql), Variant::Missing());
      if (c.end == End::kRollback) {
        conn->RollbackTrans();
      } else {
        conn->CommitTrans(Variant::Missing());
      }
      conn->Close();
    }
    suite::SetDryRun(false);
    const std::string workflow =
        server.NativeQuery(u"n6workflow", "select count(*) from UpdateAccountInfo")[0][0];
    const std::string closing =
        server.NativeQuery(u"tqsystem", "select bClosing from UA_ACCOUNT_SUB")[0][0];
    const std::string docs = server.NativeQuery(kNewYear, "select count(*) from Docs")[0][0];
    if (c.changed) {
      EXPECT_EQ(workflow, "0") << c.label;
      EXPECT_EQ(closing, "1") << c.label;
      EXPECT_EQ(docs, "4") << c.label;
    } else {
      EXPECT_TRUE(Snapshot(server.Dir()) == before) << c.label << ": a database file changed";
    }
    ASSERT_GE(recorder_->ops.size(), 2u) << c.label;
    EXPECT_EQ(recorder_->ops[recorder_->ops.size() - 2], c.last_op) << c.label;
    EXPECT_EQ(recorder_->ops.back(), "close") << c.label;
  }
}

// A statement whose failure the caller ignores, after which the server has
// rolled the transaction back on its own (an interrupted write): the commit
// fails naming that failure, under dry run as well (where a rollback stands
// in for the commit and would otherwise report success), and the caller's
// rollback then ends it quietly. Nothing of the transaction is kept.
TEST_F(DataAccessTest, CommitOfATransactionTheServerEndedFails) {
  server_.Native(kNewYear,
                 "create table n (i int);"
                 "with recursive c(i) as (select 1 union all select i + 1 from c where i < 2000) "
                 "insert into n select i from c;");
  const auto before = Snapshot(server_.Dir());
  for (bool dry_run : {false, true}) {
    SCOPED_TRACE(dry_run ? "dry run" : "commit");
    suite::SetDryRun(dry_run);
    auto conn = OpenData(server_, kNewYear);
    conn->AdoConnection()->SetCommandTimeout(1);
    conn->BeginTrans();
    for (const char* sql : kCarryStatements) conn->Execute(Text(sql), Variant::Missing());
    EXPECT_THROW(conn->Execute(Text("insert into Docs (ID, cName) select a.i + 100, 'x' "
                                    "from n a, n b, n c where a.i + b.i = -c.i"),
                               Variant::Missing()),
                 automation::Error);
    try {
      conn->CommitTrans(Variant::Missing());
      ADD_FAILURE() << "the commit succeeded";
    } catch (const automation::Error& e) {
      EXPECT_NE(e.Description().ToUtf8().find("after an earlier error (Query timeout expired)"),
                std::string::npos)
          << e.Description().ToUtf8();
    }
    EXPECT_NO_THROW(conn->RollbackTrans());
    conn->Close();
    EXPECT_TRUE(Snapshot(server_.Dir()) == before) << "a database file changed";
  }
}

// An error path rolls back whatever failed; when nothing was begun (or the
// transaction already ended) the rollback must not raise an error of its
// own that would hide the one being reported.
TEST_F(DataAccessTest, RollbackWithoutATransactionDoesNothing) {
  auto conn = OpenData(server_, kNewYear);
  recorder_->ops.clear();
  EXPECT_NO_THROW(conn->RollbackTrans());
  conn->BeginTrans();
  conn->Execute(Text(kCarryStatements[0]), Variant::Missing());
  conn->CommitTrans(Variant::Missing());
  EXPECT_NO_THROW(conn->RollbackTrans());
  EXPECT_EQ(server_.NativeQuery(u"n6workflow", "select count(*) from UpdateAccountInfo")[0][0],
            "0");
  EXPECT_EQ(recorder_->ops, (std::vector<std::string>{"begin", "execute", "commit"}));
  conn->Close();
}

TEST_F(DataAccessTest, DryRunSwitch) {
  EXPECT_FALSE(suite::DryRun());
  suite::SetDryRun(true);
  EXPECT_TRUE(suite::DryRun());
  suite::SetDryRun(false);
  EXPECT_FALSE(suite::DryRun());
}

// AdoConnection is the connection of Execute and of the transaction: what
// the transaction wrote is visible to a recordset opened on it.
TEST_F(DataAccessTest, AdoConnectionIsTheSameConnection) {
  auto conn = OpenData(server_, kNewYear);
  Ref<ado::Connection> ado = ado::OwnConnection(conn->AdoConnection());
  EXPECT_EQ(ado.Get(), conn->AdoConnection().Get());
  EXPECT_EQ(ado->Properties()->Item("Initial Catalog")->Value().ToText(), Text(kNewYear));
  ado->SetCommandTimeout(0);
  EXPECT_EQ(conn->AdoConnection()->CommandTimeout(), 0);

  conn->BeginTrans();
  conn->Execute(u"insert into Docs (ID, cName) values (3, N'丙')", Variant::Missing());
  auto rs = automation::MakeRef<ado::Recordset>();
  rs->SetCursorLocation(ado::adUseClient);
  rs->Open(Variant("select cName from Docs where ID=3"), Variant(ado), ado::adOpenForwardOnly,
           ado::adLockReadOnly, ado::adCmdText);
  ASSERT_FALSE(rs->Eof()) << "the transaction's row is not visible on AdoConnection";
  EXPECT_EQ(rs->Fields()->Item("cName")->Value().ToText(), Text("丙"));
  rs->Close();
  auto data_rs = conn->OpenRecordset(u"select * from Docs with (nolock) where ID=3", Variant(4),
                                     Variant::Missing(), Variant::Missing(), Variant::Missing());
  EXPECT_FALSE(data_rs->Eof());
  data_rs->Close();
  EXPECT_EQ(RaisedBy([&] { data_rs->Close(); }).Number(), automation::kErrAdoClosed);
  conn->RollbackTrans();

  auto after = conn->OpenRecordset(u"select * from Docs where ID=3", Variant(4), Variant::Missing(),
                                   Variant::Missing(), Variant::Missing());
  EXPECT_TRUE(after->Eof()) << "rolled back";
  after->Close();
  conn->Close();
  EXPECT_EQ(ado->State(), ado::adStateClosed);
}

// The credentials continuation is one password, whatever it holds: it can
// never add or replace a key of the connection string.
TEST_F(DataAccessTest, CredentialsAreOnlyAPassword) {
  struct Case {
    const char* label;
    Variant credentials;
  };
  const Case cases[] = {
      {"password naming another catalog", Variant(";PWD=x;Initial Catalog=ACCT001_2025")},
      {"password holding ';'", Variant(";Password=a'b\"c;d")},
      {"password opening a quote", Variant(";PWD='x")},
      {"omitted", Variant::Missing()},
      {"empty", Variant(Text())},
  };
  for (const Case& c : cases) {
    auto conn = suite::internal::NewDataConnection();
    conn->Open(server_.ConnectionString(kNewYear), Variant::Bool(false), Variant::Bool(false),
               c.credentials);
    EXPECT_EQ(ado::OwnConnection(conn->AdoConnection())->Catalog(), Text(kNewYear)) << c.label;
    conn->Close();
  }
}

TEST_F(DataAccessTest, BadInputFailsClearlyAndChangesNothing) {
  struct Case {
    const char* label;
    // Prepares the server; returns false when this machine cannot show the
    // fault (the test then says so and goes on).
    std::function<bool(tqtest::TempServer&)> setup;
    std::function<void(tqtest::TempServer&, DataConnection&)> act;
    const char* says;  // the error description holds this text
  };
  auto open_as = [](DataConnection& c, const Text& cs) {
    c.Open(cs, Variant::Bool(false), Variant::Bool(false),
           Variant(Text(u";PWD=") + Text(kPassword)));
  };
  auto none = [](tqtest::TempServer&) { return true; };
  auto write_docs = [&](tqtest::TempServer& s, DataConnection& c) {
    open_as(c, s.ConnectionString(kNewYear));
    c.BeginTrans();
    c.Execute(u"delete from Docs", Variant::Missing());
    c.CommitTrans(Variant::Missing());
  };
  auto run = [&](const char* sql) {
    return [&, sql](tqtest::TempServer& s, DataConnection& c) {
      open_as(c, s.ConnectionString(kNewYear));
      c.BeginTrans();
      c.Execute(Text(sql), Variant::Missing());
    };
  };
  const Case cases[] = {
      {"missing server directory", none,
       [&](tqtest::TempServer& s, DataConnection& c) {
         open_as(c,
                 Text("Provider=SQLite;Data Source=") + Text((s.Dir() / "gone").string()) +
                     Text(";Initial Catalog=") + Text(kNewYear));
       },
       "gone"},
      {"missing database file", none,
       [&](tqtest::TempServer& s, DataConnection& c) {
         open_as(c, s.ConnectionString(u"ACCT001_2099"));
       },
       "ACCT001_2099"},
      {"not a database",
       [](tqtest::TempServer& s) {
         std::ofstream(s.Dir() / "Junk.db") << "this is a text file, not a database\n";
         return true;
       },
       [&](tqtest::TempServer& s, DataConnection& c) {
         open_as(c, s.ConnectionString(u"Junk"));
         c.Execute(u"select * from Docs", Variant::Missing());
       },
       "not a database"},
      {"read-only database",
       [](tqtest::TempServer& s) {
         fs::permissions(s.Dir() / (std::string(kNewYear) + ".db"),
                         fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
         return true;
       },
       write_docs, "read-only"},
      {"unsupported Transact-SQL", none, run("exec sp_who"), "unsupported Transact-SQL"},
      {"unknown database", none, run("insert into NoSuchDb..Docs (ID) values (9)"), "NoSuchDb"},
  };
  for (const Case& c : cases) {
    tqtest::TempServer server;
    CreateAccounts(server);
    if (!c.setup(server)) continue;
    const auto before = Snapshot(server.Dir());
    std::string text;
    {
      auto conn = suite::internal::NewDataConnection();
      Error e = RaisedBy([&] { c.act(server, *conn); });
      text = e.Description().ToUtf8();
      EXPECT_NE(e.Number(), 0) << c.label;
    }
    EXPECT_NE(text.find(c.says), std::string::npos) << c.label << ": " << text;
    EXPECT_EQ(text.find("Sup3r"), std::string::npos) << c.label << ": " << text;
    for (const std::string& reported : recorder_->errors)
      EXPECT_EQ(reported.find("Sup3r"), std::string::npos) << c.label << ": " << reported;
    EXPECT_TRUE(Snapshot(server.Dir()) == before) << c.label << ": the server changed";
    EXPECT_FALSE(fs::exists(server.Dir() / "gone")) << c.label;
    recorder_->errors.clear();
  }
}

}  // namespace

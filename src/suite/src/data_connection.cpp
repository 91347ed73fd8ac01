// DataConnection and DataRecordset: the suite's data access over one ADO
// connection, and the process's dry-run switch.
//
// Every statement, query and transaction call goes through the one
// ado::Connection that AdoConnection returns, so the operation observer sees
// the component's statements and its own recordset queries alike, and a
// recordset opened on AdoConnection sees what the transaction has written.
#include "data_connection.h"

#include <atomic>

#include "ado/ado.h"
#include "automation/error.h"
#include "suite/suite.h"

namespace suite {
namespace {

using automation::Ref;
using automation::Text;
using automation::Variant;

std::atomic<bool> g_dry_run{false};

// An optional argument the caller left out arrives Missing (or Empty).
bool Omitted(const Variant& v) { return v.IsMissing() || v.IsEmpty(); }

// The credentials continuation of Open, split up. A continuation that is one
// password pair (";PWD=..." or ";Password=...") gives the password verbatim,
// so that a password holding ';', '=' or quotes stays one value and can never
// add keys to the connection string; any other continuation is appended to
// the connection string as it is.
struct Credentials {
  Text password;
  Text append;  // text to append to the connection string
};

Credentials SplitCredentials(const Text& text) {
  const std::u16string& s = text.Units();
  std::size_t b = 0;
  while (b < s.size() && (Text::IsBlank(s[b]) || s[b] == u';')) ++b;
  std::size_t eq = s.find(u'=', b);
  if (eq == std::u16string::npos) return {Text(), text};
  std::size_t e = eq;
  while (e > b && Text::IsBlank(s[e - 1])) --e;
  Text key(s.substr(b, e - b));
  if (ado::IsSecretKey(key)) return {Text(s.substr(eq + 1)), Text()};
  return {Text(), text};
}

class DataRecordsetImpl final : public tqhyjz::host::DataRecordset {
 public:
  explicit DataRecordsetImpl(Ref<ado::Recordset> rs) : rs_(std::move(rs)) {}
  bool Eof() override { return rs_->Eof(); }
  void Close() override { rs_->Close(); }

 private:
  Ref<ado::Recordset> rs_;
};

class DataConnectionImpl final : public tqhyjz::host::DataConnection {
 public:
  DataConnectionImpl() : conn_(automation::MakeRef<ado::Connection>()) {}

  // `option1` and `option2` are the suite's two connection flags; the
  // component passes False for both, which is the only behaviour this data
  // access has (no login prompt, a synchronous open). Any value is accepted
  // and changes nothing.
  void Open(const Text& connection_string, const Variant& /*option1*/, const Variant& /*option2*/,
            const Variant& credentials) override {
    Credentials split;
    if (!Omitted(credentials)) split = SplitCredentials(credentials.ToText());
    Text full = connection_string;
    if (!split.append.IsEmpty()) {
      // The continuation starts with its own ';'; add one when it does not,
      // so that it never runs into the last value.
      if (!split.append.Units().starts_with(u";") && !full.IsEmpty()) full += u";";
      full += split.append;
    }
    conn_->Open(full, Text(), split.password);
  }

  void Close() override { conn_->Close(); }

  void BeginTrans() override { conn_->BeginTrans(); }

  // Under dry run the transaction is rolled back instead, and the observer
  // sees a "rollback" operation where a commit would have been: the trace
  // tells what really happened to the data. A transaction that could not be
  // committed (the server ended it) fails here as the commit would.
  void CommitTrans(const Variant& /*option*/) override {
    if (DryRun()) {
      conn_->RequireCommittable();
      conn_->RollbackTrans();
    } else {
      conn_->CommitTrans();
    }
  }

  // With no transaction open there is nothing to undo, and the rollback
  // does nothing. A caller's error path rolls back whatever failed: when the
  // failure was BeginTrans itself (another process holding the database past
  // the lock timeout, say), raising "no transaction" here would replace the
  // error that tells the user what happened.
  void RollbackTrans() override {
    if (!conn_->InTransaction()) return;
    conn_->RollbackTrans();
  }

  // The statement option the interface carries changes nothing here.
  void Execute(const Text& statement, const Variant& /*option*/) override {
    conn_->Execute(statement);
  }

  // Every mode (the component passes 4) gives the same row set: read-only,
  // client-side, every row read at once.
  Ref<tqhyjz::host::DataRecordset> OpenRecordset(const Text& query, const Variant& /*mode*/,
                                                 const Variant& /*opt1*/, const Variant& /*opt2*/,
                                                 const Variant& /*opt3*/) override {
    auto rs = automation::MakeRef<ado::Recordset>();
    rs->SetCursorLocation(ado::adUseClient);
    rs->Open(Variant(Text(query)), Variant(conn_), ado::adOpenStatic, ado::adLockReadOnly,
             ado::adCmdText);
    return Ref<tqhyjz::host::DataRecordset>(new DataRecordsetImpl(std::move(rs)));
  }

  Ref<adodb::Connection> AdoConnection() override { return Ref<adodb::Connection>(conn_); }

 private:
  Ref<ado::Connection> conn_;
};

}  // namespace

void SetDryRun(bool dry_run) { g_dry_run.store(dry_run); }
bool DryRun() { return g_dry_run.load(); }

namespace internal {

Ref<tqhyjz::host::DataConnection> NewDataConnection() {
  return Ref<tqhyjz::host::DataConnection>(new DataConnectionImpl());
}

}  // namespace internal
}  // namespace suite

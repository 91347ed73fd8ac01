// Remote procedure calls (see rpc.h).

#include "rpc.h"

#include <optional>
#include <string>
#include <vector>

#include "automation/error.h"
#include "automation/text.h"
#include "catalog_procedures.h"
#include "errors.h"
#include "tokens.h"
#include "typeio.h"

namespace tds {
namespace {

using automation::Text;
using automation::Variant;

std::u16string Lower(const std::u16string& s) { return Text(s).ToLowerAscii().Units(); }

std::string Utf8(const std::u16string& s) { return Text(s).ToUtf8(); }

// The procedure's name in lower case, without its database and schema or
// brackets; a well-known id by the name it stands for.
std::u16string ProcedureName(const RpcRequest& rpc) {
  static const char16_t* const kById[] = {
      nullptr,           u"sp_cursor",     u"sp_cursoropen",  u"sp_cursorprepare", u"sp_cursorexecute",
      u"sp_cursorprepexec", u"sp_cursorunprepare", u"sp_cursorfetch", u"sp_cursoroption", u"sp_cursorclose",
      u"sp_executesql",  u"sp_prepare",    u"sp_execute",     u"sp_prepexec",      u"sp_prepexecrpc",
      u"sp_unprepare"};
  if (rpc.procedure.IsEmpty()) {
    if (rpc.procedure_id >= 1 && rpc.procedure_id <= 15) return kById[rpc.procedure_id];
    return u"procedure id " + Text(std::to_string(rpc.procedure_id)).Units();
  }
  std::u16string name;
  for (char16_t c : Lower(rpc.procedure.Units())) {
    if (c == u'.') {
      name.clear();
    } else if (c != u'[' && c != u']') {
      name += c;
    }
  }
  return name;
}

// One parameter of a declaration list ("@p1 int, @p2 nvarchar(10) output").
struct Declared {
  std::u16string name;   // lower case, with its '@'
  std::string sql_type;  // lower case, without its length
  bool output = false;
};

std::vector<Declared> ParseDeclarations(const Text& text) {
  const std::u16string& s = text.Units();
  std::vector<std::u16string> parts(1);
  int depth = 0;
  for (char16_t c : s) {
    if (c == u'(') ++depth;
    if (c == u')') --depth;
    if (c == u',' && depth == 0) {
      parts.emplace_back();
    } else {
      parts.back() += c;
    }
  }
  std::vector<Declared> out;
  for (const std::u16string& part : parts) {
    // The words of the part, the length in parentheses left out.
    std::vector<std::u16string> words(1);
    int inner = 0;
    for (char16_t c : part) {
      if (c == u'(') ++inner;
      if (inner > 0) {
        if (c == u')') --inner;
        if (!words.back().empty()) words.emplace_back();
        continue;
      }
      if (c == u' ' || c == u'\t' || c == u'\r' || c == u'\n') {
        if (!words.back().empty()) words.emplace_back();
      } else if (c != u'[' && c != u']') {
        words.back() += automation::LowerAscii(c);
      }
    }
    if (words.back().empty()) words.pop_back();
    if (words.empty() && parts.size() == 1) break;
    if (words.size() < 2 || !words[0].starts_with(u"@")) {
      Fail("unsupported Transact-SQL: the parameter declaration '" + Utf8(part) + "'");
    }
    Declared d;
    d.name = words[0];
    d.sql_type = Utf8(words[1]);
    for (std::size_t k = 2; k < words.size(); ++k) {
      if (words[k] == u"output" || words[k] == u"out") d.output = true;
    }
    out.push_back(std::move(d));
  }
  return out;
}

// How an output parameter's value goes back: in the type it came in,
// sized types at their largest short form (the value may have grown), the
// long types as those, and a uniqueidentifier as its text.
WireColumn OutputColumn(const RpcParameter& p) {
  WireColumn c;
  c.name = p.name;
  c.type = p.type;
  c.flags = 0x01;  // nullable
  c.max_length = p.max_length;
  c.precision = p.precision;
  c.scale = p.scale;
  switch (p.type) {
    case 0x24:  // uniqueidentifier
    case kNText:
      c.type = kNVarChar;
      c.max_length = 8000;
      break;
    case kText:
      c.type = kBigVarChar;
      c.max_length = 8000;
      break;
    case kImage:
      c.type = kBigVarBinary;
      c.max_length = 8000;
      break;
    case kBigChar:
    case kBigVarChar:
    case kNChar:
    case kNVarChar:
    case kBigBinary:
    case kBigVarBinary:
      c.max_length = 8000;
      break;
    default:
      break;
  }
  return c;
}

bool IsTextType(std::uint8_t t) { return t == kBigChar || t == kBigVarChar || t == kNChar || t == kNVarChar; }

class RpcRunner {
 public:
  RpcRunner(Session& session, PreparedStatements& prepared, const RpcRequest& rpc, ByteWriter& reply,
            const std::atomic<bool>& cancelled, const ReplyFlush& flush)
      : s_(session), prepared_(prepared), rpc_(rpc), reply_(reply), cancelled_(cancelled), flush_(flush) {}

  void Run() {
    bool ok = true;
    std::optional<std::int32_t> status;
    try {
      if (!rpc_.refused.empty()) Fail("unsupported Transact-SQL: " + rpc_.refused);
      if (rpc_.batched) Fail("unsupported Transact-SQL: more than one remote procedure call in one request");
      status = Call(ProcedureName(rpc_), &ok);
    } catch (const ProtocolError&) {
      throw;
    } catch (...) {
      if (cancelled_) return;
      const ServerError e = CurrentServerError();
      WriteMessage(reply_, e.number, e.state, e.severity, e.text);
      ok = false;
    }
    if (cancelled_) return;
    if (status) WriteReturnStatus(reply_, *status);
    for (const auto& [ordinal, value] : outputs_) {
      const RpcParameter& p = rpc_.parameters[ordinal];
      WireColumn column = OutputColumn(p);
      const Variant v = IsTextType(column.type) && !value.IsNull() && !value.IsText() ? Variant(value.ToText()) : value;
      try {
        WriteReturnValue(reply_, static_cast<std::uint16_t>(ordinal), column, v, s_.tds_version());
      } catch (...) {
        const ServerError e = CurrentServerError();
        WriteMessage(reply_, e.number, e.state, e.severity, e.text);
        ok = false;
      }
    }
    const std::uint16_t in_transaction = s_.transaction_count() > 0 ? kDoneInTransaction : 0;
    WriteDone(reply_, kTokenDoneProc, static_cast<std::uint16_t>((ok ? 0 : kDoneError) | in_transaction), 0, 0,
              s_.tds_version());
  }

 private:
  // Runs the procedure; returns its return status (none for one that
  // failed before it ran).
  std::optional<std::int32_t> Call(const std::u16string& name, bool* ok) {
    if (name == u"sp_executesql") {
      const Text statement = TextArgument(0, "@stmt");
      const Text declarations = rpc_.parameters.size() > 1 ? TextArgument(1, "@params") : Text();
      *ok = Execute(declarations, statement, 2);
      return *ok ? 0 : 1;
    }
    if (name == u"sp_prepare" || name == u"sp_prepexec") {
      const Text declarations = TextArgument(1, "@params");
      const Text statement = TextArgument(2, "@stmt");
      ParseDeclarations(declarations);  // a declaration it cannot read fails here, not at the execute
      const std::int32_t handle = prepared_.next++;
      prepared_.by_handle[handle] = {declarations, statement};
      outputs_.emplace_back(0, Variant(handle));
      if (name == u"sp_prepare") return 0;
      *ok = Execute(declarations, statement, 3);
      return *ok ? 0 : 1;
    }
    if (name == u"sp_execute" || name == u"sp_unprepare") {
      const std::int32_t handle = HandleArgument();
      const auto found = prepared_.by_handle.find(handle);
      if (found == prepared_.by_handle.end()) {
        Fail("Could not find prepared statement with handle " + std::to_string(handle) + ".");
      }
      if (name == u"sp_unprepare") {
        prepared_.by_handle.erase(found);
        return 0;
      }
      const PreparedStatement statement = found->second;
      *ok = Execute(statement.declarations, statement.statement, 1);
      return *ok ? 0 : 1;
    }
    if (IsCatalogProcedure(name)) {
      std::vector<ProcedureArgument> arguments;
      for (const RpcParameter& p : rpc_.parameters) arguments.push_back({p.name, p.value});
      const ado::ResultSet result = RunCatalogProcedure(s_, name, arguments);
      WriteResultSet(s_, result, reply_, cancelled_);
      const std::uint16_t in_transaction = s_.transaction_count() > 0 ? kDoneInTransaction : 0;
      WriteDone(reply_, kTokenDoneInProc, static_cast<std::uint16_t>(kDoneMore | kDoneCount | in_transaction), 0xC1,
                result.rows.size(), s_.tds_version());
      return 0;
    }
    if (name.starts_with(u"sp_cursor") || name == u"sp_prepexecrpc") {
      Fail("unsupported Transact-SQL: server cursors (" + Utf8(name) + "); send the statement with sp_executesql");
    }
    Fail("Could not find stored procedure '" + Utf8(name) + "'.");
  }

  // The text of the leading parameter at `at` (a statement or declarations).
  Text TextArgument(std::size_t at, const char* name) const {
    if (at >= rpc_.parameters.size() || rpc_.parameters[at].value.IsNull()) {
      Fail(std::string("Procedure or function '") + Utf8(ProcedureName(rpc_)) + "' expects parameter '" + name +
           "', which was not supplied.");
    }
    const Variant& v = rpc_.parameters[at].value;
    if (!v.IsText()) {
      Fail(std::string("Procedure expects parameter '") + name + "' of type 'ntext/nchar/nvarchar'.");
    }
    return v.AsText();
  }

  std::int32_t HandleArgument() const {
    if (rpc_.parameters.empty() || rpc_.parameters[0].value.IsNull()) {
      Fail("Procedure or function '" + Utf8(ProcedureName(rpc_)) +
           "' expects parameter '@handle', which was not supplied.");
    }
    return rpc_.parameters[0].value.ToInt32();
  }

  // Runs `statement` with the parameters `declarations` declares, their
  // values from the request's parameters from `first` on: a named one by
  // its name, the others in the declarations' order. The output ones go
  // back with the values the statement left in them.
  bool Execute(const Text& declarations, const Text& statement, std::size_t first) {
    const std::vector<Declared> declared = ParseDeclarations(declarations);
    std::vector<ado::Parameter> variables;
    for (const Declared& d : declared) variables.push_back({Text(d.name), Variant::Null(), d.sql_type});
    std::vector<bool> given(declared.size(), false);
    std::vector<std::pair<std::size_t, std::size_t>> outputs;  // request ordinal, declaration
    std::size_t position = 0;
    for (std::size_t k = first; k < rpc_.parameters.size(); ++k) {
      const RpcParameter& p = rpc_.parameters[k];
      std::size_t at = position++;
      if (!p.name.IsEmpty()) {
        const std::u16string name = Lower(p.name.Units());
        at = declared.size();
        for (std::size_t d = 0; d < declared.size(); ++d) {
          if (declared[d].name == name) at = d;
        }
        if (at == declared.size()) {
          Fail(p.name.ToUtf8() + " is not a parameter for procedure " + Utf8(ProcedureName(rpc_)) + ".");
        }
      }
      if (at >= declared.size()) {
        Fail("Procedure or function " + Utf8(ProcedureName(rpc_)) + " has too many arguments specified.");
      }
      variables[at].value = p.value;
      given[at] = true;
      if (p.output) outputs.emplace_back(k, at);
    }
    for (std::size_t d = 0; d < declared.size(); ++d) {
      if (!given[d]) {
        Fail("The parameterized query '(" + declarations.ToUtf8() + ")" + statement.ToUtf8().substr(0, 100) +
             "' expects the parameter '" + Utf8(declared[d].name) + "', which was not supplied.");
      }
    }
    const bool ok = RunProcedureText(s_, statement, variables, reply_, cancelled_, flush_);
    for (const auto& [ordinal, at] : outputs) outputs_.emplace_back(ordinal, variables[at].value);
    return ok;
  }

  Session& s_;
  PreparedStatements& prepared_;
  const RpcRequest& rpc_;
  ByteWriter& reply_;
  const std::atomic<bool>& cancelled_;
  const ReplyFlush& flush_;
  std::vector<std::pair<std::size_t, Variant>> outputs_;  // request ordinal, value to send back
};

}  // namespace

void RunRpc(Session& session, PreparedStatements& prepared, const RpcRequest& rpc, ByteWriter& reply,
            const std::atomic<bool>& cancelled, const ReplyFlush& flush) {
  RpcRunner(session, prepared, rpc, reply, cancelled, flush).Run();
}

}  // namespace tds

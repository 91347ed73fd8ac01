// Language batches (see batch.h).

#include "batch.h"

#include <algorithm>
#include <charconv>
#include <optional>
#include <string>

#include "automation/error.h"
#include "batch_pieces.h"
#include "catalog_procedures.h"
#include "errors.h"
#include "tokens.h"
#include "typeio.h"

namespace tds {
namespace {

using automation::Text;
using automation::Variant;

// ---- System values -----------------------------------------------------------

struct SystemValue {
  ado::ColumnInfo column;
  Variant value;
};

ado::ColumnInfo Column(std::int32_t type, std::int32_t size) {
  ado::ColumnInfo c;
  c.type = type;
  c.defined_size = size;
  c.attributes = ado::adFldIsNullable | ado::adFldMayBeNull;
  return c;
}

const char kVersion[] =
    "tqsqlserver " TQ_VERSION
    ": the embedded server (SQLite) speaking TDS 7.4 on behalf of SQL Server 2012 (11.0)";

// The value of a system function or variable the front end answers, or
// false when `name` is none of them.
bool SystemFunction(Session& session, const std::u16string& name, SystemValue* out) {
  struct Int {
    const char16_t* name;
    std::int32_t type;
  };
  if (name == u"@@version") {
    *out = {Column(ado::adVarWChar, 300), Variant(Text(kVersion))};
  } else if (name == u"@@spid") {
    *out = {Column(ado::adSmallInt, 2), Variant(static_cast<std::int16_t>(session.spid()))};
  } else if (name == u"@@trancount") {
    *out = {Column(ado::adInteger, 4), Variant(static_cast<std::int32_t>(session.transaction_count()))};
  } else if (name == u"xact_state()") {
    *out = {Column(ado::adSmallInt, 2), Variant(static_cast<std::int16_t>(session.xact_state()))};
  } else if (name == u"db_name()") {
    *out = {Column(ado::adVarWChar, 128), Variant(session.database())};
  } else if (name == u"@@servername" || name == u"serverproperty_servername") {
    *out = {Column(ado::adVarWChar, 128), Variant(kServerName)};
  } else if (name == u"@@language") {
    *out = {Column(ado::adVarWChar, 128), Variant(Text("us_english"))};
  } else if (name == u"@@textsize") {
    *out = {Column(ado::adInteger, 4), Variant(session.text_size)};
  } else if (name == u"@@lock_timeout") {
    *out = {Column(ado::adInteger, 4), Variant(static_cast<std::int32_t>(session.lock_timeout_ms()))};
  } else if (name == u"@@max_precision") {
    *out = {Column(ado::adUnsignedTinyInt, 1), Variant(static_cast<std::int16_t>(38))};
  } else if (name == u"@@datefirst") {
    *out = {Column(ado::adUnsignedTinyInt, 1), Variant(static_cast<std::int16_t>(7))};
  } else if (name == u"@@options") {
    *out = {Column(ado::adInteger, 4), Variant(static_cast<std::int32_t>(session.nocount ? 512 : 0))};
  } else if (name == u"user_name()" || name == u"suser_sname()" || name == u"system_user") {
    *out = {Column(ado::adVarWChar, 128), Variant(Text("dbo"))};
  } else {
    return false;
  }
  return true;
}

[[noreturn]] void Unsupported(const std::string& construct) {
  automation::Raise(automation::kErrDatabase, Text("unsupported Transact-SQL: " + construct));
}

// A number literal, typed by its form as Transact-SQL types it: a whole
// number that fits int is int, one with an exponent float, any other
// numeric(p,s) with the digits as written (carried as a double, as the
// embedded server's decimals are).
SystemValue NumberLiteral(const std::string& text) {
  const char* begin = text.data();
  const char* end = begin + text.size();
  double real = 0;
  const auto parsed = std::from_chars(begin, end, real);
  if (parsed.ec != std::errc() || parsed.ptr != end) Unsupported("the number " + text);
  if (text.find_first_of("eE") != std::string::npos) return {Column(ado::adDouble, 8), Variant(real)};
  const std::size_t dot = text.find('.');
  if (dot == std::string::npos) {
    std::int32_t whole = 0;
    const auto r = std::from_chars(begin, end, whole);
    if (r.ec == std::errc() && r.ptr == end) return {Column(ado::adInteger, 4), Variant(whole)};
  }
  const std::size_t int_end = dot == std::string::npos ? text.size() : dot;
  const std::size_t leading = std::min(text.find_first_not_of('0'), int_end);
  const std::size_t scale = text.size() - int_end - (dot == std::string::npos ? 0 : 1);
  const std::size_t precision = std::max<std::size_t>(1, int_end - leading + scale);
  if (precision > 38) {
    automation::Raise(automation::kErrDatabase,
                      Text("The number '" + text + "' is out of the range for numeric representation (maximum precision 38)."));
  }
  ado::ColumnInfo column = Column(ado::adNumeric, 17);
  column.precision = static_cast<std::uint8_t>(precision);
  column.scale = static_cast<std::uint8_t>(scale);
  return {column, Variant(real)};
}

std::string Utf8(const std::u16string& s) { return Text(s).ToUtf8(); }

// ---- Running -----------------------------------------------------------------

constexpr std::uint16_t kCmdSelect = 0xC1;
constexpr std::uint16_t kCmdInsert = 0xC3;
constexpr std::uint16_t kCmdDelete = 0xC4;
constexpr std::uint16_t kCmdUpdate = 0xC5;

class BatchRunner {
 public:
  BatchRunner(Session& session, ByteWriter& reply, const std::atomic<bool>& cancelled, const ReplyFlush& flush,
              std::vector<ado::Parameter>* variables = nullptr)
      : s_(session), reply_(reply), cancelled_(cancelled), flush_(flush), variables_(variables) {}

  bool failed() const { return failed_; }

  void Run(const Text& batch) {
    const std::vector<Text> statements = SplitBatch(batch);
    // The whole batch is checked before any of it runs, as SQL Server
    // compiles a batch first: a statement the server cannot run refuses the
    // batch, so that neither the statement a refused IF or WHILE guards nor
    // anything around it runs on its own.
    std::vector<Step> plan;
    try {
      plan = Plan(statements);
    } catch (...) {
      const ServerError e = CurrentServerError();
      WriteMessage(reply_, e.number, e.state, e.severity, e.text);
      Done(kDoneError, 0, 0);
      plan.clear();
    }
    for (const Step& step : plan) {
      if (cancelled_) break;
      std::size_t chosen = step.body;
      if (step.condition != std::string::npos) {
        bool holds = false;
        if (!Condition(statements[step.condition], &holds)) break;
        chosen = holds ? step.body : step.otherwise;
      }
      if (chosen == std::string::npos) {
        Done(0, 0, 0);
        continue;
      }
      Statement(statements[chosen]);
    }
    if (cancelled_ || variables_ != nullptr) return;
    if (last_done_ == std::string::npos || last_done_ < flushed_) {
      WriteDone(reply_, kTokenDone, InTransaction(), 0, 0, s_.tds_version());
    } else {
      // The last statement's DONE ends the reply: it says no more follow.
      reply_.PatchU16Le(last_done_ - flushed_, static_cast<std::uint16_t>(last_status_ & ~kDoneMore));
    }
  }

 private:
  std::uint16_t InTransaction() const { return s_.transaction_count() > 0 ? kDoneInTransaction : 0; }

  // Where the reply stands, counting what has been sent.
  std::size_t Position() const { return flushed_ + reply_.Size(); }

  void Flush() {
    if (!flush_) return;
    const std::size_t before = reply_.Size();
    flush_(reply_);
    flushed_ += before - reply_.Size();
  }

  void Done(std::uint16_t status, std::uint16_t command, std::uint64_t rows) {
    last_done_ = Position() + 1;
    last_status_ = static_cast<std::uint16_t>(status | kDoneMore | InTransaction());
    if ((status & kDoneError) != 0) failed_ = true;
    WriteDone(reply_, variables_ != nullptr ? kTokenDoneInProc : kTokenDone, last_status_, command, rows,
              s_.tds_version());
  }

  // The engine for one statement: a procedure's variables are bound to it
  // while this lives, and unbound after.
  class BoundEngine {
   public:
    BoundEngine(Session& session, const std::vector<ado::Parameter>* variables)
        : engine_(session.engine()), bound_(variables != nullptr && !variables->empty()) {
      if (bound_) engine_.BindParameters(*variables);
    }
    ~BoundEngine() {
      if (!bound_) return;
      try {
        engine_.BindParameters({});
      } catch (...) {  // unbinding holds nothing that can fail
      }
    }
    BoundEngine(const BoundEngine&) = delete;
    BoundEngine& operator=(const BoundEngine&) = delete;
    ado::ProviderSession* operator->() { return &engine_; }

   private:
    ado::ProviderSession& engine_;
    bool bound_;
  };

  template <typename F>
  void Failed(F&& f) {
    try {
      f();
    } catch (...) {
      const ServerError e = CurrentServerError();
      WriteMessage(reply_, e.number, e.state, e.severity, e.text);
      Done(kDoneError, 0, 0);
    }
  }

  void Statement(const Text& statement) {
    const std::size_t mark = Position();
    try {
      Dispatch(statement);
    } catch (const ProtocolError&) {
      throw;  // the client is gone: nothing more to run for it
    } catch (...) {
      const ServerError e = CurrentServerError();
      // A statement that failed half-way leaves none of its tokens but those
      // already sent (whole tokens: only complete rows are written).
      if (mark >= flushed_) {
        std::vector<std::uint8_t> kept(reply_.Data().begin(),
                                       reply_.Data().begin() + static_cast<std::ptrdiff_t>(mark - flushed_));
        reply_.Clear();
        reply_.Bytes(kept);
      }
      if (last_done_ != std::string::npos && last_done_ >= mark) last_done_ = std::string::npos;
      if (cancelled_) return;
      WriteMessage(reply_, e.number, e.state, e.severity, e.text);
      Done(kDoneError, 0, 0);
    }
  }

  // One step of a batch: a statement, or an IF's condition with the
  // statement of each branch (indexes into the batch's statements).
  struct Step {
    std::size_t body = std::string::npos;       // the statement, or the IF's branch
    std::size_t condition = std::string::npos;  // the "IF <condition>" statement
    std::size_t otherwise = std::string::npos;  // the ELSE branch
  };

  // The steps of a batch; raises, naming the construct, when one statement
  // is of a form the server cannot run.
  static std::vector<Step> Plan(const std::vector<Text>& statements) {
    std::vector<Step> plan;
    auto branch = [&](std::size_t k, const char* after) {
      if (k >= statements.size()) Unsupported(std::string(after) + " without a statement");
      const std::vector<Piece> p = Pieces(statements[k].Units());
      if (IsWord(p[0], u"if")) Unsupported(std::string(after) + " followed by another IF");
      if (IsWord(p[0], u"else")) Unsupported(std::string(after) + " without a statement");
      RefuseForm(p);
      return k;
    };
    for (std::size_t k = 0; k < statements.size(); ++k) {
      const std::vector<Piece> p = Pieces(statements[k].Units());
      if (IsWord(p[0], u"else")) Unsupported("ELSE without IF");
      if (!IsWord(p[0], u"if")) {
        RefuseForm(p);
        plan.push_back({k});
        continue;
      }
      ConditionForm(p);
      Step step;
      step.condition = k;
      step.body = branch(k + 1, "IF");
      k = step.body;
      if (k + 1 < statements.size() && IsWord(Pieces(statements[k + 1].Units())[0], u"else")) {
        step.otherwise = branch(k + 2, "ELSE");
        k = step.otherwise;
      }
      plan.push_back(step);
    }
    return plan;
  }

  // Raises for a statement of a form the server cannot run: control flow
  // other than IF, variables, procedures and the like. Every other
  // statement is left to its runner (which may still refuse its details).
  static void RefuseForm(const std::vector<Piece>& p) {
    if (p[0].kind != Lex::kWord) return;
    const std::u16string& first = p[0].text;
    // EXEC of a catalogue procedure is answered by the front end.
    if ((first == u"exec" || first == u"execute") && p.size() >= 2 && p[1].kind == Lex::kWord &&
        IsCatalogProcedure(p[1].text)) {
      return;
    }
    for (const char16_t* w : {u"declare", u"print", u"exec", u"execute", u"while", u"waitfor", u"raiserror",
                              u"return", u"go", u"merge", u"grant", u"revoke", u"truncate", u"drop", u"goto",
                              u"break", u"continue", u"throw", u"end"}) {
      if (first == w) Unsupported(Utf8(first == u"go" ? u"GO" : first) + " statement");
    }
    if (first == u"save") Unsupported("SAVE TRANSACTION");
    if (first == u"begin" && !(p.size() >= 2 && (IsWord(p[1], u"tran") || IsWord(p[1], u"transaction")))) {
      Unsupported("BEGIN ... END block");
    }
    // The engine creates tables and indexes; a procedure, trigger, function
    // or view would take the rest of the batch as its body.
    if ((first == u"create" || first == u"alter") && p.size() >= 2 && p[1].kind == Lex::kWord) {
      for (const char16_t* w : {u"procedure", u"proc", u"trigger", u"function", u"view", u"or", u"schema",
                                u"type", u"database"}) {
        if (p[1].text == w) Unsupported(Utf8(first) + " " + Utf8(p[1].text));
      }
    }
  }

  // True for the condition clients send around a commit or rollback, which
  // the front end answers from its own count.
  static bool TransactionCountCondition(const std::vector<Piece>& p) {
    return p.size() == 4 && IsWord(p[1], u"@@trancount") && p[3].text == u"0" &&
           (IsPunct(p[2], u">") || IsPunct(p[2], u"<>") || IsPunct(p[2], u"!="));
  }

  // Raises for an IF condition the server cannot evaluate: one on
  // variables or system values, other than the transaction count's.
  static void ConditionForm(const std::vector<Piece>& p) {
    if (p.size() < 2) Unsupported("IF without a condition");
    if (TransactionCountCondition(p)) return;
    for (std::size_t k = 1; k < p.size(); ++k) {
      if (p[k].kind == Lex::kWord && p[k].text.starts_with(u"@")) {
        Unsupported("IF on " + Utf8(p[k].text));
      }
    }
  }

  // Evaluates an IF's condition into `holds`; false, with the error in the
  // reply, when it cannot be evaluated (the rest of the batch is then not
  // run: what the IF guards may be what the rest relies on).
  bool Condition(const Text& statement, bool* holds) {
    const std::u16string& text = statement.Units();
    const std::vector<Piece> p = Pieces(text);
    if (TransactionCountCondition(p)) {
      *holds = s_.transaction_count() > 0;
      return true;
    }
    try {
      const Text query(u"select case when " + text.substr(p[1].begin) + u" then 1 else 0 end");
      const ado::ResultSet r = BoundEngine(s_, variables_)->Query(query, 0);
      *holds = r.rows.size() == 1 && r.rows[0].size() == 1 && !r.rows[0][0].IsNull() &&
               r.rows[0][0].ToText().ToUtf8() == "1";
      return true;
    } catch (const ProtocolError&) {
      throw;
    } catch (...) {
      if (cancelled_) return false;
      const ServerError e = CurrentServerError();
      WriteMessage(reply_, e.number, e.state, e.severity, e.text);
      Done(kDoneError, 0, 0);
      return false;
    }
  }

  void Dispatch(const Text& statement) {
    current_ = statement.Units();
    const std::vector<Piece> p = Pieces(current_);
    if (p.empty()) return;
    RefuseForm(p);
    const std::u16string& first = p[0].text;
    if (p[0].kind == Lex::kWord) {
      if (first == u"use") return Use(p);
      if (first == u"begin") return BeginTransaction(p);
      if (first == u"commit" || first == u"rollback") return EndTransaction(p, first == u"commit");
      if (variables_ != nullptr && (first == u"select" || first == u"set") && p.size() >= 4 &&
          p[1].kind == Lex::kWord && p[1].text.starts_with(u"@") && !p[1].text.starts_with(u"@@") &&
          IsPunct(p[2], u"=")) {
        return Assign(p);
      }
      if (first == u"set") return Set(p, statement);
      if (first == u"exec" || first == u"execute") return ExecCatalogProcedure(p);
      if (first == u"select" && SelectSystemValues(p)) return;
    }
    Engine(statement, first);
  }

  void Engine(const Text& statement, const std::u16string& first) {
    if (s_.implicit_transactions && s_.transaction_count() == 0 && first != u"set") {
      const std::uint64_t before = s_.transaction_descriptor();
      s_.Begin();
      WriteTransactionChange(s_, before, false, reply_);
    }
    if (first == u"select" || first == u"with") return StreamQuery(statement);
    const std::int64_t rows = BoundEngine(s_, variables_)->Execute(statement, 0);
    const std::uint16_t cmd = first == u"insert" ? kCmdInsert : first == u"delete" ? kCmdDelete
                              : first == u"update" ? kCmdUpdate : 0;
    if (cmd != 0) {
      Done(s_.nocount ? 0 : kDoneCount, cmd, static_cast<std::uint64_t>(rows));
    } else {
      Done(0, 0, 0);
    }
  }

  // EXEC sp_tables|sp_columns [@name =] value, ...: the values are
  // literals (texts, numbers, NULL) or, in a procedure's text
  // (sp_executesql), its parameters.
  void ExecCatalogProcedure(const std::vector<Piece>& p) {
    std::vector<ProcedureArgument> arguments;
    std::size_t k = 2;
    while (k < p.size()) {
      ProcedureArgument a;
      if (p[k].kind == Lex::kWord && p[k].text.starts_with(u"@") && k + 1 < p.size() && IsPunct(p[k + 1], u"=")) {
        a.name = Text(p[k].text);
        k += 2;
      }
      if (k >= p.size()) Unsupported("EXEC " + Utf8(p[1].text) + " with an argument without a value");
      const Piece& v = p[k];
      if (v.kind == Lex::kString || v.kind == Lex::kNString) {
        a.value = Variant(Text(v.text));
      } else if (v.kind == Lex::kNumber) {
        a.value = Variant(Text(v.text));
      } else if (IsWord(v, u"null")) {
        a.value = Variant::Null();
      } else if (v.kind == Lex::kWord && !v.text.starts_with(u"@")) {
        a.value = Variant(Text(OriginalWord(v)));  // a bare name: sp_columns big
      } else if (v.kind == Lex::kWord && variables_ != nullptr && !v.text.starts_with(u"@@")) {
        a.value = Variable(v.text).value;
      } else {
        Unsupported("EXEC " + Utf8(p[1].text) + " with the argument " + Utf8(v.text));
      }
      arguments.push_back(std::move(a));
      ++k;
      if (k < p.size()) {
        if (!IsPunct(p[k], u",")) Unsupported("EXEC " + Utf8(p[1].text) + " followed by " + Utf8(p[k].text));
        ++k;
      }
    }
    Result(RunCatalogProcedure(s_, p[1].text, arguments));
  }

  // SELECT @v = expr [, @w = expr ...] [FROM ...] and SET @v = expr, in a
  // procedure's text: the engine evaluates the values (as a select of the
  // expressions), and the last row's are assigned; no rows reach the client.
  void Assign(const std::vector<Piece>& p) {
    const bool set = p[0].text == u"set";
    std::vector<std::u16string> targets;
    std::u16string select = u"select ";
    std::size_t rest = std::u16string::npos;  // where FROM and what follows it begin
    std::size_t k = 1;
    for (;;) {
      if (k + 2 >= p.size() || p[k].kind != Lex::kWord || !p[k].text.starts_with(u"@") || !IsPunct(p[k + 1], u"=")) {
        Unsupported("a SELECT that assigns variables and returns values");
      }
      targets.push_back(p[k].text);
      const std::size_t from = k + 2;
      std::size_t e = from;
      int depth = 0;
      for (; e < p.size(); ++e) {
        if (IsPunct(p[e], u"(")) ++depth;
        if (IsPunct(p[e], u")")) --depth;
        if (depth != 0) continue;
        if (IsPunct(p[e], u",")) break;
        if (!set && p[e].kind == Lex::kWord &&
            (p[e].text == u"from" || p[e].text == u"where" || p[e].text == u"group" || p[e].text == u"order" ||
             p[e].text == u"having" || p[e].text == u"union")) {
          break;
        }
      }
      if (e == from) Unsupported("an assignment to " + Utf8(targets.back()) + " without a value");
      if (targets.size() > 1) select += u", ";
      select += current_.substr(p[from].begin, p[e - 1].end - p[from].begin);
      if (e < p.size() && IsPunct(p[e], u",")) {
        if (set) Unsupported("SET of more than one variable");
        k = e + 1;
        continue;
      }
      if (e < p.size()) rest = p[e].begin;
      break;
    }
    if (rest != std::u16string::npos) select += u" " + current_.substr(rest);
    std::optional<std::vector<Variant>> last;
    std::uint64_t count = 0;
    BoundEngine(s_, variables_)
        ->Stream(
            Text(select), 0, [](const std::vector<ado::ColumnInfo>&) {},
            [&](const std::vector<Variant>& row) {
              if (cancelled_) throw automation::Error(automation::kErrDatabase, Text("interrupted"));
              ++count;
              last = row;
            });
    if (last) {
      for (std::size_t t = 0; t < targets.size(); ++t) AssignVariable(targets[t], (*last)[t]);
    }
    Done(set || s_.nocount ? 0 : kDoneCount, set ? 0 : kCmdSelect, count);
  }

  // Gives the procedure's variable `name` (lower case) the value `v`, a
  // text when the variable was declared as one.
  void AssignVariable(const std::u16string& name, const Variant& v) {
    ado::Parameter& variable = Variable(name);
    const std::string& t = variable.sql_type;
    const bool text = t == "char" || t == "varchar" || t == "nchar" || t == "nvarchar" || t == "text" ||
                      t == "ntext" || t == "sysname";
    variable.value = text && !v.IsNull() && !v.IsText() ? Variant(v.ToText()) : v;
  }

  // The procedure's variable `name` (lower case); SQL Server's error when
  // it has none (outside a procedure it has none at all).
  ado::Parameter& Variable(const std::u16string& name) {
    if (variables_ != nullptr) {
      for (ado::Parameter& variable : *variables_) {
        std::u16string lower = variable.name.Units();
        for (char16_t& c : lower) c = LowerUnit(c);
        if (lower == name) return variable;
      }
    }
    automation::Raise(automation::kErrDatabase, Text("Must declare the scalar variable \"" + Utf8(name) + "\"."));
  }

  // About what a value takes in memory, to bound the rows held back.
  static std::int64_t HeldBytes(const std::vector<Variant>& row) {
    std::int64_t n = 0;
    for (const Variant& v : row) {
      n += 16;
      if (v.IsText()) n += static_cast<std::int64_t>(v.AsText().Units().size() * 2);
      if (v.Type() == automation::VarType::kBytes) {
        n += static_cast<std::int64_t>(v.AsBytes().data.size());
      }
    }
    return n;
  }

  // The first rows of a result (no more than the session's part of memory
  // takes) are held to size its text and binary columns by their values
  // (the embedded server keeps values longer than declared); a result that
  // ends within them is described exactly. The
  // rows after them go out as they are read, and a later value longer than
  // its column fails the statement there ("would be truncated") rather than
  // losing bytes.
  static constexpr std::size_t kSizingRows = 1000;

  void StreamQuery(const Text& statement) {
    ado::ResultSet held;
    std::vector<WireColumn> columns;
    bool described = false;
    std::uint64_t count = 0;
    std::int64_t held_bytes = 0;
    auto describe = [&] {
      EncodedRows encoded;
      columns = DescribeColumns(held, &encoded);
      WriteColMetadata(reply_, columns, s_.tds_version());
      for (std::size_t r = 0; r < held.rows.size(); ++r) {
        WriteRow(reply_, columns, held.rows[r], encoded[r]);
        Flush();
      }
      held.rows.clear();
      described = true;
    };
    BoundEngine(s_, variables_)->Stream(
        statement, 0, [&](const std::vector<ado::ColumnInfo>& c) { held.columns = c; },
        [&](const std::vector<Variant>& row) {
          if (cancelled_) throw automation::Error(automation::kErrDatabase, Text("interrupted"));
          ++count;
          if (described) {
            WriteRow(reply_, columns, row);
            Flush();
            return;
          }
          held.rows.push_back(row);
          held_bytes += HeldBytes(row);
          if (held.rows.size() >= kSizingRows || (s_.part_bytes() > 0 && held_bytes >= s_.part_bytes())) {
            describe();
          }
        });
    if (!described) describe();
    Done(s_.nocount ? 0 : kDoneCount, kCmdSelect, count);
  }

  void Result(const ado::ResultSet& result) {
    WriteResultSet(s_, result, reply_, cancelled_);
    Done(s_.nocount ? 0 : kDoneCount, kCmdSelect, result.rows.size());
  }

  void Use(const std::vector<Piece>& p) {
    if (p.size() != 2 || (p[1].kind != Lex::kWord && p[1].kind != Lex::kName)) Unsupported("USE without one database name");
    const Text before = s_.database();
    s_.Use(p[1].kind == Lex::kName ? Text(p[1].text) : Text(OriginalWord(p[1])));
    WriteEnvChange(reply_, kEnvDatabase, s_.database(), before);
    WriteMessage(reply_, 5701, 2, 0, Text("Changed database context to '" + s_.database().ToUtf8() + "'."));
    Done(0, 0, 0);
  }

  // A bare word as written (the piece keeps it lower-cased).
  std::u16string OriginalWord(const Piece& p) const { return current_.substr(p.begin, p.end - p.begin); }

  static bool IsTransactionWord(const Piece& p) { return IsWord(p, u"tran") || IsWord(p, u"transaction") || IsWord(p, u"work"); }

  void BeginTransaction(const std::vector<Piece>& p) {
    if (p.size() > 3) Unsupported("BEGIN TRANSACTION options");
    const std::uint64_t before = s_.transaction_descriptor();
    s_.Begin();
    WriteTransactionChange(s_, before, false, reply_);
    Done(0, 0, 0);
  }

  void EndTransaction(const std::vector<Piece>& p, bool commit) {
    if (p.size() > 3 || (p.size() >= 2 && !IsTransactionWord(p[1]))) {
      Unsupported(std::string(commit ? "COMMIT" : "ROLLBACK") + " of a savepoint or with options");
    }
    const std::uint64_t before = s_.transaction_descriptor();
    try {
      commit ? s_.Commit() : s_.Rollback();
    } catch (...) {
      WriteTransactionChange(s_, before, true, reply_);
      throw;
    }
    WriteTransactionChange(s_, before, !commit, reply_);
    Done(0, 0, 0);
  }

  static bool OnOff(const std::vector<Piece>& p, std::size_t at, bool* on) {
    if (p.size() != at + 1) return false;
    if (IsWord(p[at], u"on")) *on = true;
    else if (IsWord(p[at], u"off")) *on = false;
    else return false;
    return true;
  }

  static std::int64_t Number(const std::vector<Piece>& p, std::size_t at) {
    bool negative = false;
    if (at < p.size() && IsPunct(p[at], u"-")) {
      negative = true;
      ++at;
    }
    if (at + 1 != p.size() || p[at].kind != Lex::kNumber || p[at].text.size() > 12) Unsupported("SET with a value that is no whole number");
    std::int64_t v = 0;
    for (char16_t c : p[at].text) {
      if (c < u'0' || c > u'9') Unsupported("SET with a value that is no whole number");
      v = v * 10 + (c - u'0');
    }
    return negative ? -v : v;
  }

  void Set(const std::vector<Piece>& p, const Text& statement) {
    if (p.size() < 3 || p[1].kind != Lex::kWord) Unsupported("SET without an option");
    const std::u16string& option = p[1].text;
    bool on = false;
    if (option == u"nocount" && OnOff(p, 2, &on)) {
      s_.nocount = on;
    } else if (option == u"implicit_transactions" && OnOff(p, 2, &on)) {
      s_.implicit_transactions = on;
    } else if (option == u"concat_null_yields_null") {
      s_.engine().Execute(statement, 0);
    } else if (option == u"lock_timeout") {
      s_.SetLockTimeout(Number(p, 2));
    } else if (option == u"textsize") {
      const std::int64_t v = Number(p, 2);
      s_.text_size = v <= 0 || v > 2147483647 ? 2147483647 : static_cast<std::int32_t>(v);
    } else if (option == u"transaction" && p.size() >= 4 && IsWord(p[2], u"isolation") && IsWord(p[3], u"level")) {
      // Every transaction of the embedded server is serializable, which
      // gives each weaker level at least what it promises.
    } else if (option == u"datefirst" || option == u"deadlock_priority") {
      // Accepted: no statement the embedded server runs depends on them.
    } else if ((option == u"language" || option == u"dateformat") && p.size() == 3) {
      const std::u16string v = p[2].text;
      if (option == u"language" && v != u"us_english" && v != u"english") Unsupported("SET LANGUAGE " + Utf8(v));
      if (option == u"dateformat" && v != u"mdy" && v != u"ymd") Unsupported("SET DATEFORMAT " + Utf8(v));
    } else {
      static const std::u16string kAccepted[] = {
          u"ansi_nulls", u"ansi_warnings", u"ansi_padding", u"ansi_null_dflt_on", u"ansi_null_dflt_off",
          u"ansi_defaults", u"quoted_identifier", u"arithabort", u"arithignore", u"cursor_close_on_commit",
          u"xact_abort", u"numeric_roundabort", u"nocount", u"implicit_transactions"};
      bool accepted = false;
      for (const auto& a : kAccepted) accepted = accepted || (option == a && OnOff(p, 2, &on));
      if (!accepted) Unsupported("SET " + Utf8(option));
    }
    Done(0, 0, 0);
  }

  // SELECT of system functions and literals only ("SELECT @@spid spid").
  // Returns false when the select is one for the engine.
  bool SelectSystemValues(const std::vector<Piece>& p) {
    bool system = false;
    for (std::size_t k = 1; k < p.size(); ++k) {
      if (IsWord(p[k], u"from")) return false;
      // The session values the embedded server keeps itself.
      if (IsWord(p[k], u"@@rowcount") || IsWord(p[k], u"@@identity")) return false;
      if (p[k].kind == Lex::kWord && k + 1 < p.size() && IsPunct(p[k + 1], u"(")) {
        // A function of the front end's own, or else one for the engine
        // (serverproperty(...), schema_name()).
        if (p[k].text != u"db_name" && p[k].text != u"user_name" && p[k].text != u"suser_sname" &&
            p[k].text != u"xact_state") {
          return false;
        }
        system = true;
      }
      if (p[k].kind == Lex::kWord && p[k].text.starts_with(u"@@")) system = true;
    }
    if (!system) return false;
    ado::ResultSet result;
    std::vector<Variant> row;
    std::size_t k = 1;
    while (k < p.size()) {
      SystemValue v;
      std::u16string name = p[k].text;
      if (p[k].kind == Lex::kWord && k + 2 < p.size() && IsPunct(p[k + 1], u"(") && IsPunct(p[k + 2], u")")) {
        name += u"()";
        k += 3;
      } else {
        ++k;
      }
      if (p[k - 1].kind == Lex::kNumber) {
        v = NumberLiteral(Utf8(name));
      } else if (p[k - 1].kind == Lex::kString || p[k - 1].kind == Lex::kNString) {
        v = {Column(p[k - 1].kind == Lex::kString ? ado::adVarChar : ado::adVarWChar, static_cast<std::int32_t>(name.size())),
             Variant(Text(name))};
      } else if (!SystemFunction(s_, name, &v)) {
        Unsupported(Utf8(name) + " in a select without FROM");
      }
      if (k < p.size() && IsWord(p[k], u"as")) ++k;
      if (k < p.size() && (p[k].kind == Lex::kWord || p[k].kind == Lex::kName || p[k].kind == Lex::kString) && !IsPunct(p[k], u",")) {
        v.column.name = p[k].kind == Lex::kWord ? Text(OriginalWord(p[k])) : Text(p[k].text);
        ++k;
      }
      result.columns.push_back(v.column);
      row.push_back(v.value);
      if (k < p.size()) {
        if (!IsPunct(p[k], u",")) Unsupported(Utf8(p[k].text) + " in a select without FROM");
        ++k;
      }
    }
    result.rows.push_back(std::move(row));
    Result(result);
    return true;
  }

 private:
  std::u16string current_;  // the statement being dispatched
  Session& s_;
  ByteWriter& reply_;
  const std::atomic<bool>& cancelled_;
  const ReplyFlush& flush_;
  std::vector<ado::Parameter>* variables_;  // a procedure's (RunProcedureText), else null
  bool failed_ = false;
  std::size_t flushed_ = 0;  // bytes of the reply already sent
  std::size_t last_done_ = std::string::npos;  // offset of the last DONE's status, counting those sent
  std::uint16_t last_status_ = 0;
};

}  // namespace

std::vector<Text> SplitBatch(const Text& batch) {
  const std::u16string& s = batch.Units();
  const std::vector<Piece> p = Pieces(s);
  std::vector<Text> out;
  int depth = 0;
  int open_cases = 0;  // CASE ... END: its ELSE belongs to the expression
  std::size_t start = std::string::npos;  // piece index of the statement's first piece
  std::u16string first;
  bool seen_select = false;
  bool seen_set = false;
  auto close = [&](std::size_t end_piece) {
    if (start == std::string::npos) return;
    const std::size_t from = p[start].begin;
    const std::size_t to = p[end_piece - 1].end;
    out.push_back(Text(std::u16string(s, from, to - from)));
    start = std::string::npos;
  };
  for (std::size_t k = 0; k < p.size(); ++k) {
    const Piece& x = p[k];
    if (IsPunct(x, u";") && depth == 0) {
      close(k);
      continue;
    }
    if (IsWord(x, u"case")) ++open_cases;
    if (IsWord(x, u"end") && open_cases > 0) --open_cases;
    // The ELSE of an IF is a statement of its own, between the two branches.
    if (IsWord(x, u"else") && depth == 0 && open_cases == 0) {
      close(k);
      start = k;
      close(k + 1);
      continue;
    }
    if (depth == 0 && x.kind == Lex::kWord && start != std::string::npos) {
      bool split = StartsStatement(x.text);
      const Piece& prev = p[k - 1];
      // "insert ... select", "union select", "update t set": not a new statement.
      if (x.text == u"select") {
        const bool joined = IsWord(prev, u"union") || IsWord(prev, u"all") || IsWord(prev, u"except") ||
                            IsWord(prev, u"intersect") || (first == u"insert" && !seen_select);
        split = !joined;
        seen_select = true;
      } else if (x.text == u"set") {
        split = !(first == u"update" && !seen_set);
        seen_set = true;
      } else if (first == u"if" && k == start + 1) {
        split = false;
      }
      // "begin tran" after "commit": "COMMIT BEGIN TRANSACTION" is two.
      if (split) close(k);
    }
    if (start == std::string::npos) {
      start = k;
      first = x.kind == Lex::kWord ? x.text : std::u16string();
      seen_select = first == u"select";
      seen_set = first == u"set";
    }
    if (IsPunct(x, u"(")) ++depth;
    if (IsPunct(x, u")") && depth > 0) --depth;
  }
  close(p.size());
  return out;
}

void WriteTransactionChange(Session& session, std::uint64_t before, bool rolled_back, ByteWriter& reply) {
  const std::uint64_t after = session.transaction_descriptor();
  if (before == after) return;
  auto bytes = [](std::uint64_t d) {
    std::vector<std::uint8_t> b(8);
    for (int k = 0; k < 8; ++k) b[k] = static_cast<std::uint8_t>(d >> (8 * k));
    return b;
  };
  if (before != 0) {
    WriteEnvChangeBytes(reply, rolled_back ? kEnvRollbackTransaction : kEnvCommitTransaction, {}, bytes(before));
  }
  if (after != 0) WriteEnvChangeBytes(reply, kEnvBeginTransaction, bytes(after), {});
}

void RunBatch(Session& session, const Text& batch, ByteWriter& reply, const std::atomic<bool>& cancelled,
              const ReplyFlush& flush) {
  BatchRunner runner(session, reply, cancelled, flush);
  runner.Run(batch);
}

bool RunProcedureText(Session& session, const Text& text, std::vector<ado::Parameter>& variables, ByteWriter& reply,
                      const std::atomic<bool>& cancelled, const ReplyFlush& flush) {
  BatchRunner runner(session, reply, cancelled, flush, &variables);
  runner.Run(text);
  return !runner.failed();
}

void WriteResultSet(Session& session, const ado::ResultSet& result, ByteWriter& reply,
                    const std::atomic<bool>& cancelled) {
  EncodedRows encoded;
  const std::vector<WireColumn> columns = DescribeColumns(result, &encoded);
  WriteColMetadata(reply, columns, session.tds_version());
  for (std::size_t r = 0; r < result.rows.size(); ++r) {
    if (cancelled) throw automation::Error(automation::kErrDatabase, Text("interrupted"));
    WriteRow(reply, columns, result.rows[r], encoded[r]);
  }
}

}  // namespace tds

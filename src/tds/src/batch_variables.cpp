// A procedure text's variables, and EXEC of the catalogue procedures in a
// batch (batch_runner.h).

#include "batch_runner.h"

#include <optional>

#include "ado/sql_types.h"
#include "automation/error.h"
#include "automation/text.h"
#include "catalog_procedures.h"

namespace tds {

using automation::Text;
using automation::Variant;

// EXEC sp_tables|sp_columns [@name =] value, ...: the values are
// literals (texts, numbers, NULL) or, in a procedure's text
// (sp_executesql), its parameters.
void BatchRunner::ExecCatalogProcedure(const std::vector<Piece>& p) {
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

namespace {

// The end (a piece index) of the value assigned from piece `from` on: the
// next ',' outside parentheses, or in a select the clause that follows
// its values (FROM, WHERE, ...), or the end of the statement.
std::size_t AssignedValueEnd(const std::vector<Piece>& p, std::size_t from, bool set) {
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
  return e;
}

}  // namespace

// SELECT @v = expr [, @w = expr ...] [FROM ...] and SET @v = expr, in a
// procedure's text: the engine evaluates the values (as a select of the
// expressions), and the last row's are assigned; no rows reach the client.
void BatchRunner::Assign(const std::vector<Piece>& p) {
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
    const std::size_t e = AssignedValueEnd(p, from, set);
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
void BatchRunner::AssignVariable(const std::u16string& name, const Variant& v) {
  ado::Parameter& variable = Variable(name);
  const bool text = ado::IsCharacterTypeName(variable.sql_type);
  variable.value = text && !v.IsNull() && !v.IsText() ? Variant(v.ToText()) : v;
}

// The procedure's variable `name` (lower case); SQL Server's error when
// it has none (outside a procedure it has none at all).
ado::Parameter& BatchRunner::Variable(const std::u16string& name) {
  if (variables_ != nullptr) {
    for (ado::Parameter& variable : *variables_) {
      std::u16string lower = variable.name.Units();
      for (char16_t& c : lower) c = automation::LowerAscii(c);
      if (lower == name) return variable;
    }
  }
  automation::Raise(automation::kErrDatabase, Text("Must declare the scalar variable \"" + Utf8(name) + "\"."));
}

}  // namespace tds

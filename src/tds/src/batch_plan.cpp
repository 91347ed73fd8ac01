// The check of a whole batch before any of it runs, and IF conditions
// (batch_runner.h).

#include "batch_runner.h"

#include "catalog_procedures.h"
#include "errors.h"
#include "tokens.h"

namespace tds {

using automation::Text;

// The steps of a batch; raises, naming the construct, when one statement
// is of a form the server cannot run.
std::vector<BatchRunner::Step> BatchRunner::Plan(const std::vector<Text>& statements) {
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
void BatchRunner::RefuseForm(const std::vector<Piece>& p) {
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
bool BatchRunner::TransactionCountCondition(const std::vector<Piece>& p) {
  return p.size() == 4 && IsWord(p[1], u"@@trancount") && p[3].text == u"0" &&
         (IsPunct(p[2], u">") || IsPunct(p[2], u"<>") || IsPunct(p[2], u"!="));
}

// Raises for an IF condition the server cannot evaluate: one on
// variables or system values, other than the transaction count's.
void BatchRunner::ConditionForm(const std::vector<Piece>& p) {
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
bool BatchRunner::Condition(const Text& statement, bool* holds) {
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

}  // namespace tds

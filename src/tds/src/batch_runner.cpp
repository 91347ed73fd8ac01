// Running a batch's plan, its reply and the dispatch of each statement
// (batch_runner.h).

#include "batch_runner.h"

#include "automation/error.h"
#include "errors.h"
#include "tokens.h"

namespace tds {

using automation::Text;

ado::ColumnInfo Column(std::int32_t type, std::int32_t size) {
  ado::ColumnInfo c;
  c.type = type;
  c.defined_size = size;
  c.attributes = ado::adFldIsNullable | ado::adFldMayBeNull;
  return c;
}

[[noreturn]] void Unsupported(const std::string& construct) {
  automation::Raise(automation::kErrDatabase, Text("unsupported Transact-SQL: " + construct));
}

std::string Utf8(const std::u16string& s) { return Text(s).ToUtf8(); }

void BatchRunner::Run(const Text& batch) {
  // The whole batch is checked before any of it runs, as SQL Server
  // compiles a batch first: a text that ends inside a comment, or a
  // statement the server cannot run, refuses the batch, so that neither the
  // statement a refused IF or WHILE guards nor anything around it runs on
  // its own.
  std::vector<Text> statements;
  std::vector<Step> plan;
  try {
    statements = SplitBatch(batch);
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

void BatchRunner::Flush() {
  if (!flush_) return;
  const std::size_t before = reply_.Size();
  flush_(reply_);
  flushed_ += before - reply_.Size();
}

void BatchRunner::Done(std::uint16_t status, std::uint16_t command, std::uint64_t rows) {
  last_done_ = Position() + 1;
  last_status_ = static_cast<std::uint16_t>(status | kDoneMore | InTransaction());
  if ((status & kDoneError) != 0) failed_ = true;
  WriteDone(reply_, variables_ != nullptr ? kTokenDoneInProc : kTokenDone, last_status_, command, rows,
            s_.tds_version());
}

void BatchRunner::Statement(const Text& statement) {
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

void BatchRunner::Dispatch(const Text& statement) {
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

void BatchRunner::Engine(const Text& statement, const std::u16string& first) {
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

}  // namespace tds

// Language batches (see batch.h): cutting a batch into statements, and the
// entry points of its runner (batch_runner.h).

#include "batch.h"

#include <string>

#include "batch_pieces.h"
#include "batch_runner.h"

namespace tds {

using automation::Text;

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

}  // namespace tds

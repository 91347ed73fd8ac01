// Language batches (see batch.h): cutting a batch into statements, and the
// entry points of its runner (batch_runner.h).

#include "batch.h"

#include <string>
#include <utility>
#include <vector>

#include "batch_pieces.h"
#include "batch_runner.h"

namespace tds {

using automation::Text;

namespace {

// Cuts a batch's pieces into statements in one pass over them.
class Splitter {
 public:
  explicit Splitter(const std::u16string& s) : s_(s), p_(Pieces(s)) {}

  std::vector<Text> Run() {
    for (std::size_t k = 0; k < p_.size(); ++k) {
      const Piece& x = p_[k];
      if (IsPunct(x, u";") && depth_ == 0) {
        Close(k);
        continue;
      }
      if (IsWord(x, u"case")) ++open_cases_;
      if (IsWord(x, u"end") && open_cases_ > 0) --open_cases_;
      // The ELSE of an IF is a statement of its own, between the two branches.
      if (IsWord(x, u"else") && depth_ == 0 && open_cases_ == 0) {
        Close(k);
        start_ = k;
        Close(k + 1);
        continue;
      }
      if (depth_ == 0 && x.kind == Lex::kWord && start_ != std::string::npos && BeginsNext(k)) Close(k);
      if (start_ == std::string::npos) {
        start_ = k;
        first_ = x.kind == Lex::kWord ? x.text : std::u16string();
        seen_select_ = first_ == u"select";
        seen_set_ = first_ == u"set";
      }
      if (IsPunct(x, u"(")) ++depth_;
      if (IsPunct(x, u")") && depth_ > 0) --depth_;
    }
    Close(p_.size());
    return std::move(out_);
  }

 private:
  // Whether the word at piece `k`, outside parentheses and within a
  // statement, begins the next statement.
  bool BeginsNext(std::size_t k) {
    const Piece& x = p_[k];
    bool split = StartsStatement(x.text);
    const Piece& prev = p_[k - 1];
    // "insert ... select", "union select", "update t set": not a new statement.
    if (x.text == u"select") {
      const bool joined = IsWord(prev, u"union") || IsWord(prev, u"all") || IsWord(prev, u"except") ||
                          IsWord(prev, u"intersect") || (first_ == u"insert" && !seen_select_);
      split = !joined;
      seen_select_ = true;
    } else if (x.text == u"set") {
      split = !(first_ == u"update" && !seen_set_);
      seen_set_ = true;
    } else if (first_ == u"if" && k == start_ + 1) {
      split = false;
    }
    // "begin tran" after "commit": "COMMIT BEGIN TRANSACTION" is two.
    return split;
  }

  // Ends the statement being read before piece `end_piece`.
  void Close(std::size_t end_piece) {
    if (start_ == std::string::npos) return;
    const std::size_t from = p_[start_].begin;
    const std::size_t to = p_[end_piece - 1].end;
    out_.push_back(Text(std::u16string(s_, from, to - from)));
    start_ = std::string::npos;
  }

  const std::u16string& s_;
  const std::vector<Piece> p_;
  std::vector<Text> out_;
  int depth_ = 0;
  int open_cases_ = 0;  // CASE ... END: its ELSE belongs to the expression
  std::size_t start_ = std::string::npos;  // piece index of the statement's first piece
  std::u16string first_;
  bool seen_select_ = false;
  bool seen_set_ = false;
};

}  // namespace

std::vector<Text> SplitBatch(const Text& batch) { return Splitter(batch.Units()).Run(); }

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

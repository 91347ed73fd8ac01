// Cutting a batch's text into pieces (batch_pieces.h).

#include "batch_pieces.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "automation/text.h"
#include "sqlserver/comments.h"

namespace tds {
namespace {

bool IsWordUnit(char16_t c) {
  return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') ||
         c == u'_' || c == u'@' || c == u'#' || c == u'$' || c >= 0x80;
}


// Cuts a batch's text into pieces in one scan.
class Lexer {
 public:
  explicit Lexer(const std::u16string& s) : s_(s), n_(s.size()) {}

  std::vector<Piece> Run() {
    while (i_ < n_) Next();
    return std::move(out_);
  }

 private:
  void Next() {
    const char16_t c = s_[i_];
    if (c == u' ' || c == u'\t' || c == u'\r' || c == u'\n' || c == u'\f' || c == u'\v') {
      ++i_;
    } else if (const std::size_t past = sqlserver::CommentEnd(s_, i_); past != i_) {
      i_ = past;
    } else if (c == u'\'' || ((c == u'N' || c == u'n') && i_ + 1 < n_ && s_[i_ + 1] == u'\'')) {
      const bool national = c != u'\'';
      PushQuoted(national ? Lex::kNString : Lex::kString, i_ + (national ? 2 : 1), u'\'');
    } else if (c == u'[' || c == u'"') {
      PushQuoted(Lex::kName, i_ + 1, c == u'[' ? u']' : u'"');
    } else if (c >= u'0' && c <= u'9') {
      std::size_t k = i_;
      while (k < n_ && (IsWordUnit(s_[k]) || s_[k] == u'.')) ++k;
      out_.push_back({Lex::kNumber, i_, k, s_.substr(i_, k - i_)});
      i_ = k;
    } else if (IsWordUnit(c)) {
      std::size_t k = i_;
      std::u16string w;
      while (k < n_ && IsWordUnit(s_[k])) w += automation::LowerAscii(s_[k++]);
      out_.push_back({Lex::kWord, i_, k, w});
      i_ = k;
    } else {
      PushPunct(c);
    }
  }

  // A quoted run from `from` (past the opening quote) to its `close`, which
  // doubled inside stands for itself.
  void PushQuoted(Lex kind, std::size_t from, char16_t close) {
    std::u16string text;
    std::size_t k = from;
    while (k < n_) {
      if (s_[k] == close) {
        if (k + 1 < n_ && s_[k + 1] == close) {
          text += close;
          k += 2;
          continue;
        }
        ++k;
        out_.push_back({kind, i_, k, text});
        i_ = k;
        return;
      }
      text += s_[k++];
    }
    out_.push_back({kind, i_, n_, text});
    i_ = n_;
  }

  void PushPunct(char16_t c) {
    std::size_t k = i_ + 1;
    // Two-character operators, so that "<>" and ">=" stay one piece.
    if (k < n_ && ((c == u'<' && (s_[k] == u'>' || s_[k] == u'=')) || (c == u'>' && s_[k] == u'=') ||
                   (c == u'!' && s_[k] == u'='))) {
      ++k;
    }
    out_.push_back({Lex::kPunct, i_, k, s_.substr(i_, k - i_)});
    i_ = k;
  }

  const std::u16string& s_;
  const std::size_t n_;
  std::size_t i_ = 0;
  std::vector<Piece> out_;
};

}  // namespace

std::vector<Piece> Pieces(const std::u16string& s) { return Lexer(s).Run(); }

bool IsWord(const Piece& p, std::u16string_view w) { return p.kind == Lex::kWord && p.text == w; }
bool IsPunct(const Piece& p, std::u16string_view w) { return p.kind == Lex::kPunct && p.text == w; }

bool StartsStatement(const std::u16string& w) {
  static const std::u16string kWords[] = {u"use",     u"begin",    u"commit", u"rollback", u"save",
                                          u"create",  u"alter",    u"drop",   u"declare",  u"print",
                                          u"exec",    u"execute",  u"truncate", u"if",     u"while",
                                          u"insert",  u"delete",   u"update", u"waitfor",  u"raiserror",
                                          u"return",  u"go",       u"merge",  u"grant",    u"revoke"};
  for (const auto& k : kWords) {
    if (w == k) return true;
  }
  return false;
}

}  // namespace tds

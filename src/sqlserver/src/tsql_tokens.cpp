// Cutting a Transact-SQL statement into tokens (tsql_tokens.h).

#include "tsql_tokens.h"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "automation/conversion.h"
#include "automation/error.h"
#include "automation/text.h"
#include "automation/variant.h"
#include "sqlserver/comments.h"

namespace sqlserver::internal {
namespace {

using automation::Text;

bool IsHexDigit(char c) { return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// Characters of a bare Transact-SQL identifier (non-ASCII letters included).
bool IsWordChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || IsDigit(c) || c == '_' || c == '@' ||
         c == '#' || c == '$' || static_cast<unsigned char>(c) >= 0x80;
}
bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// Cuts a statement's text into tokens in one scan: each token records
// whether whitespace or a comment came before it.
class Tokenizer {
 public:
  explicit Tokenizer(const std::string& s) : s_(s), n_(s.size()) {}

  std::vector<Token> Run() {
    while (i_ < n_) Next();
    out_.push_back(Token{Tok::kEnd, {}, space_});
    return std::move(out_);
  }

 private:
  void Next() {
    const char c = s_[i_];
    if (IsSpace(c)) {
      space_ = true;
      ++i_;
    } else if (const std::size_t past = CommentEnd(s_, i_); past != i_) {
      i_ = past;
      space_ = true;
    } else if (c == '\'') {
      ++i_;
      Push(Tok::kString, Quoted('\'', "quotation mark"));
    } else if ((c == 'N' || c == 'n') && i_ + 1 < n_ && s_[i_ + 1] == '\'') {
      i_ += 2;
      Push(Tok::kNString, Quoted('\'', "quotation mark"));
    } else if (c == '[') {
      ++i_;
      Push(Tok::kName, Quoted(']', "bracketed name"));
    } else if (c == '"') {
      ++i_;
      Push(Tok::kName, Quoted('"', "quoted name"));
    } else if (c == '0' && i_ + 1 < n_ && (s_[i_ + 1] == 'x' || s_[i_ + 1] == 'X')) {
      ReadHex();
    } else if (StartsNumber(c)) {
      ReadNumber();
    } else if (IsWordChar(c)) {
      std::size_t j = i_;
      while (j < n_ && IsWordChar(s_[j])) ++j;
      Push(Tok::kWord, s_.substr(i_, j - i_));
      i_ = j;
    } else {
      ReadPunct(c);
    }
  }

  void Push(Tok k, std::string text) {
    out_.push_back(Token{k, std::move(text), space_});
    space_ = false;
  }

  // Reads a quoted run starting after the opening quote; `close` doubled
  // inside stands for itself.
  std::string Quoted(char close, const char* what) {
    std::string text;
    while (true) {
      if (i_ >= n_) Unsupported(std::string("unclosed ") + what);
      if (s_[i_] == close) {
        if (i_ + 1 < n_ && s_[i_ + 1] == close) {
          text += close;
          i_ += 2;
          continue;
        }
        ++i_;
        return text;
      }
      text += s_[i_++];
    }
  }

  void ReadHex() {
    std::size_t j = i_ + 2;
    while (j < n_ && IsHexDigit(s_[j])) ++j;
    if (j < n_ && IsWordChar(s_[j])) Unsupported("number " + s_.substr(i_, j + 1 - i_));
    Push(Tok::kHex, s_.substr(i_ + 2, j - i_ - 2));
    i_ = j;
  }

  // A digit, or a '.' before one that does not follow a name (where it
  // would be the name's qualifier).
  bool StartsNumber(char c) const {
    return IsDigit(c) || (c == '.' && i_ + 1 < n_ && IsDigit(s_[i_ + 1]) &&
                          (out_.empty() ||
                           (out_.back().kind != Tok::kWord && out_.back().kind != Tok::kName)));
  }

  void ReadNumber() {
    std::size_t j = i_;
    while (j < n_ && IsDigit(s_[j])) ++j;
    if (j < n_ && s_[j] == '.') {
      ++j;
      while (j < n_ && IsDigit(s_[j])) ++j;
    }
    if (j < n_ && (s_[j] == 'e' || s_[j] == 'E')) {
      std::size_t k = j + 1;
      if (k < n_ && (s_[k] == '+' || s_[k] == '-')) ++k;
      if (k < n_ && IsDigit(s_[k])) {
        j = k;
        while (j < n_ && IsDigit(s_[j])) ++j;
      }
    }
    if (j < n_ && IsWordChar(s_[j])) Unsupported("number " + s_.substr(i_, j + 1 - i_));
    RefuseInexactNumber(s_.substr(i_, j - i_),
                        !out_.empty() && out_.back().kind == Tok::kPunct && out_.back().text == "-");
    Push(Tok::kNumber, s_.substr(i_, j - i_));
    i_ = j;
  }

  void ReadPunct(char c) {
    static constexpr std::string_view kTwo[] = {"<=", ">=", "<>", "!=", "!<", "!>"};
    std::string op(1, c);
    for (std::string_view two : kTwo) {
      if (s_.compare(i_, 2, two) == 0) op = std::string(two);
    }
    static constexpr std::string_view kAllowed = "(),.;*=<>+-/%&|^~!";
    if (op.size() == 1 && kAllowed.find(c) == std::string_view::npos) {
      Unsupported(c == '\0' ? std::string("character NUL") : "character '" + op + "'");
    }
    Push(Tok::kPunct, op);
    i_ += op.size();
  }

  const std::string& s_;
  const std::size_t n_;
  std::size_t i_ = 0;
  bool space_ = false;
  std::vector<Token> out_;
};

}  // namespace

[[noreturn]] void Unsupported(std::string_view construct) {
  automation::Raise(automation::kErrDatabase,
                    Text("unsupported Transact-SQL: " + std::string(construct)));
}

std::vector<Token> Tokenize(const std::string& s) { return Tokenizer(s).Run(); }

void RefuseInexactNumber(const std::string& literal, bool after_minus) {
  automation::Decimal exact;
  if (!automation::DecimalFromText(literal, &exact)) {
    if (literal.find_first_of("eE") != std::string::npos) return;  // a float's exponent form
    exact = {};  // more than 38 digits: never exact
  } else {
    const automation::Decimal::Int largest =
        std::numeric_limits<std::int64_t>::max() + automation::Decimal::Int(after_minus ? 1 : 0);
    if (exact.scale == 0 && literal.find_first_of(".eE") == std::string::npos && exact.value <= largest) {
      return;  // SQLite's integer
    }
    double d = 0;
    automation::Decimal stored;
    if (automation::ParseDecimal(literal, &d) && automation::DecimalFromDouble(d, &stored) &&
        stored == exact) {
      return;
    }
  }
  automation::Raise(automation::kErrDatabase,
                    Text("Arithmetic overflow error converting numeric to data type numeric: the "
                         "number " + literal + " cannot be stored exactly by this server, which "
                         "keeps a number as a 64-bit integer or as a double (15 to 17 significant "
                         "digits)"));
}

bool IsWord(const Token& t, std::string_view lower_word) {
  if (t.kind != Tok::kWord || t.text.size() != lower_word.size()) return false;
  for (std::size_t i = 0; i < lower_word.size(); ++i) {
    if (automation::LowerAscii(t.text[i]) != lower_word[i]) return false;
  }
  return true;
}
bool IsPunct(const Token& t, std::string_view p) { return t.kind == Tok::kPunct && t.text == p; }
bool IsNameToken(const Token& t) { return t.kind == Tok::kWord || t.kind == Tok::kName; }

}  // namespace sqlserver::internal

// The tokens of a Transact-SQL statement, as the translation reads them:
// quoted texts, N'...' texts, [bracketed] and "quoted" names, numbers,
// words and punctuation; comments and whitespace only mark the token after
// them (tsql_tokens.cpp).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace sqlserver::internal {

enum class Tok {
  kWord,     // bare identifier or keyword, as written
  kName,     // [bracketed] or "quoted" name; text is the name itself
  kString,   // '...'; text is the content
  kNString,  // N'...'; text is the content
  kNumber,   // as written
  kHex,      // 0x...; text is the hex digits
  kPunct,    // operator or punctuation, as written
  kEnd,
};

struct Token {
  Tok kind;
  std::string text;
  bool space = false;  // whitespace or a comment came before it
};

// Refuses a construct the translation does not know, with "unsupported
// Transact-SQL: <construct>".
[[noreturn]] void Unsupported(std::string_view construct);

// SQLite reads a number literal as a 64-bit integer when it is a whole one
// that fits, else as a double; a decimal column's value is read back as the
// shortest digits of that double, at the column's scale. A literal that
// neither form gives back (more digits than a double keeps, or a whole
// number beyond 64 bits) would be stored rounded: it is refused, with the
// statement, before anything runs.
// After a minus sign, 9223372036854775808 is SQLite's smallest integer.
void RefuseInexactNumber(const std::string& literal, bool after_minus);

// The tokens of `s`, ending with one of kind kEnd. An unclosed quote or
// block comment (sqlserver/comments.h), a character the dialect has no use
// for, and a number the server cannot store exactly are refused.
std::vector<Token> Tokenize(const std::string& s);

inline bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsWord(const Token& t, std::string_view lower_word);
bool IsPunct(const Token& t, std::string_view p);
bool IsNameToken(const Token& t);

}  // namespace sqlserver::internal

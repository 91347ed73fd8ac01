// The pieces of a batch's text that cutting it into statements and running
// them read: words (lower-cased), quoted texts and names (unquoted),
// numbers and punctuation, each with its place in the batch; whitespace and
// comments separate them (batch_pieces.cpp).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tds {

enum class Lex { kWord, kString, kNString, kName, kNumber, kPunct };

struct Piece {
  Lex kind;
  std::size_t begin;  // code unit offsets into the batch
  std::size_t end;
  std::u16string text;  // words lower-cased; strings and names unquoted
};

// Cuts `s` into pieces, skipping comments by the embedded server's rule
// (sqlserver/comments.h), which raises for an unclosed block comment. An
// unclosed quote runs to the end (the translation reports it).
std::vector<Piece> Pieces(const std::u16string& s);

bool IsWord(const Piece& p, std::u16string_view w);
bool IsPunct(const Piece& p, std::u16string_view w);

// Words that always begin a statement.
bool StartsStatement(const std::u16string& w);

}  // namespace tds

// Transact-SQL comments (sqlserver/comments.h).

#include "sqlserver/comments.h"

#include <cstddef>
#include <string_view>

#include "automation/error.h"
#include "automation/text.h"

namespace sqlserver {
namespace {

template <typename Char>
std::size_t CommentEndOf(std::basic_string_view<Char> s, std::size_t at) {
  const std::size_t n = s.size();
  auto marks = [&](std::size_t i, char a, char b) {
    return i + 1 < n && s[i] == static_cast<Char>(a) && s[i + 1] == static_cast<Char>(b);
  };
  if (marks(at, '-', '-')) {
    std::size_t i = at + 2;
    while (i < n && s[i] != static_cast<Char>('\n')) ++i;
    return i;
  }
  if (!marks(at, '/', '*')) return at;
  std::size_t depth = 0;
  std::size_t i = at;
  while (i < n) {
    if (marks(i, '/', '*')) {
      ++depth;
      i += 2;
    } else if (marks(i, '*', '/')) {
      i += 2;
      if (--depth == 0) return i;
    } else {
      ++i;
    }
  }
  automation::Raise(automation::kErrDatabase, automation::Text("Missing end comment mark '*/'."));
}

}  // namespace

std::size_t CommentEnd(std::string_view text, std::size_t at) { return CommentEndOf(text, at); }
std::size_t CommentEnd(std::u16string_view text, std::size_t at) { return CommentEndOf(text, at); }

}  // namespace sqlserver

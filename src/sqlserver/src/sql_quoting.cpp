// SQLite names and text literals that no value can end early (sql_quoting.h).

#include "sql_quoting.h"

#include <cstddef>
#include <string>
#include <string_view>

#include "sqlserver/server.h"
#include "tsql_tokens.h"

namespace sqlserver::internal {

std::string QuoteName(std::string_view name) {
  // SQLite ends a statement text at a NUL, so a name cannot hold one.
  if (name.find('\0') != std::string_view::npos) Unsupported("NUL character in a name");
  // (The engine's own reading of double-quoted names is left as it is,
  // since views and triggers of existing files may rely on it.)
  return QuoteSqliteName(name);
}

// A text literal. SQLite ends a statement text at a NUL, so a text that
// holds one is written as a parenthesized concatenation with char(0).
std::string QuoteString(std::string_view text) {
  if (text.find('\0') == std::string_view::npos) return QuoteSqliteText(text);
  std::string out = "(";
  for (std::size_t begin = 0;;) {
    const std::size_t nul = text.find('\0', begin);
    out += QuoteSqliteText(text.substr(begin, nul - begin));
    if (nul == std::string_view::npos) break;
    out += "||char(0)||";
    begin = nul + 1;
  }
  return out + ")";
}

}  // namespace sqlserver::internal

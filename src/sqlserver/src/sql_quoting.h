// What the translation and the catalog share when they write SQLite text
// from Transact-SQL: SQLite literals and names that no value can end early
// (defined in sql_quoting.cpp). Names fold by automation::LowerAscii.
#pragma once

#include <string>
#include <string_view>

namespace sqlserver::internal {

// `text` as one SQLite text literal; a NUL inside (which would end SQLite's
// statement text) is written as a concatenation with char(0).
std::string QuoteString(std::string_view text);

// `name` as one SQLite identifier (sqlserver::QuoteSqliteName) from a
// client's text, which may hold a NUL: one is refused as unsupported
// Transact-SQL.
std::string QuoteName(std::string_view name);

}  // namespace sqlserver::internal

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

// `name` as one SQLite identifier; refuses a name holding a NUL.
std::string QuoteName(std::string_view name);

}  // namespace sqlserver::internal

// How a session reads the values of a row and binds the values of parameters
// (session_values.cpp).

#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <string_view>

#include "ado/provider_interface.h"
#include "automation/variant.h"

namespace sqlserver::internal {

// ADO's description of a column from its declared (Transact-SQL) type, by
// the type table every provider shares. The numbers of a declared type must
// be those the server allows: each of 32 bits, a precision of at most 38
// (none or 0 is 18) and a scale from 0 to the precision; anything else
// raises the overflow error naming the column.
ado::ColumnInfo Describe(const char* decltype_text, const char* column);

// Whether a column declared `decl` (a type with its arguments) is a row
// version.
bool IsRowVersionType(std::string_view decl);

// The Variant for column `c` of the current row, by the column's ADO type
// and the value SQLite holds. A value the Variant's type cannot hold raises
// the overflow error naming the column.
automation::Variant ColumnValue(sqlite3_stmt* s, int c, const ado::ColumnInfo& info);

// The ADO type of an expression column, from the first value it holds.
std::int32_t TypeOfValue(int storage, std::int64_t integer);

// Binds `value` at `index` of `stmt` in the form the server stores it: a
// whole number as an integer, a decimal or money value as the integer or
// double that gives it back exactly (refused, as such a literal is, when
// neither does), a date as its text, a text as UTF-8, bytes as a blob.
int BindValue(sqlite3_stmt* stmt, int index, const ado::Parameter& p);

}  // namespace sqlserver::internal

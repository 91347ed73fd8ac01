// The column types of Transact-SQL as ADO reports them: one table for every
// provider, so that a column reaches the component with the same type and
// attributes whichever engine answers (a row-version column above all, which
// the copy statements must leave out).
#pragma once

#include <cstdint>
#include <string_view>

#include "ado/provider_interface.h"
#include "automation/export.h"

namespace ado TQ_API {

// Describes a column of Transact-SQL type `type_name` (any case, without its
// arguments; "int", "nvarchar", "timestamp", ...). `length` is the declared
// length in characters or bytes (0 when the type takes none), `precision`
// and `scale` those of decimal/numeric (0 when not given: 18 and 0); for
// datetime2 and time `scale` is the number of the second's fraction digits
// (0 to 7; beyond, 7). `info->sql_type` is the name in lower case; the
// precision and scale of the date and time types are those SQL Server
// reports (datetime 23 and 3, smalldatetime 16 and 0, datetime2(n) 19+n+1
// and n, time(n) 8+n+1 and n, date 10).
// Nullable columns other than row versions carry adFldUpdatable,
// adFldMayBeNull and adFldIsNullable. Returns false, leaving `info`'s type
// alone, for a name that is no Transact-SQL type.
bool DescribeSqlType(std::string_view type_name, std::int32_t length, std::int32_t precision,
                     std::int32_t scale, bool nullable, ColumnInfo* info);

// Whether `type_name` (any case, without its arguments) names the
// row-version type ("timestamp", "rowversion"), whose values the server
// makes, or a character type ("char", "varchar", "nchar", "nvarchar",
// "text", "ntext", "sysname"): read from the table DescribeSqlType reports
// from, for every layer that treats those types apart.
bool IsRowVersionTypeName(std::string_view type_name);
bool IsCharacterTypeName(std::string_view type_name);

// The instant a column of date and time type `info` holds for `ticks`
// (100 ns from 0001-01-01, automation::DateTicks): a datetime rounded to
// 1/300 s and that to the millisecond (.000, .003, .007, as SQL Server shows
// it), a smalldatetime to the minute (at 30 s), a datetime2 to its scale, a
// time to its scale (within its day), a date to its day; other columns keep `ticks`. False when rounding passes
// 9999-12-31 23:59:59.9999999.
bool RoundToColumnType(const ColumnInfo& info, std::int64_t* ticks);

}  // namespace ado

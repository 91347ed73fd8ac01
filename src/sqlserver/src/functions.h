// Transact-SQL built-in functions and operators registered on a session's
// connection, where SQLite's own would answer with another meaning.
#pragma once

#include <sqlite3.h>

namespace sqlserver::internal {

// The session settings the functions read while a statement runs.
struct FunctionSettings {
  bool concat_null_yields_null = true;  // SET CONCAT_NULL_YIELDS_NULL
};

// The name the translation writes for a binary '+': tq_plus(a, b) adds two
// numbers and concatenates two texts (or two binaries), as SQL Server does.
inline constexpr char kPlusFunction[] = "tq_plus";
// And for '/' and '%': a zero divisor fails with SQL Server's message.
inline constexpr char kDivideFunction[] = "tq_divide";
inline constexpr char kModuloFunction[] = "tq_modulo";

// Registers the functions on `db`. `settings` must outlive the connection. Returns SQLite's code of the first
// registration the engine refused, SQLITE_OK when all took.
int InstallFunctions(sqlite3* db, const FunctionSettings* settings);

}  // namespace sqlserver::internal

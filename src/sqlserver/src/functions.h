// Transact-SQL built-in functions and operators registered on a session's
// connection, where SQLite's own would answer with another meaning.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace sqlserver::internal {

// The session settings the functions read while a statement runs.
struct FunctionSettings {
  bool concat_null_yields_null = true;  // SET CONCAT_NULL_YIELDS_NULL
  std::int64_t row_count = 0;           // @@ROWCOUNT: rows of the previous statement
  std::string database;                 // DB_NAME(): the session's database, UTF-8
  // The server's databases in the order of their names (DB_NAME(id), DB_ID).
  std::function<std::vector<std::string>()> list_databases;
};

// The id of the first database of the server (sys.databases, DB_ID):
// 1 to 4 are the ids of SQL Server's own databases, which this server has
// not, and tools skip them.
inline constexpr std::int64_t kFirstDatabaseId = 5;

// The schemas of every database (sys.schemas, SCHEMA_NAME): the objects of
// this server are all in dbo.
struct SchemaEntry {
  const char* name;
  std::int64_t id;
};
inline constexpr SchemaEntry kSchemas[] = {
    {"dbo", 1}, {"guest", 2}, {"INFORMATION_SCHEMA", 3}, {"sys", 4}};

// The server's collation, as SERVERPROPERTY and the catalog views name it.
inline constexpr char kServerCollation[] = "Chinese_PRC_CI_AS";

// SERVERPROPERTY(name): a text, or else a number. Names are lower case.
struct ServerPropertyEntry {
  const char* name;
  const char* text;
  std::int64_t number;
};
inline constexpr ServerPropertyEntry kServerProperties[] = {
    {"productversion", "11.0.0.0", 0},
    {"productlevel", "RTM", 0},
    {"edition", "Express Edition (64-bit)", 0},
    {"engineedition", nullptr, 4},
    {"editionid", nullptr, -1592396055},
    {"servername", "tqsqlserver", 0},
    {"machinename", "tqsqlserver", 0},
    {"collation", kServerCollation, 0},
    {"lcid", nullptr, 2052},
    {"sqlcharsetname", "cp936", 0},
    {"isintegratedsecurityonly", nullptr, 0},
    {"isclustered", nullptr, 0},
    {"isfulltextinstalled", nullptr, 0},
    {"issingleuser", nullptr, 0},
    {"ishadrenabled", nullptr, 0},
};

// The names the translation writes for CAST(x AS t), CONVERT(t, x[, style]),
// @@ROWCOUNT, @@TRANCOUNT and @@IDENTITY.
inline constexpr char kCastFunction[] = "tq_cast";
inline constexpr char kConvertFunction[] = "tq_convert";
inline constexpr char kRowCountFunction[] = "tq_rowcount";
inline constexpr char kTranCountFunction[] = "tq_trancount";
inline constexpr char kIdentityFunction[] = "tq_identity";

// The name the translation writes for a binary '+': tq_plus(a, b) adds two
// numbers and concatenates two texts (or two binaries), as SQL Server does.
inline constexpr char kPlusFunction[] = "tq_plus";
// And for '/' and '%': a zero divisor fails with SQL Server's message.
inline constexpr char kDivideFunction[] = "tq_divide";
inline constexpr char kModuloFunction[] = "tq_modulo";

// Registers the functions, and the collation NOCASE that compares texts as
// the server's default collation does, on `db`. `settings` must outlive the connection. Returns SQLite's code of the first
// registration the engine refused, SQLITE_OK when all took.
int InstallFunctions(sqlite3* db, const FunctionSettings* settings);

}  // namespace sqlserver::internal

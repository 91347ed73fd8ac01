// Catalog queries (see catalog.h).
//
// The catalog's views and OBJECT_ID calls are replaced by placeholder names
// in the Transact-SQL text, which then goes through the ordinary
// translation; in its SQLite text each placeholder becomes a subquery over
// sqlite_master. So a catalog query may use everything else the
// translation knows (WHERE, ORDER BY, TOP, N'...').

#include "sqlserver/catalog.h"

#include <string>
#include <string_view>
#include <vector>

#include "automation/error.h"
#include "functions.h"
#include "sql_quoting.h"
#include "sqlserver/comments.h"
#include "sqlserver/server.h"

namespace sqlserver {
namespace {

using automation::Text;
using automation::LowerAscii;
using internal::QuoteString;

constexpr char kPlaceholder[] = "tq$catalog$";

[[noreturn]] void Unsupported(const std::string& construct) {
  automation::Raise(automation::kErrDatabase, Text("unsupported Transact-SQL: " + construct));
}


enum class Kind { kWord, kName, kString, kOther };

struct Piece {
  Kind kind;
  std::size_t begin, end;  // byte offsets into the text
  std::string value;       // names unquoted, strings without quotes
};

// Words, [names], "names", strings and single characters; comments and
// blanks are skipped (sqlserver/comments.h, which raises for an unclosed
// block comment). An unclosed quote ends the scan (the translation reports
// it).
std::vector<Piece> Scan(const std::string& s) {
  std::vector<Piece> out;
  std::size_t i = 0;
  const std::size_t n = s.size();
  auto word_char = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '@' || c == '#' || c == '$' || static_cast<unsigned char>(c) >= 0x80;
  };
  auto quoted = [&](std::size_t from, char close, std::string* value) {
    for (std::size_t k = from; k < n; ++k) {
      if (s[k] != close) {
        *value += s[k];
      } else if (k + 1 < n && s[k + 1] == close) {
        *value += close;
        ++k;
      } else {
        return k + 1;
      }
    }
    return std::string::npos;
  };
  while (i < n) {
    const char c = s[i];
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v') {
      ++i;
    } else if (const std::size_t past = CommentEnd(s, i); past != i) {
      i = past;
    } else if (c == '\'' || ((c == 'N' || c == 'n') && i + 1 < n && s[i + 1] == '\'')) {
      std::string value;
      const std::size_t end = quoted(i + (c == '\'' ? 1 : 2), '\'', &value);
      if (end == std::string::npos) break;
      out.push_back({Kind::kString, i, end, value});
      i = end;
    } else if (c == '[' || c == '"') {
      std::string value;
      const std::size_t end = quoted(i + 1, c == '[' ? ']' : '"', &value);
      if (end == std::string::npos) break;
      out.push_back({Kind::kName, i, end, value});
      i = end;
    } else if (word_char(c)) {
      std::size_t k = i;
      while (k < n && word_char(s[k])) ++k;
      out.push_back({Kind::kWord, i, k, s.substr(i, k - i)});
      i = k;
    } else {
      out.push_back({Kind::kOther, i, i + 1, std::string(1, c)});
      ++i;
    }
  }
  return out;
}

bool IsName(const Piece& p) { return p.kind == Kind::kWord || p.kind == Kind::kName; }
bool IsChar(const Piece& p, char c) { return p.kind == Kind::kOther && p.value.size() == 1 && p.value[0] == c; }

// ---- The sys views ------------------------------------------------------------
//
// sys.tables, sys.objects, sys.columns, sys.types, sys.schemas and
// sys.databases, with SQL Server's column names and types for the columns
// tools read. An object's id is the rowid of its schema entry (as OBJECT_ID
// and sys.triggers give it); every object is in schema dbo (schema_id 1).
// Texts are collated as the server's texts are (case and trailing blanks
// ignored), so that "where type = 'U'" finds the char(2) value 'U '.

// A type of the server as sys.types describes it: its id, and the size,
// precision and scale of a column of it declared without arguments.
struct SystemType {
  const char* name;
  int system_type_id;
  int user_type_id;
  int max_length;
  int precision;
  int scale;
  bool collated;
};

constexpr SystemType kSystemTypes[] = {
    {"image", 34, 34, 16, 0, 0, false},
    {"text", 35, 35, 16, 0, 0, true},
    {"uniqueidentifier", 36, 36, 16, 0, 0, false},
    {"date", 40, 40, 3, 10, 0, false},
    {"time", 41, 41, 5, 16, 7, false},
    {"datetime2", 42, 42, 8, 27, 7, false},
    {"tinyint", 48, 48, 1, 3, 0, false},
    {"smallint", 52, 52, 2, 5, 0, false},
    {"int", 56, 56, 4, 10, 0, false},
    {"smalldatetime", 58, 58, 4, 16, 0, false},
    {"real", 59, 59, 4, 24, 0, false},
    {"money", 60, 60, 8, 19, 4, false},
    {"datetime", 61, 61, 8, 23, 3, false},
    {"float", 62, 62, 8, 53, 0, false},
    {"sql_variant", 98, 98, 8016, 0, 0, false},
    {"ntext", 99, 99, 16, 0, 0, true},
    {"bit", 104, 104, 1, 1, 0, false},
    {"decimal", 106, 106, 17, 38, 38, false},
    {"numeric", 108, 108, 17, 38, 38, false},
    {"smallmoney", 122, 122, 4, 10, 4, false},
    {"bigint", 127, 127, 8, 19, 0, false},
    {"varbinary", 165, 165, 8000, 0, 0, false},
    {"varchar", 167, 167, 8000, 0, 0, true},
    {"binary", 173, 173, 8000, 0, 0, false},
    {"char", 175, 175, 8000, 0, 0, true},
    {"timestamp", 189, 189, 8, 0, 0, false},
    {"nvarchar", 231, 231, 8000, 0, 0, true},
    {"nchar", 239, 239, 8000, 0, 0, true},
    {"sysname", 231, 256, 256, 0, 0, true},
};

// The date every object and database of this server gives as created and
// modified: the files keep no such dates.
constexpr char kObjectDate[] = "'2000-01-01 00:00:00.000'";

std::string Collated(const std::string& text) { return QuoteString(text) + " COLLATE NOCASE"; }

// "CASE <base> WHEN 'int' THEN <field> ... END" over the type table, with
// the declared type's synonyms (integer, rowversion) and, for a type the
// table has not (a column made without a type), sql_variant's.
template <typename Field>
std::string ByType(const std::string& base, Field field) {
  std::string sql = "CASE " + base;
  const SystemType* variant = nullptr;
  for (const SystemType& t : kSystemTypes) {
    sql += std::string(" WHEN '") + t.name + "' THEN " + field(t);
    if (std::string_view(t.name) == "int") sql += " WHEN 'integer' THEN " + field(t);
    if (std::string_view(t.name) == "timestamp") sql += " WHEN 'rowversion' THEN " + field(t);
    if (std::string_view(t.name) == "sql_variant") variant = &t;
  }
  return sql + " ELSE " + field(*variant) + " END";
}

std::string TypesView() {
  std::string rows;
  for (const SystemType& t : kSystemTypes) {
    const bool first = rows.empty();
    auto as = [&](const char* name) { return first ? std::string(" AS ") + name : std::string(); };
    rows += std::string(first ? "SELECT " : " UNION ALL SELECT ") + Collated(t.name) + as("name") + ", " +
            std::to_string(t.system_type_id) + as("system_type_id") + ", " + std::to_string(t.user_type_id) +
            as("user_type_id") + ", 4" + as("schema_id") + ", NULL" + as("principal_id") + ", " +
            std::to_string(t.max_length) + as("max_length") + ", " + std::to_string(t.precision) +
            as("precision") + ", " + std::to_string(t.scale) + as("scale") + ", " +
            (t.collated ? Collated(internal::kServerCollation) : std::string("NULL")) + as("collation_name") +
            ", 1" + as("is_nullable") + ", 0" + as("is_user_defined") + ", 0" + as("is_assembly_type") +
            ", 0" + as("default_object_id") + ", 0" + as("rule_object_id") + ", 0" + as("is_table_type");
  }
  return "(" + rows + ")";
}

std::string SchemasView() {
  std::string rows;
  for (const internal::SchemaEntry& e : internal::kSchemas) {
    rows += " UNION ALL SELECT " + Collated(e.name) + ", " + std::to_string(e.id) + ", " + std::to_string(e.id);
  }
  return "(SELECT NULL AS name, NULL AS schema_id, NULL AS principal_id WHERE 0" + rows + ")";
}

std::string DatabasesView(const std::vector<Text>& databases) {
  std::string rows;
  for (std::size_t k = 0; k < databases.size(); ++k) {
    rows += " UNION ALL SELECT " + Collated(databases[k].ToUtf8()) + ", " +
            std::to_string(internal::kFirstDatabaseId + static_cast<std::int64_t>(k));
  }
  return "(SELECT name, database_id, NULL AS source_database_id, X'01' AS owner_sid, " +
         std::string(kObjectDate) + " AS create_date, 110 AS compatibility_level, " +
         Collated(internal::kServerCollation) + " AS collation_name, 0 AS user_access, " +
         Collated("MULTI_USER") + " AS user_access_desc, 0 AS is_read_only, 0 AS is_auto_close_on, " +
         "0 AS is_auto_shrink_on, 0 AS state, " + Collated("ONLINE") + " AS state_desc, " +
         "0 AS is_in_standby, 3 AS recovery_model, " + Collated("SIMPLE") + " AS recovery_model_desc, " +
         "0 AS is_fulltext_enabled, 0 AS is_broker_enabled FROM (SELECT NULL AS name, NULL AS database_id "
         "WHERE 0" + rows + "))";
}

// The tables (and with `views` the views) of a database's schema.
std::string SchemaObjects(const std::string& schema, bool views) {
  return "FROM " + schema + ".sqlite_master m WHERE m.type IN ('table'" + (views ? ", 'view'" : "") +
         ") AND m.name NOT LIKE 'sqlite\\_%' ESCAPE '\\' AND m.name <> '" + kTriggerStoreTable + "'";
}

std::string ObjectColumns(const std::string& type, const std::string& type_desc) {
  return "m.name COLLATE NOCASE AS name, m.rowid AS object_id, NULL AS principal_id, 1 AS schema_id, "
         "0 AS parent_object_id, " + type + " AS type, " + type_desc + " AS type_desc, " + kObjectDate +
         " AS create_date, " + kObjectDate + " AS modify_date, 0 AS is_ms_shipped, 0 AS is_published, "
         "0 AS is_schema_published";
}

std::string SysTablesView(const std::string& schema) {
  return "(SELECT " + ObjectColumns(Collated("U "), Collated("USER_TABLE")) +
         ", 0 AS lob_data_space_id, NULL AS filestream_data_space_id, 0 AS max_column_id_used, "
         "0 AS lock_on_bulk_load, 1 AS uses_ansi_nulls, 0 AS is_replicated, 0 AS has_replication_filter, "
         "0 AS is_merge_published, 0 AS is_sync_tran_subscribed, 0 AS has_unchecked_assembly_data, "
         "0 AS text_in_row_limit, 0 AS large_value_types_out_of_row, 0 AS is_tracked_by_cdc, "
         "0 AS lock_escalation, " + Collated("TABLE") + " AS lock_escalation_desc, 0 AS is_filetable " +
         SchemaObjects(schema, false) + ")";
}

std::string SysObjectsView(const std::string& schema, const std::string& triggers) {
  return "(SELECT " +
         ObjectColumns("CASE m.type WHEN 'table' THEN " + Collated("U ") + " ELSE " + Collated("V ") + " END",
                       "CASE m.type WHEN 'table' THEN " + Collated("USER_TABLE") + " ELSE " + Collated("VIEW") +
                           " END") +
         " " + SchemaObjects(schema, true) + " UNION ALL SELECT tr.name, tr.object_id, NULL, 1, tr.parent_id, " +
         Collated("TR") + ", " + Collated("SQL_TRIGGER") + ", " + kObjectDate + ", " + kObjectDate +
         ", 0, 0, 0 FROM " + triggers + " tr)";
}

std::string SysColumnsView(const std::string& schema, const std::string& schema_text) {
  const std::string has_args = "instr(p.type, '(') > 0";
  const std::string base =
      "lower(trim(CASE WHEN " + has_args + " THEN substr(p.type, 1, instr(p.type, '(') - 1) ELSE p.type END))";
  const std::string arg1 = "CAST(substr(p.type, instr(p.type, '(') + 1) AS INTEGER)";
  const std::string arg2 = "CAST(substr(p.type, instr(p.type, ',') + 1) AS INTEGER)";
  const std::string p = "(CASE WHEN " + has_args + " THEN " + arg1 + " ELSE 18 END)";
  const std::string n = "(CASE WHEN " + has_args + " THEN " + arg1 + " ELSE 7 END)";
  auto number = [](int SystemType::*f) {
    return [f](const SystemType& t) { return std::to_string(t.*f); };
  };
  const std::string max_length =
      "CASE WHEN " + base + " IN ('char', 'binary') THEN (CASE WHEN " + has_args + " THEN " + arg1 +
      " ELSE 1 END) WHEN " + base + " IN ('varchar', 'varbinary') THEN (CASE WHEN " + has_args + " THEN " +
      arg1 + " ELSE -1 END) WHEN " + base + " = 'nchar' THEN (CASE WHEN " + has_args + " THEN 2 * " + arg1 +
      " ELSE 2 END) WHEN " + base + " = 'nvarchar' THEN (CASE WHEN " + has_args + " THEN 2 * " + arg1 +
      " ELSE -1 END) WHEN " + base + " IN ('decimal', 'numeric') THEN (CASE WHEN " + p + " <= 9 THEN 5 WHEN " +
      p + " <= 19 THEN 9 WHEN " + p + " <= 28 THEN 13 ELSE 17 END) WHEN " + base +
      " = 'datetime2' THEN (CASE WHEN " + n + " < 3 THEN 6 WHEN " + n + " < 5 THEN 7 ELSE 8 END) WHEN " + base +
      " = 'time' THEN (CASE WHEN " + n + " < 3 THEN 3 WHEN " + n + " < 5 THEN 4 ELSE 5 END) ELSE " +
      ByType(base, number(&SystemType::max_length)) + " END";
  const std::string precision = "CASE WHEN " + base + " IN ('decimal', 'numeric') THEN " + p + " WHEN " +
                                base + " = 'datetime2' THEN (CASE WHEN " + n + " = 0 THEN 19 ELSE 20 + " + n +
                                " END) WHEN " + base + " = 'time' THEN (CASE WHEN " + n +
                                " = 0 THEN 8 ELSE 9 + " + n + " END) ELSE " +
                                ByType(base, number(&SystemType::precision)) + " END";
  const std::string scale = "CASE WHEN " + base + " IN ('decimal', 'numeric') THEN (CASE WHEN instr(p.type, ',') > 0 THEN " +
                            arg2 + " ELSE 0 END) WHEN " + base + " IN ('datetime2', 'time') THEN " + n + " ELSE " +
                            ByType(base, number(&SystemType::scale)) + " END";
  const std::string collation = ByType(base, [](const SystemType& t) {
    return t.collated ? Collated(internal::kServerCollation) : std::string("NULL");
  });
  return "(SELECT m.rowid AS object_id, p.name COLLATE NOCASE AS name, p.cid + 1 AS column_id, " +
         ByType(base, number(&SystemType::system_type_id)) + " AS system_type_id, " +
         ByType(base, number(&SystemType::user_type_id)) + " AS user_type_id, " + max_length +
         " AS max_length, " + precision + " AS precision, " + scale + " AS scale, " + collation +
         " AS collation_name, CASE WHEN p.\"notnull\" OR p.pk OR " + base +
         " IN ('timestamp', 'rowversion') THEN 0 ELSE 1 END AS is_nullable, "
         "0 AS is_ansi_padded, 0 AS is_rowguidcol, 0 AS is_identity, 0 AS is_computed, 0 AS is_filestream, "
         "0 AS is_replicated, 0 AS is_non_sql_subscribed, 0 AS is_merge_published, "
         "0 AS is_dts_replicated, 0 AS is_xml_document, 0 AS xml_collection_id, 0 AS default_object_id, "
         "0 AS rule_object_id, 0 AS is_sparse, 0 AS is_column_set "
         "FROM " + schema + ".sqlite_master m JOIN pragma_table_info(m.name, " + schema_text + ") p "
         "WHERE m.type IN ('table', 'view') AND m.name NOT LIKE 'sqlite\\_%' ESCAPE '\\' AND m.name <> '" +
         kTriggerStoreTable + "')";
}

// The SQLite subqueries of the views.
std::string TablesView(const std::string& db, const std::string& schema) {
  return "(SELECT " + QuoteString(db) +
         " AS TABLE_CATALOG, 'dbo' AS TABLE_SCHEMA, name COLLATE NOCASE AS TABLE_NAME, "
         "CASE type WHEN 'table' THEN 'BASE TABLE' ELSE 'VIEW' END AS TABLE_TYPE "
         "FROM " + schema + ".sqlite_master WHERE type IN ('table', 'view') AND name NOT LIKE 'sqlite\\_%' "
         "ESCAPE '\\' AND name <> '" +
         kTriggerStoreTable + "')";
}

std::string ColumnsView(const std::string& db, const std::string& schema, const std::string& schema_text) {
  const std::string base =
      "lower(trim(CASE WHEN instr(p.type, '(') > 0 THEN substr(p.type, 1, instr(p.type, '(') - 1) "
      "ELSE p.type END))";
  const std::string arg1 = "CAST(substr(p.type, instr(p.type, '(') + 1) AS INTEGER)";
  const std::string arg2 =
      "CAST(substr(p.type, instr(p.type, ',') + 1) AS INTEGER)";
  return "(SELECT " + QuoteString(db) +
         " AS TABLE_CATALOG, 'dbo' AS TABLE_SCHEMA, m.name COLLATE NOCASE AS TABLE_NAME, "
         "p.name COLLATE NOCASE AS COLUMN_NAME, p.cid + 1 AS ORDINAL_POSITION, "
         "p.dflt_value AS COLUMN_DEFAULT, CASE WHEN p.\"notnull\" OR p.pk THEN 'NO' ELSE 'YES' END AS "
         "IS_NULLABLE, " +
         base + " AS DATA_TYPE, CASE WHEN " + base +
         " IN ('char', 'varchar', 'nchar', 'nvarchar', 'binary', 'varbinary') THEN (CASE WHEN instr(p.type, '(') > 0 "
         "THEN " + arg1 + " WHEN " + base + " IN ('char', 'nchar', 'binary') THEN 1 ELSE -1 END) WHEN " + base +
         " IN ('text', 'image') THEN 2147483647 WHEN " + base +
         " = 'ntext' THEN 1073741823 WHEN " + base +
         " = 'sysname' THEN 128 END AS CHARACTER_MAXIMUM_LENGTH, CASE " + base +
         " WHEN 'int' THEN 10 WHEN 'integer' THEN 10 WHEN 'smallint' THEN 5 WHEN 'tinyint' THEN 3 "
         "WHEN 'bigint' THEN 19 WHEN 'float' THEN 53 WHEN 'real' THEN 24 WHEN 'money' THEN 19 "
         "WHEN 'smallmoney' THEN 10 WHEN 'decimal' THEN CASE WHEN instr(p.type, '(') > 0 THEN " + arg1 +
         " ELSE 18 END WHEN 'numeric' THEN CASE WHEN instr(p.type, '(') > 0 THEN " + arg1 +
         " ELSE 18 END END AS NUMERIC_PRECISION, CASE WHEN " + base +
         " IN ('int', 'integer', 'smallint', 'tinyint', 'bigint') THEN 0 "
         "WHEN " + base + " IN ('money', 'smallmoney') THEN 4 "
         "WHEN " + base + " IN ('decimal', 'numeric') THEN CASE WHEN instr(p.type, ',') > 0 THEN " + arg2 +
         " ELSE 0 END END AS NUMERIC_SCALE "
         "FROM " + schema + ".sqlite_master m JOIN pragma_table_info(m.name, " + schema_text + ") p "
         "WHERE m.type IN ('table', 'view') AND m.name NOT LIKE 'sqlite\\_%' ESCAPE '\\' AND m.name <> '" +
         kTriggerStoreTable + "')";
}

std::string TriggersView(bool with_store) {
  std::string sql =
      "(SELECT t.name COLLATE NOCASE AS name, t.rowid AS object_id, p.rowid AS parent_id, "
      "0 AS is_disabled, 'TR' AS type, 'SQL_TRIGGER' AS type_desc, 0 AS is_ms_shipped, "
      "1 AS parent_class, 'OBJECT_OR_COLUMN' AS parent_class_desc, 0 AS is_instead_of_trigger "
      "FROM main.sqlite_master t JOIN main.sqlite_master p ON p.type = 'table' AND "
      "p.name = t.tbl_name COLLATE NOCASE WHERE t.type = 'trigger'";
  if (with_store) {
    // Disabled triggers: ids above those of the schema's own entries.
    sql += std::string(" UNION ALL SELECT s.trigger_name, 1000000 + s.rowid, p.rowid, 1, 'TR', "
                       "'SQL_TRIGGER', 0, 1, 'OBJECT_OR_COLUMN', 0 FROM main.") +
           QuoteSqliteName(kTriggerStoreTable) +
           " s JOIN main.sqlite_master p ON p.type = 'table' AND p.name = s.table_name COLLATE NOCASE";
  }
  return sql + ")";
}

// OBJECT_ID('[dbo].[name]', 'U'): the id of the schema entry.
std::string ObjectId(const std::string& qualified, const std::string& type, const std::string& db) {
  std::vector<std::string> parts;
  std::string part;
  bool bracket = false;
  for (std::size_t k = 0; k < qualified.size(); ++k) {
    const char c = qualified[k];
    if (c == '[' && part.empty()) {
      bracket = true;
    } else if (c == ']' && bracket && k + 1 < qualified.size() && qualified[k + 1] == ']') {
      part += ']';  // "]]" inside brackets is one ]
      ++k;
    } else if (c == ']' && bracket) {
      bracket = false;
    } else if (c == '.' && !bracket) {
      parts.push_back(part);
      part.clear();
    } else {
      part += c;
    }
  }
  parts.push_back(part);
  if (parts.size() > 3) Unsupported("OBJECT_ID of a name of more than three parts");
  if (parts.size() == 3 && !parts[0].empty() && !Text(parts[0]).EqualsNoCase(Text(db))) {
    Unsupported("OBJECT_ID of another database's object");
  }
  if (parts.size() >= 2 && !parts[parts.size() - 2].empty() && LowerAscii(parts[parts.size() - 2]) != "dbo") {
    Unsupported("OBJECT_ID of schema " + parts[parts.size() - 2]);
  }
  const std::string t = LowerAscii(type);
  std::string types = "'table', 'view', 'trigger', 'index'";
  if (t == "u") types = "'table'";
  else if (t == "v") types = "'view'";
  else if (t == "tr") types = "'trigger'";
  else if (!t.empty()) Unsupported("OBJECT_ID of object type " + type);
  // The engine's own objects and the trigger store have no id, as they are
  // no objects of the database's.
  return "(SELECT rowid FROM main.sqlite_master WHERE name = " + QuoteString(parts.back()) +
         " COLLATE NOCASE AND type IN (" + types + ") AND name NOT LIKE 'sqlite\\_%' ESCAPE '\\' "
         "AND name <> '" + kTriggerStoreTable + "')";
}

}  // namespace

std::optional<Translation> TranslateCatalog(const Text& tsql, const Text& main_database,
                                            const std::function<bool()>& has_trigger_store,
                                            const std::function<std::vector<Text>()>& list_databases) {
  const std::string s = tsql.ToUtf8();
  const std::vector<Piece> p = Scan(s);
  const std::string db = main_database.ToUtf8();
  std::string rewritten;
  std::vector<std::string> subqueries;  // placeholder k -> SQLite subquery
  std::vector<Text> other_databases;    // databases whose catalog is read
  std::size_t copied = 0;
  auto replace = [&](std::size_t begin, std::size_t end, std::string subquery) {
    rewritten += s.substr(copied, begin - copied);
    rewritten += "[" + std::string(kPlaceholder) + std::to_string(subqueries.size()) + "]";
    subqueries.push_back(std::move(subquery));
    copied = end;
  };
  for (std::size_t k = 0; k < p.size(); ++k) {
    // [db.]schema.view
    std::size_t first = k;
    std::size_t at = k;
    bool other_db = false;
    if (at + 4 < p.size() && IsName(p[at]) && IsChar(p[at + 1], '.') && IsName(p[at + 2]) &&
        IsChar(p[at + 3], '.') && IsName(p[at + 4])) {
      const std::string schema = LowerAscii(p[at + 2].value);
      if (schema == "information_schema" || schema == "sys") {
        other_db = !Text(p[at].value).EqualsNoCase(main_database);
        at += 2;
      }
    }
    if (at + 2 < p.size() && IsName(p[at]) && IsChar(p[at + 1], '.') && IsName(p[at + 2]) &&
        (k == 0 || !IsChar(p[k - 1], '.'))) {
      const std::string schema = LowerAscii(p[at].value);
      const std::string view = LowerAscii(p[at + 2].value);
      if (schema != "information_schema" && schema != "sys") continue;
      // Another database's catalog reads that database's schema, which the
      // statement then attaches as it would for a table of it.
      const std::string catalog = other_db ? p[first].value : db;
      const std::string sqlite_schema = other_db ? internal::QuoteName(catalog) : "main";
      const std::string schema_text = QuoteString(other_db ? catalog : "main");
      std::string subquery;
      if (schema == "information_schema" && view == "tables") subquery = TablesView(catalog, sqlite_schema);
      if (schema == "information_schema" && view == "columns") {
        subquery = ColumnsView(catalog, sqlite_schema, schema_text);
      }
      if (schema == "sys" && view == "tables") subquery = SysTablesView(sqlite_schema);
      if (schema == "sys" && view == "columns") subquery = SysColumnsView(sqlite_schema, schema_text);
      if (schema == "sys" && view == "types") subquery = TypesView();
      if (schema == "sys" && view == "schemas") subquery = SchemasView();
      if (schema == "sys" && view == "databases") {
        subquery = DatabasesView(list_databases ? list_databases() : std::vector<Text>{main_database});
      }
      if (schema == "sys" && (view == "triggers" || view == "objects")) {
        if (other_db) Unsupported("sys." + p[at + 2].value + " of another database (" + p[first].value + ")");
        subquery = TriggersView(has_trigger_store());
        if (view == "objects") subquery = SysObjectsView(sqlite_schema, subquery);
      }
      if (subquery.empty()) Unsupported("catalog view " + p[at].value + "." + p[at + 2].value);
      if (other_db) {
        if (Text(catalog).IsEmpty()) Unsupported("empty database name");
        bool seen = false;
        for (const Text& d : other_databases) seen = seen || d.EqualsNoCase(Text(catalog));
        if (!seen) other_databases.push_back(Text(catalog));
      }
      replace(p[first].begin, p[at + 2].end, std::move(subquery));
      k = at + 2;
      continue;
    }
    // OBJECT_ID('name'[, 'type'])
    if (p[k].kind == Kind::kWord && LowerAscii(p[k].value) == "object_id" && k + 1 < p.size() &&
        IsChar(p[k + 1], '(')) {
      std::size_t j = k + 2;
      if (j >= p.size() || p[j].kind != Kind::kString) Unsupported("OBJECT_ID of anything but a quoted name");
      const std::string name = p[j].value;
      std::string type;
      ++j;
      if (j + 1 < p.size() && IsChar(p[j], ',') && p[j + 1].kind == Kind::kString) {
        type = p[j + 1].value;
        j += 2;
      }
      if (j >= p.size() || !IsChar(p[j], ')')) Unsupported("OBJECT_ID with these arguments");
      replace(p[k].begin, p[j].end, ObjectId(name, type, db));
      k = j;
    }
  }
  if (subqueries.empty()) return std::nullopt;
  rewritten += s.substr(copied);
  Translation tr = Translate(Text::FromUtf8(rewritten), main_database);
  tr.catalog = true;
  for (const Text& d : other_databases) {
    bool seen = false;
    for (const Text& named : tr.databases) seen = seen || named.EqualsNoCase(d);
    if (!seen) tr.databases.push_back(d);
  }
  for (std::size_t k = 0; k < subqueries.size(); ++k) {
    const std::string quoted = internal::QuoteName(kPlaceholder + std::to_string(k));
    for (const std::string& form : {"main." + quoted, quoted}) {
      std::size_t pos;
      while ((pos = tr.sqlite.find(form)) != std::string::npos) {
        tr.sqlite.replace(pos, form.size(), subqueries[k]);
      }
    }
  }
  return tr;
}

}  // namespace sqlserver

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
#include "sql_quoting.h"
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
// blanks are skipped. An unclosed quote ends the scan (the translation
// reports it).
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
    } else if (c == '-' && i + 1 < n && s[i + 1] == '-') {
      while (i < n && s[i] != '\n') ++i;
    } else if (c == '/' && i + 1 < n && s[i + 1] == '*') {
      const std::size_t end = s.find("*/", i + 2);
      if (end == std::string::npos) break;
      i = end + 2;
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

// The SQLite subqueries of the views.
std::string TablesView(const std::string& db) {
  return "(SELECT " + QuoteString(db) +
         " AS TABLE_CATALOG, 'dbo' AS TABLE_SCHEMA, name COLLATE NOCASE AS TABLE_NAME, "
         "CASE type WHEN 'table' THEN 'BASE TABLE' ELSE 'VIEW' END AS TABLE_TYPE "
         "FROM main.sqlite_master WHERE type IN ('table', 'view') AND name NOT LIKE 'sqlite\\_%' "
         "ESCAPE '\\' AND name <> '" +
         kTriggerStoreTable + "')";
}

std::string ColumnsView(const std::string& db) {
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
         " IN ('char', 'varchar', 'nchar', 'nvarchar', 'binary', 'varbinary') THEN " + arg1 + " WHEN " + base +
         " IN ('text', 'image') THEN 2147483647 WHEN " + base +
         " = 'ntext' THEN 1073741823 WHEN " + base +
         " = 'sysname' THEN 128 END AS CHARACTER_MAXIMUM_LENGTH, CASE " + base +
         " WHEN 'int' THEN 10 WHEN 'integer' THEN 10 WHEN 'smallint' THEN 5 WHEN 'tinyint' THEN 3 "
         "WHEN 'bigint' THEN 19 WHEN 'float' THEN 53 WHEN 'real' THEN 24 WHEN 'money' THEN 19 "
         "WHEN 'smallmoney' THEN 10 WHEN 'decimal' THEN CASE WHEN instr(p.type, '(') > 0 THEN " + arg1 +
         " ELSE 18 END WHEN 'numeric' THEN CASE WHEN instr(p.type, '(') > 0 THEN " + arg1 +
         " ELSE 18 END END AS NUMERIC_PRECISION, CASE WHEN " + base +
         " IN ('int', 'integer', 'smallint', 'tinyint', 'bigint', 'money', 'smallmoney') THEN 0 "
         "WHEN " + base + " IN ('decimal', 'numeric') THEN CASE WHEN instr(p.type, ',') > 0 THEN " + arg2 +
         " ELSE 0 END END AS NUMERIC_SCALE "
         "FROM main.sqlite_master m JOIN pragma_table_info(m.name, 'main') p "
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
                                            const std::function<bool()>& has_trigger_store) {
  const std::string s = tsql.ToUtf8();
  const std::vector<Piece> p = Scan(s);
  const std::string db = main_database.ToUtf8();
  std::string rewritten;
  std::vector<std::string> subqueries;  // placeholder k -> SQLite subquery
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
      std::string subquery;
      if (schema == "information_schema" && view == "tables") subquery = TablesView(db);
      if (schema == "information_schema" && view == "columns") subquery = ColumnsView(db);
      if (schema == "sys" && view == "triggers") subquery = TriggersView(has_trigger_store());
      if (!subquery.empty() || schema == "information_schema" || schema == "sys") {
        if (subquery.empty()) Unsupported("catalog view " + p[at].value + "." + p[at + 2].value);
        if (other_db) Unsupported("catalog of another database (" + p[first].value + ")");
        replace(p[first].begin, p[at + 2].end, std::move(subquery));
        k = at + 2;
        continue;
      }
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

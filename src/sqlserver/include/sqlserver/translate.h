// Translation of the Transact-SQL subset into SQLite, on tokens.
#pragma once

#include <string>
#include <vector>

#include "automation/export.h"
#include "automation/text.h"

namespace sqlserver TQ_API {

enum class StatementKind {
  kQuery,            // select
  kModify,           // insert, update, delete
  kDefinition,       // create table / create index
  kSetOption,        // SET CONCAT_NULL_YIELDS_NULL ON|OFF (option_on)
  kDisableTriggers,  // alter table T disable trigger all
  kEnableTriggers,   // alter table T enable trigger all
};

struct Translation {
  StatementKind kind = StatementKind::kQuery;
  std::string sqlite;                       // UTF-8 SQLite text (empty for kSetOption/triggers)
  std::vector<automation::Text> databases;  // databases the statement names, as written
  automation::Text table;                   // the table of a trigger switch
  bool option_on = false;                   // kSetOption: ON
  // A catalog query (catalog.h): besides the client's text it holds the
  // server's own subqueries, which read the schema's names.
  bool catalog = false;
  // An insert: its target (database as written, empty for the connection's
  // own) and its column list, so that the server can refuse explicit values
  // for row-version columns, as Transact-SQL does.
  bool is_insert = false;
  automation::Text insert_database;
  automation::Text insert_table;
  bool insert_has_column_list = false;
  std::vector<automation::Text> insert_columns;
};

// Translates one statement. `main_database` is the connection's own
// database: a name that equals it (without regard to case) maps to SQLite's
// "main". Raises automation::Error with "unsupported Transact-SQL: <construct>"
// for anything outside the subset, and for a text with more than one
// statement.
Translation Translate(const automation::Text& tsql, const automation::Text& main_database);

// While one lives, Translate on this thread lets a statement name the
// bound parameters `names` (lower-case, with their '@') as variables: each
// is written for SQLite as the named parameter of the same lower-case name.
// Any other variable is still refused.
class TranslationParameters {
 public:
  explicit TranslationParameters(const std::vector<std::string>& names);
  ~TranslationParameters();
  TranslationParameters(const TranslationParameters&) = delete;
  TranslationParameters& operator=(const TranslationParameters&) = delete;

 private:
  const std::vector<std::string>* previous_;
};

}  // namespace sqlserver

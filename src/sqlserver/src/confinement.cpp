// Engine-level confinement (see confinement.h).

#include "confinement.h"

#include <array>
#include <initializer_list>
#include <string>
#include <string_view>

#include "automation/text.h"
#include "sql_quoting.h"
#include "sqlserver/catalog.h"

namespace sqlserver::internal {
namespace {

using automation::LowerAscii;

bool EqualsNoCase(const char* a, std::string_view b) {
  return a != nullptr && LowerAscii(a) == LowerAscii(b);
}

bool OneOf(const char* name, std::initializer_list<std::string_view> names) {
  for (std::string_view n : names) {
    if (EqualsNoCase(name, n)) return true;
  }
  return false;
}

// The functions HardenConnection replaces; IsEngineFunctionName refuses
// every "sqlite_" name besides.
constexpr std::array<const char*, 15> kEngineFunctions = {
    "sqlite_version", "sqlite_source_id", "sqlite_compileoption_used",
    "sqlite_compileoption_get", "sqlite_offset", "load_extension", "fts3_tokenizer", "fts5",
    "fts5_source_id", "readfile", "writefile", "edit", "zipfile", "sqlar_compress",
    "sqlar_uncompress"};

// The schema table under each name SQLite gives it; the authorizer reports
// it as sqlite_master (or sqlite_temp_master) whatever the statement wrote.
bool IsSchemaTable(const char* name) {
  return OneOf(name, {"sqlite_master", "sqlite_schema", "sqlite_temp_master", "sqlite_temp_schema"});
}

bool IsStore(const char* name) { return EqualsNoCase(name, kTriggerStoreTable); }

// What a refused action is called in the refusal.
std::string ActionName(int action, const char* arg1) {
  switch (action) {
    case SQLITE_ATTACH:
      return "ATTACH";
    case SQLITE_DETACH:
      return "DETACH";
    case SQLITE_PRAGMA:
      return "PRAGMA " + std::string(arg1 ? arg1 : "");
    case SQLITE_TRANSACTION:
      return arg1 ? arg1 : "BEGIN";
    case SQLITE_SAVEPOINT:
      return "SAVEPOINT";
    case SQLITE_ALTER_TABLE:
      return "ALTER TABLE";
    case SQLITE_ANALYZE:
      return "ANALYZE";
    case SQLITE_CREATE_TRIGGER:
    case SQLITE_CREATE_TEMP_TRIGGER:
      return "CREATE TRIGGER";
    case SQLITE_CREATE_VIEW:
    case SQLITE_CREATE_TEMP_VIEW:
      return "CREATE VIEW";
    case SQLITE_CREATE_TEMP_TABLE:
    case SQLITE_CREATE_TEMP_INDEX:
      return "temporary object";
    case SQLITE_CREATE_VTABLE:
      return "CREATE VIRTUAL TABLE";
    case SQLITE_DROP_INDEX:
    case SQLITE_DROP_TABLE:
    case SQLITE_DROP_TRIGGER:
    case SQLITE_DROP_VIEW:
    case SQLITE_DROP_VTABLE:
    case SQLITE_DROP_TEMP_INDEX:
    case SQLITE_DROP_TEMP_TABLE:
    case SQLITE_DROP_TEMP_TRIGGER:
    case SQLITE_DROP_TEMP_VIEW:
      return "DROP";
    default:
      return "engine action " + std::to_string(action);
  }
}

void RefuseCall(sqlite3_context* context, int /*argc*/, sqlite3_value** /*argv*/) {
  const std::string message =
      UnknownFunctionName(static_cast<const char*>(sqlite3_user_data(context)));
  sqlite3_result_error(context, message.c_str(), static_cast<int>(message.size()));
}

}  // namespace

bool IsEngineObjectName(std::string_view name) {
  const std::string lower = LowerAscii(name);
  return lower.rfind("sqlite_", 0) == 0 || lower.rfind("pragma_", 0) == 0 || lower == "dbstat" ||
         lower == "json_each" || lower == "json_tree" || lower == kTriggerStoreTable;
}

bool IsEngineFunctionName(std::string_view name) {
  const std::string lower = LowerAscii(name);
  if (lower.rfind("sqlite_", 0) == 0) return true;
  for (const char* f : kEngineFunctions) {
    if (lower == f) return true;
  }
  return false;
}

std::string InvalidObjectName(std::string_view name) {
  return "Invalid object name '" + std::string(name) + "'.";
}

std::string UnknownFunctionName(std::string_view name) {
  return "'" + std::string(name) + "' is not a recognized built-in function name.";
}

int HardenConnection(sqlite3* db) {
  int rc = SQLITE_OK;
  auto keep_first = [&rc](int code) {
    if (rc == SQLITE_OK) rc = code;
  };
  keep_first(sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, static_cast<int*>(nullptr)));
  keep_first(sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, static_cast<int*>(nullptr)));
  keep_first(sqlite3_db_config(db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, static_cast<int*>(nullptr)));
  // A function of the connection's own, registered for any number of
  // arguments and for each count the engine's functions take, wins over
  // the engine's (which a module such as FTS3 may have registered for an
  // exact count); marked innocuous, so that a view or default that uses one
  // gets its message rather than the untrusted schema's.
  for (const char* name : kEngineFunctions) {
    for (int args : {-1, 0, 1, 2}) {
      keep_first(sqlite3_create_function_v2(db, name, args, SQLITE_UTF8 | SQLITE_INNOCUOUS,
                                            const_cast<char*>(name), &RefuseCall, nullptr,
                                            nullptr, nullptr));
    }
  }
  return rc;
}

int EngineGuard::Install(sqlite3* db) { return sqlite3_set_authorizer(db, &Authorize, this); }

EngineGuard::Scope::Scope(EngineGuard* guard, Access access)
    : guard_(guard), before_(guard->access_) {
  guard_->access_ = access;
  guard_->refusal_.reset();
  if (access == Access::kTriggerRecreate) guard_->trigger_seen_ = false;
}

EngineGuard::Scope::~Scope() { guard_->access_ = before_; }

void EngineGuard::ExpectTrigger(std::string trigger, std::string table) {
  trigger_ = std::move(trigger);
  table_ = std::move(table);
  trigger_seen_ = false;
}

std::optional<std::string> EngineGuard::TakeRefusal() {
  std::optional<std::string> r = std::move(refusal_);
  refusal_.reset();
  return r;
}

int EngineGuard::Authorize(void* self, int action, const char* arg1, const char* arg2,
                           const char* database, const char* inner) {
  return static_cast<EngineGuard*>(self)->Decide(action, arg1, arg2, database, inner);
}

int EngineGuard::Refuse(std::string why) {
  if (!refusal_) refusal_ = std::move(why);
  return SQLITE_DENY;
}

int EngineGuard::Decide(int action, const char* arg1, const char* arg2, const char* database,
                        const char* inner) {
  switch (access_) {
    case Access::kServer:
      return SQLITE_OK;
    case Access::kTriggerRecreate:
      return ForRecreate(action, arg1, arg2, database, inner);
    case Access::kClient:
    case Access::kCatalog:
      break;
  }
  return ForClient(action, arg1, arg2, inner);
}

int EngineGuard::ForRecreate(int action, const char* arg1, const char* arg2, const char* database,
                             const char* inner) {
  const bool main = EqualsNoCase(database, "main") && inner == nullptr;
  // Seen again should the engine prepare the statement anew; the caller
  // makes sure that the text is one statement.
  if (action == SQLITE_CREATE_TRIGGER && main && EqualsNoCase(arg1, trigger_) &&
      EqualsNoCase(arg2, table_)) {
    trigger_seen_ = true;
    return SQLITE_OK;
  }
  // The schema row of the trigger being created.
  if (action == SQLITE_INSERT && main && IsSchemaTable(arg1)) return SQLITE_OK;
  return Refuse("a stored definition may only create trigger \"" + trigger_ + "\" of table \"" +
                table_ + "\", not " + ActionName(action, arg1));
}

int EngineGuard::ForClient(int action, const char* arg1, const char* arg2, const char* inner) {
  // The catalog views are the server's own subqueries of the statement,
  // never the body of a view or trigger.
  const bool catalog = access_ == Access::kCatalog && inner == nullptr;
  switch (action) {
    case SQLITE_SELECT:
    case SQLITE_REINDEX:    // the filling of an index being created
    case SQLITE_RECURSIVE:  // a common table expression of a view in the file
      return SQLITE_OK;
    case SQLITE_READ: {
      const char* column = arg2;
      if (IsStore(arg1)) {
        if (catalog && OneOf(column, {"table_name", "trigger_name", "ROWID"})) return SQLITE_OK;
        return Refuse(InvalidObjectName(arg1));
      }
      if (arg1 != nullptr && IsEngineObjectName(arg1)) {
        // Creating a table or an index reads the rowid of its new schema
        // row; that is the engine's own bookkeeping of the statement.
        if (IsSchemaTable(arg1) && inner == nullptr && EqualsNoCase(column, "ROWID")) {
          return SQLITE_OK;
        }
        if (catalog && IsSchemaTable(arg1) && OneOf(column, {"type", "name", "tbl_name", "ROWID"})) {
          return SQLITE_OK;
        }
        if (catalog && EqualsNoCase(arg1, "pragma_table_info")) return SQLITE_OK;
        return Refuse(InvalidObjectName(arg1));
      }
      return SQLITE_OK;
    }
    case SQLITE_INSERT:
    case SQLITE_UPDATE:
      // The schema rows a CREATE TABLE or CREATE INDEX writes; a statement
      // that writes the schema itself is refused by the defensive engine.
      if (IsSchemaTable(arg1) && inner == nullptr) return SQLITE_OK;
      [[fallthrough]];
    case SQLITE_DELETE:
      if (arg1 != nullptr && IsEngineObjectName(arg1)) return Refuse(InvalidObjectName(arg1));
      return SQLITE_OK;
    case SQLITE_CREATE_TABLE:
      if (arg1 != nullptr && IsEngineObjectName(arg1)) return Refuse(InvalidObjectName(arg1));
      return SQLITE_OK;
    case SQLITE_CREATE_INDEX:
      // Only the table counts: the index of a key is the engine's own
      // sqlite_autoindex_<table>_<n>, and SQLite refuses any other index
      // name of its own.
      if (arg2 != nullptr && IsEngineObjectName(arg2)) return Refuse(InvalidObjectName(arg2));
      return SQLITE_OK;
    case SQLITE_FUNCTION:
      if (arg2 != nullptr && IsEngineFunctionName(arg2)) return Refuse(UnknownFunctionName(arg2));
      return SQLITE_OK;
    case SQLITE_PRAGMA:
      // The column list of the catalog's COLUMNS view.
      if (catalog && EqualsNoCase(arg1, "table_info")) return SQLITE_OK;
      break;
    default:
      break;
  }
  return Refuse("unsupported Transact-SQL: " + ActionName(action, arg1));
}

}  // namespace sqlserver::internal

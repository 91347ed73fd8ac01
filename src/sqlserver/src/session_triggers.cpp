// Switching the triggers of a table off and on again (session.h).

#include "session.h"

#include <string>
#include <utility>
#include <vector>

#include "sqlserver/catalog.h"
#include "sqlserver/server.h"

namespace sqlserver::internal {

// "alter table T disable|enable trigger all" on the main database.
// Disabling keeps each trigger's definition in the database's trigger
// store and drops the trigger; enabling recreates the stored triggers and
// forgets them (and drops the store when it is empty). Both run inside a
// savepoint: within an open transaction they are undone by its rollback,
// outside one they happen wholly or not at all; and a disabled trigger
// stays recoverable in the file after the connection closes.
void Session::SwitchTriggers(const Text& table, bool disable) {
  GuardScope server(&guard_, Access::kServer);
  const std::string name = table.ToUtf8();
  {
    Stmt stmt =
        Prepare("SELECT 1 FROM main.sqlite_master WHERE type='table' AND name=?1 COLLATE NOCASE");
    Bind(stmt, {name});
    if (sqlite3_step(stmt.get()) != SQLITE_ROW) {
      Fail("Cannot find the object \"" + name +
           "\" because it does not exist or you do not have permissions.");
    }
  }
  // Outside a transaction the switch reads the schema before writing it,
  // so it runs in a transaction of its own that holds the write lock from
  // the start (see BeginImmediate).
  const bool own = sqlite3_get_autocommit(db_) != 0;
  if (own) {
    BeginImmediate();
  } else {
    Exec("SAVEPOINT tq_trigger_switch", {});
  }
  try {
    if (disable) {
      DisableTriggers(name);
    } else {
      EnableTriggers(name);
    }
    Exec(own ? "COMMIT" : "RELEASE tq_trigger_switch", {}, {catalog_});
  } catch (...) {
    // The failure that got here is the one reported. With no statement
    // running, the engine refuses these only when the transaction (or the
    // savepoint) is gone already, which is what they are to bring about.
    if (!sqlite3_get_autocommit(db_)) {
      if (own) {
        (void)sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
      } else {
        (void)sqlite3_exec(db_, "ROLLBACK TO tq_trigger_switch", nullptr, nullptr, nullptr);
        (void)sqlite3_exec(db_, "RELEASE tq_trigger_switch", nullptr, nullptr, nullptr);
      }
    }
    throw;
  }
}

// The first two columns of every row of an internal query, as text.
std::vector<std::pair<std::string, std::string>> Session::Rows2(const std::string& sql,
                                                                const std::vector<std::string>& args) {
  GuardScope server(&guard_, Access::kServer);
  Stmt stmt = Prepare(sql);
  Bind(stmt, args);
  std::vector<std::pair<std::string, std::string>> rows;
  int rc;
  while ((rc = sqlite3_step(stmt.get())) == SQLITE_ROW) {
    const auto* a = reinterpret_cast<const char*>(sqlite3_column_text(stmt.get(), 0));
    const auto* b = reinterpret_cast<const char*>(sqlite3_column_text(stmt.get(), 1));
    rows.emplace_back(a ? a : "", b ? b : "");
  }
  if (rc != SQLITE_DONE) Raise(rc, {catalog_}, "");
  return rows;
}

void Session::DisableTriggers(const std::string& table) {
  const auto triggers = Rows2(
      "SELECT name, sql FROM main.sqlite_master WHERE type='trigger' AND tbl_name=?1 "
      "COLLATE NOCASE ORDER BY rowid",
      {table});
  if (triggers.empty()) return;
  if (!HasTriggerStore()) {
    Exec("CREATE TABLE main." + QuoteSqliteName(kTriggerStoreTable) + kTriggerStoreColumns, {});
  }
  for (const auto& [trigger, definition] : triggers) {
    Exec("INSERT INTO main." + QuoteSqliteName(kTriggerStoreTable) + " VALUES (?1, ?2, ?3)",
         {table, trigger, definition});
    Exec("DROP TRIGGER main." + QuoteSqliteName(trigger), {});
  }
}

// Whether the own database holds the trigger store. A table of its name
// whose definition is not the one the server gives it was not made by the
// server (clients cannot make it), so the switch is refused rather than
// trusting what it holds.
bool Session::HasTriggerStore() {
  const auto found =
      Rows2("SELECT sql, sql FROM main.sqlite_master WHERE type='table' AND name=?1 COLLATE NOCASE",
            {kTriggerStoreTable});
  if (found.empty()) return false;
  if (found[0].first !=
      "CREATE TABLE " + QuoteSqliteName(kTriggerStoreTable) + kTriggerStoreColumns) {
    Fail("Database \"" + catalog_.ToUtf8() + "\" holds a table \"" + kTriggerStoreTable +
         "\" that the server did not create; the server keeps the triggers that are switched "
         "off there, so it switches none while that table is in the file.");
  }
  return true;
}

void Session::EnableTriggers(const std::string& table) {
  if (!HasTriggerStore()) return;
  const std::string store = "main." + QuoteSqliteName(kTriggerStoreTable);
  const auto saved = Rows2(
      "SELECT trigger_name, definition FROM " + store + " WHERE table_name=?1 ORDER BY rowid",
      {table});
  for (const auto& [trigger, definition] : saved) RecreateTrigger(table, trigger, definition);
  Exec("DELETE FROM " + store + " WHERE table_name=?1", {table});
  if (Rows2("SELECT 1, 1 FROM " + store + " LIMIT 1", {}).empty()) Exec("DROP TABLE " + store, {});
}

// Recreates trigger `trigger` of `table` from the definition the store
// kept. The definition runs only as the one statement it was: prepared
// alone (any text after the first statement refuses it), and that
// statement allowed by the authorizer to do nothing but create this
// trigger on this table of the own database. Otherwise nothing of it
// runs and the switch fails naming the trigger.
void Session::RecreateTrigger(const std::string& table, const std::string& trigger,
                              const std::string& definition) {
  const std::string prefix =
      "Cannot enable trigger \"" + trigger + "\" of table \"" + table + "\": ";
  GuardScope recreate(&guard_, Access::kTriggerRecreate);
  guard_.ExpectTrigger(trigger, table);
  sqlite3_stmt* raw = nullptr;
  const char* tail = nullptr;
  int rc = sqlite3_prepare_v2(db_, definition.c_str(), static_cast<int>(definition.size()), &raw,
                              &tail);
  Stmt stmt(raw);
  if (rc != SQLITE_OK) Raise(rc, {catalog_}, prefix);
  while (tail != nullptr && (*tail == ' ' || *tail == '\n' || *tail == '\r' || *tail == '\t')) {
    ++tail;
  }
  if (stmt == nullptr || (tail != nullptr && *tail != '\0') || !guard_.ExpectedTriggerSeen()) {
    Fail(prefix + "its stored definition is not one CREATE TRIGGER statement of that trigger.");
  }
  while ((rc = sqlite3_step(stmt.get())) == SQLITE_ROW) {
  }
  if (rc != SQLITE_DONE) Raise(rc, {catalog_}, prefix);
}

}  // namespace sqlserver::internal

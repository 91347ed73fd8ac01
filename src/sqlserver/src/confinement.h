// What keeps the server's SQLite connections inside the Transact-SQL they
// are to answer: the names of the engine's own objects and functions, which
// no client statement may use, the engine's defences switched on for every
// connection, and the authorizer of a session's connection, which refuses
// at the engine level whatever the translation did not itself produce.
//
// The translation refuses the names first, with SQL Server's messages; the
// authorizer refuses them again where the translation cannot look: in the
// body of a view or a trigger that is already in a file, and in anything a
// translation fault would let through. The server's own statements (its
// ATTACH of a database by name, its journal pragmas, its transactions, its
// trigger store) run under an access of their own.
#pragma once

#include <sqlite3.h>

#include <optional>
#include <string>
#include <string_view>

namespace sqlserver::internal {

// A name SQLite keeps for itself (sqlite_master, sqlite_sequence,
// sqlite_stmt, ...: every name beginning with "sqlite_"), one of its
// table-valued functions (pragma_<name>, dbstat, json_each, json_tree), or
// the server's trigger store. Case is ignored, as SQLite ignores it.
bool IsEngineObjectName(std::string_view name);

// A function of SQLite that tells about the engine or reaches outside the
// databases: every "sqlite_" function (sqlite_version, sqlite_source_id,
// sqlite_compileoption_used|get, sqlite_offset), load_extension,
// fts3_tokenizer, fts5, fts5_source_id, and the file functions of SQLite's
// shell (readfile, writefile, edit, zipfile, sqlar_compress,
// sqlar_uncompress), refused by name should a build ever include them.
bool IsEngineFunctionName(std::string_view name);

// SQL Server's messages for a name it does not know.
std::string InvalidObjectName(std::string_view name);
std::string UnknownFunctionName(std::string_view name);

// Switches the engine's own defences on for `db`: defensive mode (no
// writable_schema, no journal_mode=OFF, no writes to shadow tables), no
// extension loading, the schema untrusted (a view, trigger, default or
// CHECK may use only functions without side effects), and every engine
// function replaced by one that fails with UnknownFunctionName, in every
// place an expression can stand. Returns SQLite's code of the first
// setting the engine refused, SQLITE_OK when all took.
int HardenConnection(sqlite3* db);

// Whose statement is being prepared (or run) on a session's connection.
enum class Access {
  kServer,           // the server's own: everything is allowed
  kClient,           // a translated client statement (the default)
  kCatalog,          // a client statement that reads the catalog views
  kTriggerRecreate,  // one stored definition being recreated
};

// The authorizer of one session's connection. It refuses, for anything but
// the server's own statements, every action a translated statement never
// needs (ATTACH, DETACH, PRAGMA, VACUUM, transactions and savepoints, DROP,
// ALTER, CREATE VIEW|TRIGGER|VIRTUAL TABLE, temporary objects, ANALYZE),
// every read or write of an engine object and of the
// trigger store, and every engine function, in the statement and in the
// views and triggers it reaches. The catalog views may read the schema's
// names and the store's trigger names, never a definition. The recreate of
// a stored trigger allows exactly one CREATE TRIGGER of the expected name
// on the expected table of the main database.
//
// The guard is fixed in memory while installed (the engine holds its
// address), so it is neither copied nor moved.
class EngineGuard {
 public:
  EngineGuard() = default;
  EngineGuard(const EngineGuard&) = delete;
  EngineGuard& operator=(const EngineGuard&) = delete;

  // Installs the authorizer on `db`. Returns SQLite's code.
  int Install(sqlite3* db);

  // Sets the access for the lifetime of the scope and restores the one
  // before at its end. Entering forgets an earlier refusal.
  class Scope {
   public:
    Scope(EngineGuard* guard, Access access);
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

   private:
    EngineGuard* guard_;
    Access before_;
  };

  // For kTriggerRecreate: the trigger and table the definition must create.
  void ExpectTrigger(std::string trigger, std::string table);
  // Whether the one CREATE TRIGGER expected has been prepared.
  bool ExpectedTriggerSeen() const { return trigger_seen_; }

  // The refusal of the first action denied since the access was entered,
  // in SQL Server's words, and forgets it; nullopt when none was denied.
  std::optional<std::string> TakeRefusal();

 private:
  static int Authorize(void* self, int action, const char* arg1, const char* arg2,
                       const char* database, const char* inner);
  int Decide(int action, const char* arg1, const char* arg2, const char* database,
             const char* inner);
  int ForClient(int action, const char* arg1, const char* arg2, const char* inner);
  int ForRecreate(int action, const char* arg1, const char* arg2, const char* database,
                  const char* inner);
  int Refuse(std::string why);

  Access access_ = Access::kClient;
  std::string trigger_;  // kTriggerRecreate: the expected trigger
  std::string table_;    // ... on this table
  bool trigger_seen_ = false;
  std::optional<std::string> refusal_;
};

}  // namespace sqlserver::internal

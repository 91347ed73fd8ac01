// The embedded server: a directory of SQLite files that answers the
// Transact-SQL subset the component sends.
//
// A server is a directory; each database is one SQLite file "<name>.db" in
// it, found without regard to case. The provider registered by
// RegisterProvider() answers connection strings of the form
//   Provider=SQLite;Data Source=<server directory>;Initial Catalog=<database>
// (other keys are accepted and kept; "Lock Timeout" sets the seconds to wait
// for another connection's lock, 30 by default). A session's Catalog() is the
// Initial Catalog text exactly as the connection string gave it. Opening never
// creates a file; a missing directory or database, a file that is no
// database and a write-protected file are refused at Open. See README.md for
// the statements, the types and the journal.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "ado/provider_interface.h"
#include "automation/export.h"
#include "automation/text.h"

namespace sqlserver TQ_API {

// Registers this provider with ADO under the name "SQLite". Idempotent.
void RegisterProvider();

// How long a session waits for another connection's lock when its
// connection string sets no "Lock Timeout".
inline constexpr int kDefaultLockTimeoutSeconds = 30;

// The path of database `name` in `server_dir`, found without regard to
// case. Raises automation::Error naming the database when there is none.
std::filesystem::path DatabasePath(const std::filesystem::path& server_dir,
                                   const automation::Text& name);

// How a database file is named to SQLite: a "file:" URI of `file` as given
// (relative stays relative), every byte other than ASCII letters, digits
// and "/-_.~" percent-encoded so that any folder name stays intact, with
// "?mode=rw" (a missing file is an error, never created) or, when
// `read_only`, "?mode=ro" (which holds for attached files too). The file
// must be opened or attached with URI names enabled.
std::string DatabaseUri(const std::filesystem::path& file, bool read_only = false);

// SQLite quoting, the one form of every SQLite text the server and its
// hosts write (the translation, the server's own statements, the native
// scripts of ExecuteNative, a host's direct reads of the files): `name` as
// an identifier in backquotes and `text` as a string literal in single
// quotes, the quote doubled inside, so that neither can end early. Not in
// double quotes: SQLite takes a double-quoted name that names no column for
// a text ("where \"nosuch\" = 'nosuch'" holds on every row), never a
// backquoted one. Neither may hold a NUL (SQLite ends a statement text
// there); the callers refuse or rewrite one.
std::string QuoteSqliteName(std::string_view name);
std::string QuoteSqliteText(std::string_view text);

// The databases of a server (file names without ".db").
std::vector<automation::Text> ListDatabases(const std::filesystem::path& server_dir);

// Administration for the host program and tests (not reachable through
// ADO): creates an empty database file (fails when one exists, without
// regard to case) with the server's journal settings.
void CreateDatabase(const std::filesystem::path& server_dir, const automation::Text& name);

// What recovery found in a server folder: the databases (file names
// without ".db") whose interrupted transaction was rolled back, and those
// whose transaction had reached its commit point and whose leftover journal
// was only cleared.
struct Recovery {
  std::vector<automation::Text> rolled_back;
  std::vector<automation::Text> completed;
  bool Empty() const { return rolled_back.empty() && completed.empty(); }
};

// Recovers every database of the server that a killed writer left with a
// hot journal ("<file>-journal"), as SQLite's own journal says: the
// database is opened read-write and read, so that SQLite rolls the
// transaction back, or, when the journal names a super-journal that no
// longer exists (the commit of several databases had reached its commit
// point), deletes the journal and keeps the committed data. A journal that
// a live writer holds is not hot and is left alone, as is a database that
// such a writer has locked. Raises automation::Error naming the database
// when a hot journal cannot be rolled back (a read-only file or folder), so
// that no one reads the half-written state. Every connection of the
// provider runs this at open; the host program calls it first to say what
// it did.
Recovery RecoverInterruptedTransactions(const std::filesystem::path& server_dir);

// Runs SQLite statements (a script, several allowed) directly on database
// `name`, for building sample data and triggers. Raises on failure.
void ExecuteNative(const std::filesystem::path& server_dir, const automation::Text& name,
                   const std::string& sqlite_script);

}  // namespace sqlserver

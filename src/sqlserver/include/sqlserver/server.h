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
#include <vector>

#include "automation/text.h"

namespace sqlserver {

// Registers this provider with ADO under the name "SQLite". Idempotent.
void RegisterProvider();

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

// The databases of a server (file names without ".db").
std::vector<automation::Text> ListDatabases(const std::filesystem::path& server_dir);

// Administration for the host program and tests (not reachable through
// ADO): creates an empty database file (fails when one exists, without
// regard to case) with the server's journal settings.
void CreateDatabase(const std::filesystem::path& server_dir, const automation::Text& name);

// Runs SQLite statements (a script, several allowed) directly on database
// `name`, for building sample data and triggers. Raises on failure.
void ExecuteNative(const std::filesystem::path& server_dir, const automation::Text& name,
                   const std::string& sqlite_script);

}  // namespace sqlserver

// The kept history of runs: one JSON record per run of `run`, in the
// user's state folder, read back by `history` and by `run` itself.
//
// A record is written whole or not at all (a temporary file beside it,
// flushed to the disk, then renamed), so that a reader never sees half of
// one; a record that cannot be read is passed over by the listing.
#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace cli {

// $XDG_STATE_HOME/tqhyjz/runs when that is an absolute path, else
// ~/.local/state/tqhyjz/runs; nullopt when there is no home folder either.
std::optional<std::filesystem::path> RunsFolder();

// A new record's id, from the time the run started and the process: ids
// sort as the runs started.
std::string NewRunId(std::int64_t started_ms);

// The time `ms` (milliseconds since the epoch) in UTC, ISO 8601 with
// milliseconds.
std::string IsoTime(std::int64_t ms);

// Writes `record` (which holds its "id") into RunsFolder(), creating the
// folder. Returns the file written, or the reason it could not be.
struct SaveOutcome {
  std::filesystem::path file;
  std::string error;  // empty when written
};
SaveOutcome SaveRun(const nlohmann::ordered_json& record);

// Every readable record, newest first (by start time, then id).
std::vector<nlohmann::ordered_json> LoadRuns();

// The record with `id`, or nullopt when there is none.
std::optional<nlohmann::ordered_json> LoadRun(const std::string& id);

// Which server a run's databases are on, as the history compares them:
// "folder:" and the folder's path with every symbolic link resolved
// (std::filesystem::weakly_canonical), for the embedded server's folder
// (`folder`, or an absolute Data Source of Provider=SQLite in
// `connection`); else "sql:" and the SQL Server that the connection
// string's Data Source names, as host,port: the host in lower case, "."
// "(local)" "localhost" and "127.0.0.1" all taken as "localhost", an
// instance name (host\name) kept in lower case, and the port 1433 when none
// is given and no instance is named. Empty when the server cannot be told
// (no Data Source, a connection string that cannot be read, a relative
// folder in a connection string): such a server is the same as none, not
// even as another that cannot be told. Two servers whose texts differ are
// taken as different even where they might be one (a host by name and by
// address, two names of one machine): the history then names no run
// rather than a run of another server.
std::string ServerIdentity(const std::string& folder, const std::string& connection);
// The same of a record: its "server" and "connection".
std::string ServerIdentity(const nlohmann::ordered_json& record);

// The newest record of a committed run that carried `account` into
// `database` (of `year`) on `server` (a ServerIdentity), or nullopt; always
// nullopt when `server` is empty.
std::optional<nlohmann::ordered_json> LastCarried(const std::string& account,
                                                  const std::string& year,
                                                  const std::string& database,
                                                  const std::string& server);

// `history` and `history show`: exit status 0, or 1 with the reason on
// standard error.
struct HistoryOptions {
  std::string account;  // empty: every account
  std::string year;     // empty: every year
  // Only the runs on this server (ServerIdentity: the same folder, or the
  // same SQL Server); both empty: every server. One that cannot be told
  // lists no run.
  std::string server, connection;
  std::string show;     // the id of the record to print; empty: the listing
  bool json = false;
};
int HistoryCommand(const HistoryOptions& options);

}  // namespace cli

// The `run` command: one carry-forward of an account into a new year,
// with the forecast before it, the progress while it runs and the
// reconciliation after it.
#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "automation/text.h"

namespace cli {

struct RunOptions {
  std::string server;      // the embedded server's folder; or else
  std::string connection;  // the ADO connection string of the new year's database
  std::string account;
  std::string year;      // four digits, checked by the caller
  std::string database;  // empty: ACCT<account>_<year>
  std::string language = "zh-CN";
  bool dry_run = false;
  bool no_reconcile = false;
  std::string trace;  // empty: no trace
  bool json = false;
  // With `json`: print the result on standard output; false when the caller
  // (a batch) prints it itself from RunExit::result.
  bool emit_json = true;
  bool yes = false;
  // The caller (a batch) has shown this run's forecast and had it confirmed
  // already: the run prints neither its forecast nor that it goes ahead
  // without asking, and asks nothing.
  bool confirmed = false;
  // The run is one account of a batch, which goes on after it: an
  // interrupt that ends the program at once ends the batch before its end,
  // with the status of an interrupted run (unless the commit's outcome is
  // unknown), also after a commit.
  bool in_batch = false;
  std::optional<int> lock_timeout;  // seconds; passed to the server when given
  // The database password as the command line found it (--password-file,
  // CARRYFORWARD_PASSWORD_FILE); nullopt: CARRYFORWARD_PASSWORD, or none.
  std::optional<std::string> password;
};

// The exit status of a run that went through (committed, or for a dry run
// rolled back) but whose reconciliation found differences.
inline constexpr int kReconciliationDiffers = 3;

// The exit status of a run whose commit failed and whose outcome could not
// be found out afterwards: the data may or may not have been committed.
inline constexpr int kExitCommitUnknown = 4;

struct RunExit {
  // 0 when the carry-forward was committed (or, for a dry run, ran through
  // and was rolled back), kReconciliationDiffers when it was but the checks
  // after it found differences (a carried table, or a registry row of the
  // previous year that it did not close), kExitCommitUnknown when its
  // commit failed and what happened cannot be found out, kExitInterrupted
  // (130) when an interrupt stopped it before its commit, 1 otherwise.
  int status = 1;
  // The run's data may have changed (committed, or the commit's outcome is
  // unknown): the status then stands even when the result cannot be
  // written, since it is what tells what happened to them.
  bool data_changed = false;
  // The run's outcome in a word or two, as the history lists it
  // ("committed", "failed", "refused", ...), and its result document (what
  // --json prints).
  std::string outcome;
  nlohmann::ordered_json result;
};
RunExit RunCommand(const RunOptions& options);

// Where the options point: the login connection string and both years'
// databases, after the checks that `run` makes of them, without changing
// anything (an interrupted earlier run is not recovered); `error` is why
// they do not point anywhere usable.
struct RunTarget {
  std::string connection;
  std::string new_db, prev_db;
  std::optional<std::filesystem::path> dir;  // the embedded server's folder
  std::string error;
};
RunTarget ResolveTarget(const RunOptions& options);

// The database password of a run: the one the command line found
// (RunOptions::password), else CARRYFORWARD_PASSWORD, else none.
automation::Text RunPassword(const RunOptions& options);

// The connection-string form of a value (ado::QuoteConnectionValue), when
// the value stands in it letter for letter; nullopt when it does not (it
// holds both kinds of quotes and needs quoting).
std::optional<std::string> ConnectionValue(const std::string& value);

}  // namespace cli

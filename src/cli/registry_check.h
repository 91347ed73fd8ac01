// Checks, before a run, that the run's update of the subsystem registry
// (tqsystem..UA_ACCOUNT_SUB) and of the workflow table
// (n6workflow..UpdateAccountInfo) can succeed.
//
// The component goes past a failed registry statement by design, so a run
// whose registry update cannot succeed would carry the year and leave the
// registry saying otherwise: the host program does not start such a run.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "host_db.h"

namespace cli {

// The reason the run must not start, in the user's terms, or nullopt when
// both databases and their tables are there, readable and writable (a
// delete that removes nothing, inside a transaction that is rolled back),
// and `account` names the registry's rows as the registry compares them.
// Everything is asked through `db`, in Transact-SQL. `server_dir`, given for
// the embedded server, adds the checks of its files (their permissions),
// which name the file at fault.
std::optional<std::string> CheckRegistryTargets(HostDb& db,
                                                const std::optional<std::filesystem::path>& server_dir,
                                                const std::string& account);

// The reason the login database `database` must not be carried as account
// `account`'s database of `year`, naming both, or nullopt: the account has
// rows in the subsystem registry, and a database named in the suite's form
// (ACCT<id>_<year>) names this account. A name of another form (--database)
// is taken as the user gives it. Asked through `db`.
std::optional<std::string> CheckAccountDatabase(HostDb& db, const std::string& account,
                                                const std::string& year,
                                                const std::string& database);

// The registry's rows of an account for HY that a run changes: the new
// year's (added when missing) and the previous year's (closed).
struct RegistryState {
  bool new_year_row = false;
  std::optional<bool> previous_closed;  // bClosing of the previous year's row; nullopt: no row
  bool operator==(const RegistryState&) const = default;
};
RegistryState ReadRegistryState(HostDb& db, const std::string& account, const std::string& year);

}  // namespace cli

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

}  // namespace cli

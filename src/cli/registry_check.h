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

namespace cli {

// The reason the run must not start, in the user's terms, or nullopt when
// both databases and their tables are there, readable and writable, and
// `account` names the registry's rows as the registry compares them.
// `busy_ms` bounds the wait for other processes' locks.
std::optional<std::string> CheckRegistryTargets(const std::filesystem::path& server_dir,
                                                const std::string& account, int busy_ms);

}  // namespace cli

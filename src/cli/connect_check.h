// The program's first contact with the server, before any other check
// reads from it, so that a connection that cannot be had is reported as
// such (naming the server and what to check) and never as the failure of
// the first check that happens to need it.
#pragma once

#include <optional>
#include <string>

#include "host_db.h"

namespace cli {

// What the connection is for.
struct ConnectionTarget {
  std::string connection_string;  // as HostDb was given it, no password
  std::string new_db;             // the login database, the new year's
  std::string prev_db;            // the previous year's, on the same server
  bool embedded = false;          // the server is a folder (--server)
  bool password_set = false;      // CARRYFORWARD_PASSWORD is set
};

// The reason the run must not start, in the user's terms, or nullopt when
// the connection string is one its provider takes (every key known, every
// value of its kind) and a session on each of both databases opened through
// `db` (and closed again: the later checks open their own).
std::optional<std::string> CheckConnection(HostDb& db, const ConnectionTarget& target);

}  // namespace cli

// Transact-SQL's row checksums on a session's connection: BINARY_CHECKSUM
// over a list of values and the aggregate CHECKSUM_AGG, so that a client
// can compare the contents of two tables by a few numbers the server
// computes instead of reading their rows.
#pragma once

#include <sqlite3.h>

namespace sqlserver::internal {

// Registers binary_checksum(v1, ...) and checksum_agg(x) on `db`. Returns
// SQLite's code of the first registration the engine refused, SQLITE_OK
// when both took.
int InstallChecksumFunctions(sqlite3* db);

}  // namespace sqlserver::internal

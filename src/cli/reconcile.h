// Counts and checksums of the carried rows, read directly from the server's
// files (never through ADO, so never part of a run's trace).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace cli {

struct ServerFiles {
  std::filesystem::path new_year;       // the login database
  std::filesystem::path previous_year;  // its previous-year database
  int busy_ms = 10000;                  // wait for another process's lock
};

// What the purge of one table will delete, before the run.
struct PurgeCount {
  std::string table;
  bool present = true;         // the table exists in the new year
  std::int64_t rows = 0;       // rows its filter selects in the new year
  std::int64_t differing = 0;  // of those, rows equal to no carried previous-year row
};

struct PurgeForecast {
  std::vector<PurgeCount> tables;
  std::int64_t rows = 0;
  std::int64_t differing = 0;
};

// One query per table on each side. A table missing in the new year counts
// nothing; one missing in the previous year makes every new-year row differ.
PurgeForecast ForecastPurge(const ServerFiles& files);

// The carried rows of one table on one side.
struct Side {
  bool present = false;
  std::int64_t rows = 0;
  std::uint64_t checksum = 0;  // order-independent, see TableChecksum
};

struct TableReconciliation {
  std::string table;
  Side previous_year;
  Side new_year;
  bool match = false;
};

struct Reconciliation {
  std::vector<TableReconciliation> tables;
  // Per invoice table: its triggers exist in the new-year database (the
  // server drops a disabled trigger's definition from the schema).
  std::vector<std::pair<std::string, int>> invoice_triggers;
  bool all_match = false;
  bool triggers_enabled = false;
};

// Counts and checksums of both sides after a committed run. The checksum of
// a side is the sum (mod 2^64) of a hash of each carried row's values over
// the columns that both sides' tables have, row-version columns excluded, so
// that the order of the rows does not matter.
Reconciliation Reconcile(const ServerFiles& files);

// The previous year's side only: what a run would carry (for a dry run,
// whose new-year side is rolled back).
Reconciliation ProjectCarry(const ServerFiles& files);

// Rows of PurBillAudit in the new year (written by the sample server's
// invoice triggers); nullopt when the database has no such table.
std::optional<std::int64_t> AuditRows(const ServerFiles& files);

std::string HexChecksum(std::uint64_t sum);

}  // namespace cli

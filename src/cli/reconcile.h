// The pre-flight checks, the purge forecast and the reconciliation: counts
// and checksums of the carried rows, read through the run's provider in
// Transact-SQL (see host_db.h), never through an ADO Connection, so never
// part of a run's trace.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "automation/variant.h"
#include "host_db.h"

namespace cli {

// The two databases of a run, as the server names them.
struct RunDatabases {
  std::string new_year;       // the login database
  std::string previous_year;  // its previous-year database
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

// A carried table that one of the two databases does not have.
struct MissingTable {
  std::string table;
  bool previous_year = false;  // else missing in the new year
};

// What the program reads before a run.
struct BeforeRun {
  // HY was started in the previous year: its start date in AccInformation,
  // read as the component reads it (cvalue, or cDefault when cvalue is Null
  // or empty), is a date.
  bool hy_started = false;
  std::string hy_start;  // the value read; empty when none
  std::vector<MissingTable> missing;
  // Counted only when HY was started and no table is missing, so that the
  // run can go ahead: a run that the component will refuse has nothing to
  // forecast.
  std::optional<PurgeForecast> forecast;
  // Rows of PurBillAudit in the new year (written by the sample server's
  // invoice triggers); nullopt when the database has no such table or
  // `count_audit` was false.
  std::optional<std::int64_t> audit_rows;
};

// The forecast takes two set-based queries per table (a count and a
// comparison), the tables read side by side (HostDb::RunSideBySide).
BeforeRun CheckBeforeRun(HostDb& db, const RunDatabases& dbs, bool count_audit);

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
  // Per invoice table: its enabled triggers in the new-year database
  // (sys.triggers, is_disabled 0).
  std::vector<std::pair<std::string, int>> invoice_triggers;
  bool all_match = false;
  bool triggers_enabled = false;
  // Rows of PurBillAudit in the new year; nullopt when there is no such table.
  std::optional<std::int64_t> audit_rows;
};

// Counts and checksums of both sides after a committed run. The checksum of
// a side is the sum (mod 2^64) of a hash of each carried row's values over
// the columns that both sides' tables have, row-version columns excluded, so
// that the order of the rows does not matter. Rows are read streamed, one
// at a time; each value is hashed in its canonical encoding
// (AddCanonicalValue), so that every engine gives the same checksum for the
// same data.
Reconciliation Reconcile(HostDb& db, const RunDatabases& dbs);

// The previous year's side only: what a run would carry (for a dry run,
// whose new-year side is rolled back).
Reconciliation ProjectCarry(HostDb& db, const RunDatabases& dbs);

// Feeds one value into a row's hash `h` in a form that depends on the
// value alone, not on how a provider chose to hold it: a whole number
// (integer, Boolean, or a floating value that is whole) as one 64-bit
// integer, another number as its IEEE bits, money and an exact decimal as
// the text of the number (without trailing zeros), a date as its 100-ns
// ticks (whole milliseconds where the engine had only the platform's
// serial), text as UTF-8, bytes as they are; each with a tag
// and, for texts and bytes, the length, so that 1 and '1' differ.
std::uint64_t AddCanonicalValue(std::uint64_t h, const automation::Variant& value);

// The new year's side only: what it holds before a run (its counts and
// checksums, over the columns both sides' tables have).
Reconciliation ReadNewYear(HostDb& db, const RunDatabases& dbs);

// How the carried rows of one table differ between the two years, row by
// row: a new-year row that equals no previous-year row is added, a
// previous-year row that no new-year row equals is removed, and a pair of
// such rows with the same key (the first compared column that cannot hold
// Null, as a rule the table's key) counts as one changed row instead.
// Rows compare over the columns both sides' tables have, row versions left
// out, with their values hashed as the checksums hash them.
struct TableDifference {
  std::string table;
  Side previous_year;
  Side new_year;
  std::int64_t added = 0, removed = 0, changed = 0;
  bool Matches() const {
    return previous_year.present && new_year.present && added == 0 && removed == 0 &&
           changed == 0 && previous_year.rows == new_year.rows;
  }
};

// Reads both years' carried rows of every carried table (each side once,
// streamed; two hashes per row are kept in memory) and compares them.
// Reads only.
std::vector<TableDifference> CompareCarried(HostDb& db, const RunDatabases& dbs);

std::string HexChecksum(std::uint64_t sum);

}  // namespace cli

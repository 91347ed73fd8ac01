// The pre-flight checks, the purge forecast and the reconciliation: counts
// and checksums of the carried rows, read through the run's provider in
// Transact-SQL on the program's own connections (see host_db.h), which
// report to no observer, so never part of a run's trace. The counts and checksums are computed by the
// server: no carried row crosses the connection.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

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

// The carried rows of one table on one side.
struct Side {
  bool present = false;
  std::int64_t rows = 0;
  std::uint64_t checksum = 0;  // order-independent, see Reconcile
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
  // The new year's side of every carried table before the run (its counts
  // and checksums, over the columns both sides' tables have, as Reconcile
  // reads them), read with the forecast when `read_new_year` asked for it
  // and there is a forecast: the forecast compares these very digests, so
  // the new year is not read twice for them.
  std::optional<Reconciliation> new_year;
  // Rows of PurBillAudit in the new year (written by the sample server's
  // invoice triggers); nullopt when the database has no such table or
  // `count_audit` was false.
  std::optional<std::int64_t> audit_rows;
};

// The forecast takes a few set-based queries per table, the tables read
// side by side (HostDb::RunSideBySide): per table the count of its
// new-year rows, and how many of them equal no carried previous-year row.
// Where the new year holds many rows (a thousand or more; fewer cost a few
// seeks), that is first told by the digests of both sides (the
// reconciliation's count and checksum, see Reconcile), read side by side,
// the largest tables first: equal digests give 0 without comparing row by
// row. The
// digests sum a 32-bit checksum per row, so a new year that differs from
// the previous one in some rows yet gives the same sum goes unnoticed:
// about once in 2^32 for a changed table, on a server whose BINARY_CHECKSUM
// mixes the bits of a row (the embedded server's does; the forecast asks
// the server first, and on one whose checksum is linear in the bytes, as an
// XOR of shifted bytes is, where two small edits can cancel out, it never
// takes this route). Unequal digests, or unequal counts, always fall back
// to the exact comparison (an anti-join that seeks each new-year row's
// equal by its key, see DifferingQuery in reconcile.cpp).
BeforeRun CheckBeforeRun(HostDb& db, const RunDatabases& dbs, bool count_audit,
                         bool read_new_year = false);

// Counts and checksums of both sides after a committed run, computed by
// the server in Transact-SQL that SQL Server runs as well, so that no
// carried row leaves it: per table and side, one statement gives the count
// and the sum of each row's BINARY_CHECKSUM (of the columns that both
// sides' tables have, row-version columns excluded; text, ntext and image
// as their (max) types), from which the side's checksum is made. The checksum does not depend on the order of the
// rows and changes with any one changed value. It compares the values as
// the server holds them, so both years' tables must give a column the same
// type; and it is the server's own: two servers may give the same data
// different checksums.
//
// The sides are read side by side, the largest tables first by
// `expected_rows` (per carried table, in table order, as many as a run
// copied: only the order of the reads depends on it; empty: table order).
Reconciliation Reconcile(HostDb& db, const RunDatabases& dbs,
                         const std::vector<std::int64_t>& expected_rows = {});

// The previous year's side only: what a run would carry (for a dry run,
// whose new-year side is rolled back).
Reconciliation ProjectCarry(HostDb& db, const RunDatabases& dbs,
                            const std::vector<std::int64_t>& expected_rows = {});

// How the carried rows of one table differ between the two years: a
// new-year row that equals no previous-year row is added, a previous-year
// row that no new-year row equals is removed, and a pair of such rows with
// the same key (the first compared column that cannot hold Null, as a rule
// the table's key) counts as one changed row instead. Rows compare over the
// columns both sides' tables have, row versions left out, as sets (a row
// repeated counts once); the checksums tell repeated rows apart.
struct TableDifference {
  std::string table;
  Side previous_year;
  Side new_year;
  std::int64_t added = 0, removed = 0, changed = 0;
  bool Matches() const {
    return previous_year.present && new_year.present && added == 0 && removed == 0 &&
           changed == 0 && previous_year.rows == new_year.rows &&
           previous_year.checksum == new_year.checksum;
  }
};

// The checksums of every carried table (Reconcile), and for each table
// whose checksums differ, its differences counted by the server with set
// operations (EXCEPT both ways over key and row checksum, INTERSECT of the
// keys): only counts cross the connection. Reads only.
std::vector<TableDifference> CompareCarried(HostDb& db, const RunDatabases& dbs);

std::string HexChecksum(std::uint64_t sum);

}  // namespace cli

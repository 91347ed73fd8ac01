// What the host program knows of the carried tables: their names and, for
// each, the rows the carry-forward selects, as a Transact-SQL condition on
// one side (the previous or the new year).
//
// The tables and their order come from the one list the component registers
// its own from (host/CarriedTables.h); the conditions here are the host's
// spelling of the same rows, for its counts, checksums and progress display.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "host/CarriedTables.h"

namespace cli {

struct CarriedTable {
  const char* name;
  // Which rows are carried: all, the processing-fee invoice headers, or their
  // lines (see SelectCondition).
  using Filter = tqhyjz::host::CarriedRows;
  Filter filter;
};

// The fourteen tables in the order in which they are copied.
const std::vector<CarriedTable>& CarriedTables();

// The condition that selects the carried rows of `table` in database
// `database`, for a row of that table named by `alias`.
std::string SelectCondition(const CarriedTable& table, std::string_view database,
                            std::string_view alias);

// The same condition, written for a row that is looked up by its key (the
// previous-year side of a join that seeks each new-year row's equal): the
// lines' header is sought by its key, row by row, instead of listing every
// processing-fee header of the side, which costs a read of the whole
// header table for a join that seeks a few rows. For a scan of the whole
// table the listing form (SelectCondition) is the cheaper one.
std::string SeekCondition(const CarriedTable& table, std::string_view database,
                          std::string_view alias);

// The two invoice tables, whose triggers the run switches off and on.
inline constexpr const char* kInvoiceTables[] = {"purbillvouch", "purbillvouchs"};

}  // namespace cli

// The host program's view of the carried tables and their Transact-SQL
// conditions (carried_tables.h).
#include "carried_tables.h"

#include "host_db.h"

namespace cli {

// The list is built on the first call and kept until the program ends, so callers may hold the
// reference; the order is that of the component's list.
const std::vector<CarriedTable>& CarriedTables() {
  static const std::vector<CarriedTable> kTables = [] {
    std::vector<CarriedTable> tables;
    for (const auto& row : tqhyjz::host::kCarriedTables) tables.push_back({row.table, row.rows});
    return tables;
  }();
  return kTables;
}

std::string SelectCondition(const CarriedTable& table, std::string_view database,
                            std::string_view alias) {
  const std::string a = Bracket(alias);
  switch (table.filter) {
    case CarriedTable::Filter::kAll:
      return "1=1";
    case CarriedTable::Filter::kInvoiceHeader:
      return a + ".cpvbbilltype=N'07'";
    case CarriedTable::Filter::kInvoiceLines:
      // The lines of the processing-fee invoice headers of the same side.
      return a + ".pbvid in (select h.pbvid from " + TableOf(database, "purbillvouch") +
             " h where h.cpvbbilltype=N'07')";
  }
  // Reached only by a filter value outside the three cases above, which then selects every row, as
  // kAll does.
  return "1=1";
}

std::string SeekCondition(const CarriedTable& table, std::string_view database,
                          std::string_view alias) {
  if (table.filter != CarriedTable::Filter::kInvoiceLines)
    return SelectCondition(table, database, alias);
  // The subquery names the header `h`, so `alias` must not be `h`: the inner name would hide the
  // outer row, and the key comparison would compare the header with itself.
  return "exists (select 1 from " + TableOf(database, "purbillvouch") + " h where h.pbvid = " +
         Bracket(alias) + ".pbvid and h.cpvbbilltype=N'07')";
}

}  // namespace cli

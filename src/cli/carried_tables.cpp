// The host program's table of carried tables and their Transact-SQL
// conditions (carried_tables.h).
#include "carried_tables.h"

#include "host_db.h"

namespace cli {

const std::vector<CarriedTable>& CarriedTables() {
  using F = CarriedTable::Filter;
  static const std::vector<CarriedTable> kTables = {
      {"hyoperationprice", F::kAll},       {"HY_MOMain", F::kAll},
      {"HY_MODetails", F::kAll},           {"hy_scrapreport", F::kAll},
      {"hy_scrapreports", F::kAll},        {"hy_issue", F::kAll},
      {"hy_issuedetail", F::kAll},         {"hy_recieve", F::kAll},
      {"hy_recievedetail", F::kAll},       {"HY_UsedVouch", F::kAll},
      {"HY_UsedVouchs", F::kAll},          {"purbillvouch", F::kInvoiceHeader},
      {"purbillvouchs", F::kInvoiceLines}, {"HY_LISTREPORT", F::kAll},
  };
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
  return "1=1";
}

}  // namespace cli

// The tables the year-end carry-forward copies, in the order it copies them,
// and which rows of each it carries. The component registers its table list
// from this one, and the host program counts, checks and shows the progress
// of a run by it, so that both always name the same tables.
#pragma once

namespace tqhyjz::host {

// Which rows of a table are carried: all of them, the processing-fee invoice
// headers (bill type '07'), or the lines of those headers.
enum class CarriedRows { kAll, kInvoiceHeader, kInvoiceLines };

struct CarriedTableRow {
  const char* table;  // ASCII
  CarriedRows rows;
  const char16_t* description;  // as the component's messages name the table
};

inline constexpr CarriedTableRow kCarriedTables[] = {
    {"hyoperationprice", CarriedRows::kAll, u"委外工序价格表"},
    {"HY_MOMain", CarriedRows::kAll, u"委外加工单表头"},
    {"HY_MODetails", CarriedRows::kAll, u"委外加工单表体"},
    {"hy_scrapreport", CarriedRows::kAll, u"不良品报告单表头"},
    {"hy_scrapreports", CarriedRows::kAll, u"不良品报告单表体"},
    {"hy_issue", CarriedRows::kAll, u"发料单表头"},
    {"hy_issuedetail", CarriedRows::kAll, u"发料单表体"},
    {"hy_recieve", CarriedRows::kAll, u"收料单表头"},
    {"hy_recievedetail", CarriedRows::kAll, u"收料单表体"},
    {"HY_UsedVouch", CarriedRows::kAll, u"挂账单表头"},
    {"HY_UsedVouchs", CarriedRows::kAll, u"挂账单表体"},
    {"purbillvouch", CarriedRows::kInvoiceHeader, u"加工费发票表头"},
    {"purbillvouchs", CarriedRows::kInvoiceLines, u"加工费发票表体"},
    {"HY_LISTREPORT", CarriedRows::kAll, u"工序委外明细账"},
};

}  // namespace tqhyjz::host

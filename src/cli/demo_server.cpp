// The sample server's schema and documents.
//
// Every value is derived from the row's id, the data year and a variant
// (0: as the previous year wrote it, 1: changed in the new year) through a
// fixed mixing function, so that a demo server is the same each time it is
// built and a test can predict it.
#include "demo_server.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <system_error>
#include <utility>
#include <variant>
#include <vector>

#include "automation/error.h"
#include "automation/text.h"
#include "carried_tables.h"
#include "sqlserver/loader.h"
#include "sqlserver/server.h"

namespace cli {

std::string AccountDatabase(const std::string& account, int year) {
  return "ACCT" + account + "_" + std::to_string(year);
}

namespace {

// A value of a sample row, as the server's loader takes it.
using Value = sqlserver::DatabaseLoader::Value;

struct Ctx {
  std::int64_t id = 0;
  std::int64_t parent = 0;  // header id of a line row
  int year = 0;
  int variant = 0;
  std::string bill_type;  // invoice headers only
};

std::uint64_t Mix(std::uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}
std::uint64_t H(const Ctx& c, std::uint64_t salt) {
  return Mix(static_cast<std::uint64_t>(c.id) * 1000003u + salt * 7919u +
             static_cast<std::uint64_t>(c.variant) * 104729u + static_cast<std::uint64_t>(c.year));
}

const std::array<const char*, 6> kVendors = {"苏州精密机械加工厂", "无锡华东电镀有限公司",
                                             "宁波永盛热处理厂",   "常州恒达表面处理公司",
                                             "昆山瑞丰五金厂",     "嘉兴同创喷涂有限公司"};
const std::array<const char*, 6> kOperations = {"电镀", "热处理", "喷涂", "精车", "磨削", "焊接"};
const std::array<const char*, 6> kItems = {"轴承座", "齿轮轴", "法兰盘",
                                           "连接板", "支撑架", "导向套"};
const std::array<const char*, 4> kDefects = {"尺寸超差", "表面划伤", "镀层脱落", "硬度不足"};
const std::array<const char*, 4> kMakers = {"张伟", "李娜", "王芳", "刘洋"};
const std::array<const char*, 4> kMemos = {"按合同交货", "加急订单", "质检合格后付款", ""};

std::string Pad(std::int64_t n, int width) {
  std::string s = std::to_string(n);
  return s.size() < static_cast<std::size_t>(width) ? std::string(width - s.size(), '0') + s : s;
}

// Generators of column values.
using Gen = Value (*)(const Ctx&);
template <std::uint64_t Salt, const auto& List>
Value Pick(const Ctx& c) {
  return std::string(List[H(c, Salt) % List.size()]);
}
Value Id(const Ctx& c) { return c.id; }
Value Parent(const Ctx& c) { return c.parent; }
Value RowNo(const Ctx& c) { return static_cast<std::int64_t>(c.id % 20 + 1); }
template <char P>
Value Code(const Ctx& c) {
  return std::string(1, P) + std::to_string(c.year) + Pad(c.id, 7);
}
template <std::uint64_t Salt>
Value Date(const Ctx& c) {
  std::uint64_t h = H(c, Salt);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d 00:00:00", c.year, static_cast<int>(h % 12 + 1),
                static_cast<int>(h / 12 % 28 + 1));
  return std::string(buf);
}
Value DayOnly(const Ctx& c) {
  std::string d = std::get<std::string>(Date<71>(c));
  return d.substr(0, 10);
}
Value ItemCode(const Ctx& c) {
  return "0" + Pad(static_cast<std::int64_t>(H(c, 3) % 900 + 100), 3) + "-A";
}
Value VendorCode(const Ctx& c) { return "V" + Pad(static_cast<std::int64_t>(H(c, 4) % 60 + 1), 4); }
template <std::uint64_t Salt, int Lo, int Hi>
Value Qty(const Ctx& c) {  // a quantity with up to two decimals
  return static_cast<double>(Lo * 100 + static_cast<int>(H(c, Salt) % ((Hi - Lo) * 100))) / 100.0;
}
template <std::uint64_t Salt>
Value Money(const Ctx& c) {  // currency: four decimals at most
  return static_cast<double>(H(c, Salt) % 5000000) / 100.0;
}
template <std::uint64_t Salt, int Mod>
Value SmallInt(const Ctx& c) {
  return static_cast<std::int64_t>(H(c, Salt) % Mod);
}
Value TaxRate(const Ctx& c) { return c.id % 3 == 0 ? 13.0 : 6.0; }
Value ExchRate(const Ctx&) { return 1.0; }
Value Currency(const Ctx&) { return std::string("人民币"); }
Value Department(const Ctx& c) { return "0" + std::to_string(H(c, 8) % 4 + 1); }
Value Person(const Ctx& c) { return "P" + Pad(static_cast<std::int64_t>(H(c, 9) % 30 + 1), 3); }
Value WhCode(const Ctx& c) { return std::string(c.id % 2 ? "03" : "05"); }
Value WhName(const Ctx& c) { return std::string(c.id % 2 ? "外协仓" : "半成品仓"); }
Value Batch(const Ctx& c) {
  return "B" + std::to_string(c.year) + Pad(static_cast<std::int64_t>(H(c, 11) % 999), 3);
}
Value VouchType(const Ctx& c) {
  static const std::array<const char*, 3> kTypes = {"委外加工单", "发料单", "收料单"};
  return std::string(kTypes[c.id % 3]);
}
Value BillType(const Ctx& c) { return c.bill_type; }
Value Memo(const Ctx& c) {
  if (c.variant) return std::string("新年度录入");
  return std::string(kMemos[H(c, 12) % kMemos.size()]);
}
Value EndDate(const Ctx& c) { return std::to_string(c.year) + "-12-31 00:00:00"; }
Value StartDate(const Ctx& c) { return std::to_string(c.year) + "-01-01 00:00:00"; }

struct Col {
  const char* name;
  const char* type;
  Gen gen;
};

struct SampleTable {
  const char* name;
  int weight;              // share of the rows (of 57)
  const char* parent;      // header table of a lines table, or nullptr
  const char* parent_col;  // the column holding the header's id
  std::vector<Col> cols;   // the first column is the primary key
};

using namespace std::string_literals;

const std::vector<SampleTable>& SampleTables() {
  static const std::vector<SampleTable> kSampleTables = {
      {"hyoperationprice",
       2,
       nullptr,
       nullptr,
       {{"AutoID", "int", Id},
        {"cInvCode", "nvarchar(60)", ItemCode},
        {"cInvName", "nvarchar(255)", Pick<21, kItems>},
        {"cOpCode", "nvarchar(30)", Code<'P'>},
        {"cOpName", "nvarchar(60)", Pick<22, kOperations>},
        {"cVenCode", "nvarchar(20)", VendorCode},
        {"cVenName", "nvarchar(98)", Pick<23, kVendors>},
        {"iUnitPrice", "decimal(28,6)", Qty<24, 1, 200>},
        {"iTaxRate", "decimal(9,2)", TaxRate},
        {"dStartDate", "datetime", StartDate},
        {"dEndDate", "datetime", EndDate},
        {"bEnabled", "bit", SmallInt<25, 2>},
        {"cMemo", "nvarchar(255)", Memo}}},
      {"HY_MOMain",
       4,
       nullptr,
       nullptr,
       {{"MOID", "int", Id},
        {"cCode", "nvarchar(30)", Code<'M'>},
        {"dDate", "datetime", Date<31>},
        {"cVenCode", "nvarchar(20)", VendorCode},
        {"cVenName", "nvarchar(98)", Pick<32, kVendors>},
        {"cDepCode", "nvarchar(12)", Department},
        {"cPersonCode", "nvarchar(20)", Person},
        {"iStatus", "tinyint", SmallInt<33, 4>},
        {"cCurrency", "nvarchar(8)", Currency},
        {"iExchRate", "float", ExchRate},
        {"cMaker", "nvarchar(20)", Pick<34, kMakers>},
        {"cMemo", "nvarchar(255)", Memo}}},
      {"HY_MODetails",
       12,
       "HY_MOMain",
       "MOID",
       {{"MODetailsID", "int", Id},
        {"MOID", "int", Parent},
        {"iRowNo", "smallint", RowNo},
        {"cInvCode", "nvarchar(60)", ItemCode},
        {"cInvName", "nvarchar(255)", Pick<41, kItems>},
        {"cOpName", "nvarchar(60)", Pick<42, kOperations>},
        {"iQuantity", "decimal(28,6)", Qty<43, 1, 5000>},
        {"iUnitPrice", "money", Money<44>},
        {"iMoney", "money", Money<45>},
        {"dArriveDate", "datetime", Date<46>},
        {"bClosed", "bit", SmallInt<47, 2>},
        {"cMemo", "nvarchar(255)", Memo}}},
      {"hy_scrapreport",
       1,
       nullptr,
       nullptr,
       {{"ID", "int", Id},
        {"cCode", "nvarchar(30)", Code<'S'>},
        {"dDate", "datetime", Date<51>},
        {"MOID", "int", SmallInt<52, 1000>},
        {"cVenCode", "nvarchar(20)", VendorCode},
        {"cReason", "nvarchar(255)", Pick<53, kDefects>},
        {"cMaker", "nvarchar(20)", Pick<54, kMakers>}}},
      {"hy_scrapreports",
       2,
       "hy_scrapreport",
       "ID",
       {{"AutoID", "int", Id},
        {"ID", "int", Parent},
        {"cInvCode", "nvarchar(60)", ItemCode},
        {"cInvName", "nvarchar(255)", Pick<61, kItems>},
        {"iQuantity", "decimal(28,6)", Qty<62, 1, 50>},
        {"cDefectType", "nvarchar(40)", Pick<63, kDefects>},
        {"iScrapMoney", "money", Money<64>}}},
      {"hy_issue",
       2,
       nullptr,
       nullptr,
       {{"ID", "int", Id},
        {"cCode", "nvarchar(30)", Code<'I'>},
        {"dDate", "datetime", Date<71>},
        {"MOID", "int", SmallInt<72, 1000>},
        {"cWhCode", "nvarchar(10)", WhCode},
        {"cWhName", "nvarchar(40)", WhName},
        {"cMaker", "nvarchar(20)", Pick<73, kMakers>},
        {"cMemo", "nvarchar(255)", Memo}}},
      {"hy_issuedetail",
       6,
       "hy_issue",
       "ID",
       {{"AutoID", "int", Id},
        {"ID", "int", Parent},
        {"cInvCode", "nvarchar(60)", ItemCode},
        {"cInvName", "nvarchar(255)", Pick<81, kItems>},
        {"iQuantity", "decimal(28,6)", Qty<82, 1, 3000>},
        {"iUnitCost", "float", Qty<83, 1, 90>},
        {"cBatch", "varchar(30)", Batch}}},
      {"hy_recieve",
       2,
       nullptr,
       nullptr,
       {{"ID", "int", Id},
        {"cCode", "nvarchar(30)", Code<'R'>},
        {"dDate", "datetime", Date<91>},
        {"MOID", "int", SmallInt<92, 1000>},
        {"cWhCode", "nvarchar(10)", WhCode},
        {"cVenCode", "nvarchar(20)", VendorCode},
        {"cMaker", "nvarchar(20)", Pick<93, kMakers>}}},
      {"hy_recievedetail",
       6,
       "hy_recieve",
       "ID",
       {{"AutoID", "int", Id},
        {"ID", "int", Parent},
        {"cInvCode", "nvarchar(60)", ItemCode},
        {"cInvName", "nvarchar(255)", Pick<101, kItems>},
        {"iQuantity", "decimal(28,6)", Qty<102, 1, 3000>},
        {"iQualifiedQty", "decimal(28,6)", Qty<103, 1, 2900>},
        {"dMadeDate", "date", DayOnly}}},
      {"HY_UsedVouch",
       1,
       nullptr,
       nullptr,
       {{"ID", "int", Id},
        {"cCode", "nvarchar(30)", Code<'U'>},
        {"dDate", "datetime", Date<111>},
        {"cVenCode", "nvarchar(20)", VendorCode},
        {"cVenName", "nvarchar(98)", Pick<112, kVendors>},
        {"iSum", "money", Money<113>},
        {"cMaker", "nvarchar(20)", Pick<114, kMakers>},
        {"bAudited", "bit", SmallInt<115, 2>}}},
      {"HY_UsedVouchs",
       3,
       "HY_UsedVouch",
       "ID",
       {{"AutoID", "int", Id},
        {"ID", "int", Parent},
        {"MODetailsID", "int", SmallInt<121, 5000>},
        {"cOpName", "nvarchar(60)", Pick<122, kOperations>},
        {"iQuantity", "decimal(28,6)", Qty<123, 1, 900>},
        {"iMoney", "money", Money<124>}}},
      {"purbillvouch",
       2,
       nullptr,
       nullptr,
       {{"PBVID", "int", Id},
        {"cPVBBillType", "nchar(2)", BillType},
        {"cPBVCode", "nvarchar(30)", Code<'F'>},
        {"dPBVDate", "datetime", Date<131>},
        {"cVenCode", "nvarchar(20)", VendorCode},
        {"cVenName", "nvarchar(98)", Pick<132, kVendors>},
        {"cPBVMaker", "nvarchar(20)", Pick<133, kMakers>},
        {"iPBVTaxRate", "decimal(9,2)", TaxRate},
        {"cPBVMemo", "nvarchar(255)", Memo}}},
      {"purbillvouchs",
       6,
       "purbillvouch",
       "PBVID",
       {{"ID", "int", Id},
        {"PBVID", "int", Parent},
        {"cInvCode", "nvarchar(60)", ItemCode},
        {"cInvName", "nvarchar(255)", Pick<141, kItems>},
        {"iPBVQuantity", "decimal(28,6)", Qty<142, 1, 800>},
        {"iOriTaxPrice", "money", Money<143>},
        {"iOriMoney", "money", Money<144>},
        {"iOriTaxMoney", "money", Money<145>},
        {"cMemo", "nvarchar(255)", Memo}}},
      {"HY_LISTREPORT",
       8,
       nullptr,
       nullptr,
       {{"AutoID", "int", Id},
        {"cVouchType", "nvarchar(20)", VouchType},
        {"cVouchCode", "nvarchar(30)", Code<'L'>},
        {"dDate", "datetime", Date<151>},
        {"cVenCode", "nvarchar(20)", VendorCode},
        {"cInvCode", "nvarchar(60)", ItemCode},
        {"iInQuantity", "decimal(28,6)", Qty<152, 0, 900>},
        {"iOutQuantity", "decimal(28,6)", Qty<153, 0, 900>},
        {"iBalance", "decimal(28,6)", Qty<154, 0, 900>}}},
  };
  return kSampleTables;
}
constexpr int kWeightSum = 57;

// The bill type of a previous-year invoice: three in four are processing-fee
// invoices (07); the others are ordinary purchase invoices (01, 02).
std::string PreviousYearBillType(std::int64_t id) {
  if (id % 4 != 0) return "07";
  return id % 8 == 0 ? "02" : "01";
}

using automation::Text;
using sqlserver::DatabaseLoader;

// Runs one Transact-SQL definition (create table, create index) through the
// server's own translation, so that the sample tables follow the server's
// rules as tables created on it would: text compares without regard to
// case, row versions are filled by the server.
void Define(DatabaseLoader& db, const std::string& tsql) { db.Execute(Text(tsql)); }

// The rows of one insert into `table`, each value given as its Variant.
DatabaseLoader::Rows InsertInto(DatabaseLoader& db, const char* table,
                                std::initializer_list<const char*> columns) {
  std::vector<Text> names;
  for (const char* c : columns) names.emplace_back(c);
  return db.Insert(Text(table), names);
}

std::string CreateTableSql(const SampleTable& t) {
  std::string sql = "create table [" + std::string(t.name) + "] (";
  for (std::size_t i = 0; i < t.cols.size(); ++i) {
    sql += "[" + std::string(t.cols[i].name) + "] " + t.cols[i].type;
    sql += i == 0 ? " not null primary key, " : " null, ";
  }
  // The row version, which the server fills on every insert.
  return sql + "ts timestamp)";
}

// The lines tables' index on their header's id; built after the rows, which
// is faster than keeping it up to date row by row.
std::string CreateIndexSql(const SampleTable& t) {
  return "create index [ix_" + std::string(t.name) + "_" + t.parent_col + "] on [" + t.name +
         "]([" + t.parent_col + "])";
}

DatabaseLoader::Rows InsertInto(DatabaseLoader& db, const SampleTable& t) {
  std::vector<Text> names;
  for (const Col& c : t.cols) names.emplace_back(c.name);
  return db.Insert(Text(t.name), names);
}

// One row of `t` for `c`; `row` is the caller's, reused from row to row.
void InsertRow(DatabaseLoader::Rows& rows, std::vector<Value>& row, const SampleTable& t,
               const Ctx& c) {
  row.resize(t.cols.size());
  for (std::size_t i = 0; i < t.cols.size(); ++i) row[i] = t.cols[i].gen(c);
  rows.Add(row);
}

struct Counts {
  std::vector<std::int64_t> rows;  // per table, in SampleTables() order
};

Counts Distribute(std::int64_t total) {
  Counts c;
  std::int64_t assigned = 0;
  for (const auto& t : SampleTables()) {
    std::int64_t n = std::max<std::int64_t>(1, total * t.weight / kWeightSum);
    c.rows.push_back(n);
    assigned += n;
  }
  if (assigned < total) c.rows.back() += total - assigned;  // the ledger takes the rest
  return c;
}

std::int64_t IndexOf(const char* name) {
  const auto& sample_tables = SampleTables();
  for (std::size_t i = 0; i < sample_tables.size(); ++i)
    if (std::string(sample_tables[i].name) == name) return static_cast<std::int64_t>(i);
  return -1;
}

// Triggers that write every insert and delete of an invoice table into
// PurBillAudit, so that a run that left them on would show.
// (The server has no Transact-SQL for triggers: they are SQLite's own.)
std::string AuditSql() {
  using sqlserver::QuoteSqliteName;
  std::string sql;
  for (const char* table : kInvoiceTables) {
    for (const char* action : {"insert", "delete"}) {
      const char* row = std::string(action) == "insert" ? "new" : "old";
      sql += "create trigger " + QuoteSqliteName(std::string("trg_") + table + "_" + action) +
             " after " + action + " on " + QuoteSqliteName(table) +
             " begin insert into PurBillAudit(cTable,PBVID,cAction) " + "values ('" + table +
             "', " + row + ".PBVID, '" + action + "'); end;\n";
    }
  }
  return sql;
}

void FillAccInformation(DatabaseLoader& db, int year, bool hy_started) {
  static const std::array<std::pair<const char*, const char*>, 12> kParams = {{
      {"PU", "dPUStartDate"},
      {"SA", "dSaleStartDate"},
      {"ST", "dSTStartDate"},
      {"IA", "dIAStartDate"},
      {"GS", "dGSPStartDate"},
      {"QM", "dQMFirstDate"},
      {"OM", "dOMFirstDate"},
      {"CM", "dCMFirstDate"},
      {"AP", "dAPStartDate"},
      {"EX", "dEXPeriodDate"},
      {"IM", "dIMPeriodDate"},
      {"HY", "dHYPeriodDate"},
  }};
  DatabaseLoader::Rows rows =
      InsertInto(db, "AccInformation", {"cSysID", "cName", "cCaption", "cvalue", "cDefault"});
  const std::string date = std::to_string(year) + "-01-01";
  for (const auto& [sys, name] : kParams) {
    // QM and CM were never started: no value and no default.
    bool started = std::string(sys) != "QM" && std::string(sys) != "CM" &&
                   (hy_started || std::string(sys) != "HY");
    const Value row[] = {std::string(sys), std::string(name), std::string(sys) + "启用日期",
                         started ? date : std::string(), std::monostate()};
    rows.Add(row);
  }
}

void FillAccountDatabase(const std::filesystem::path& dir, const std::string& db_name, int year,
                         bool previous, bool hy_started, const Counts& counts,
                         const DemoProgress& progress) {
  DatabaseLoader db(dir, Text(db_name));
  Define(db,
         "create table AccInformation (cSysID nvarchar(2) not null, cName nvarchar(50) not null, "
         "cCaption nvarchar(100) null, cvalue nvarchar(255) null, cDefault nvarchar(255) null, "
         "primary key (cSysID, cName))");
  FillAccInformation(db, year, hy_started);
  for (const auto& t : SampleTables()) Define(db, CreateTableSql(t));

  const auto& sample_tables = SampleTables();
  for (std::size_t ti = 0; ti < sample_tables.size(); ++ti) {
    const SampleTable& t = sample_tables[ti];
    DatabaseLoader::Rows st = InsertInto(db, t);
    std::vector<Value> row;
    std::int64_t parents = t.parent ? counts.rows[IndexOf(t.parent)] : 0;
    Ctx c;
    c.year = year;
    if (previous) {
      const std::int64_t n = counts.rows[ti];
      for (std::int64_t id = 1; id <= n; ++id) {
        c.id = id;
        c.parent = parents ? (id - 1) % parents + 1 : 0;
        c.bill_type = PreviousYearBillType(id);
        InsertRow(st, row, t, c);
        if (id % 20000 == 0 || id == n) progress(db_name, t.name, id, n);
      }
      continue;
    }
    // The new year before its carry-forward: documents of the previous year
    // carried by hand (same ids and contents), documents entered in the new
    // year (changed or new), and invoices of other bill types, which the
    // carry-forward leaves alone.
    std::int64_t written = 0;
    auto insert = [&] {
      InsertRow(st, row, t, c);
      ++written;
    };
    c.year = year - 1;
    c.id = 1;
    c.parent = 1;
    c.bill_type = PreviousYearBillType(1);
    insert();  // the same as the previous year's row 1
    c.year = year;
    c.variant = 1;
    c.id = 2;
    c.bill_type = "07";
    if (counts.rows[ti] >= 2) insert();  // previous year's id, changed
    c.id = 900000001;
    c.parent = t.parent ? 900000001 : 0;
    insert();  // entered in the new year only
    if (t.name == std::string("purbillvouch") || t.name == std::string("purbillvouchs")) {
      c.variant = 0;
      for (std::int64_t k = 0; k < 3; ++k) {
        c.id = 800000001 + k;
        c.parent = t.parent ? 800000001 + k : 0;
        c.bill_type = k == 1 ? "02" : "01";
        insert();
        if (t.parent) {  // a second line for each other-type invoice
          c.id += 100;
          insert();
        }
      }
    }
    progress(db_name, t.name, written, written);
  }
  for (const auto& t : SampleTables()) {
    if (t.parent) Define(db, CreateIndexSql(t));
  }
  Define(db,
         "create table PurBillAudit (AutoID integer not null primary key, cTable nvarchar(20) "
         "null, PBVID int null, cAction nvarchar(10) null)");
  db.ExecuteNative(AuditSql());
  db.Commit();
}

// The registry: every account of the server with its subsystems of the
// previous year (HY only where `hy` says so), and one account that has no
// databases.
void FillSystem(const std::filesystem::path& dir, const std::vector<std::string>& accounts,
                const std::vector<bool>& hy, int year) {
  DatabaseLoader db(dir, Text(u"tqsystem"));
  std::string other = "900";
  while (std::find(accounts.begin(), accounts.end(), other) != accounts.end())
    other = std::to_string(std::stoi(other) + 1);
  Define(db,
         "create table UA_Account (cAcc_Id nvarchar(3) not null primary key, cAcc_Name "
         "nvarchar(60) null, iYear smallint null)");
  Define(db,
         "create table UA_ACCOUNT_SUB (cAcc_Id nvarchar(3) not null, iYear smallint not null, "
         "cSub_Id nvarchar(2) not null, bIsDelete bit not null default 0, bClosing bit not null "
         "default 0, iModiPeri tinyint null, dSubSysUsed datetime null, cSubName nvarchar(40) "
         "null, primary key (cAcc_Id, iYear, cSub_Id))");
  const std::int64_t previous = year - 1;
  {
    DatabaseLoader::Rows rows = InsertInto(db, "UA_Account", {"cAcc_Id", "cAcc_Name", "iYear"});
    for (const std::string& account : accounts) {
      const Value row[] = {account, std::string("演示账套"), previous};
      rows.Add(row);
    }
    const Value row[] = {other, std::string("其他账套"), previous};
    rows.Add(row);
  }
  static const std::array<std::pair<const char*, const char*>, 5> kSubs = {{{"HY", "工序委外"},
                                                                            {"PU", "采购管理"},
                                                                            {"ST", "库存管理"},
                                                                            {"SA", "销售管理"},
                                                                            {"IA", "存货核算"}}};
  DatabaseLoader::Rows rows =
      InsertInto(db, "UA_ACCOUNT_SUB",
                 {"cAcc_Id", "iYear", "cSub_Id", "bIsDelete", "bClosing", "iModiPeri",
                  "dSubSysUsed", "cSubName"});
  for (const auto& [sub, name] : kSubs) {
    std::vector<std::string> with = {other};
    for (std::size_t i = 0; i < accounts.size(); ++i)
      if (hy[i] || std::string(sub) != "HY") with.push_back(accounts[i]);
    for (const std::string& acc : with) {
      const Value row[] = {acc,
                           previous,
                           std::string(sub),
                           std::int64_t{0},
                           std::int64_t{0},
                           std::int64_t{1},
                           std::to_string(previous) + "-01-01 00:00:00",
                           std::string(name)};
      rows.Add(row);
    }
  }
  db.Commit();
}

void FillWorkflow(const std::filesystem::path& dir, const std::string& account, int year) {
  DatabaseLoader db(dir, Text(u"n6workflow"));
  Define(db,
         "create table UpdateAccountInfo (AutoID int not null primary key, cAcc_Id nvarchar(3) "
         "null, iYear smallint null, cSub_Id nvarchar(2) null, cUser nvarchar(20) null, "
         "dUpdateTime datetime null, cNote nvarchar(255) null)");
  {
    DatabaseLoader::Rows rows =
        InsertInto(db, "UpdateAccountInfo",
                   {"AutoID", "cAcc_Id", "iYear", "cSub_Id", "cUser", "dUpdateTime", "cNote"});
    for (int i = 1; i <= 3; ++i) {
      const Value row[] = {std::int64_t{i},
                           account,
                           std::int64_t{year - 1},
                           std::string("HY"),
                           std::string(kMakers[i]),
                           std::to_string(year - 1) + "-12-2" + std::to_string(i) + " 18:00:00",
                           std::string("年末结账待处理")};
      rows.Add(row);
    }
  }
  db.Commit();
}

}  // namespace

std::vector<std::string> DemoAccounts(const DemoOptions& options) {
  if (options.accounts <= 1) return {options.account};
  const std::string& first = options.account;
  if (first.empty() || first.size() > 9 ||
      !std::all_of(first.begin(), first.end(), [](unsigned char c) { return std::isdigit(c); }))
    return {};
  std::vector<std::string> ids;
  for (int i = 0; i < options.accounts; ++i) {
    std::string id = std::to_string(std::stoll(first) + i);
    if (id.size() < first.size()) id.insert(0, first.size() - id.size(), '0');
    ids.push_back(id);
  }
  return ids;
}

void CreateDemoServer(const DemoOptions& options, const DemoProgress& progress) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::path target = fs::absolute(options.dir).lexically_normal();
  if (target.filename().empty()) target = target.parent_path();  // "dir/"
  if (fs::exists(target, ec)) {
    if (!fs::is_directory(target, ec) || !fs::is_empty(target, ec)) {
      automation::Raise(automation::kErrPermissionDenied,
                        "refusing to overwrite " + target.string() +
                            ": it exists and is not an empty folder (remove it first)");
    }
  }
  if (!target.has_parent_path() || !fs::is_directory(target.parent_path(), ec)) {
    automation::Raise(automation::kErrFileNotFound,
                      "the folder " + target.parent_path().string() + " does not exist");
  }
  // Build beside the target and move it in at the end, so that a failure
  // leaves nothing behind that looks like a server.
  const fs::path work = target.parent_path() / ("." + target.filename().string() + ".building-" +
                                                std::to_string(getpid()));
  fs::remove_all(work, ec);
  fs::create_directory(work);
  try {
    const std::vector<std::string> accounts = DemoAccounts(options);
    if (accounts.empty())
      automation::Raise(automation::kErrInvalidCall,
                        "several accounts need a numeric first account id (got '" +
                            options.account + "')");
    std::vector<bool> hy(accounts.size(), true);
    if (accounts.size() > 1) hy.back() = false;
    for (const std::string& name : {std::string("tqsystem"), std::string("n6workflow")})
      sqlserver::CreateDatabase(work, automation::Text(name));
    FillSystem(work, accounts, hy, options.year);
    FillWorkflow(work, options.account, options.year);
    // Sizes that differ from account to account.
    static constexpr double kSizes[] = {1.0, 0.5, 2.0, 0.25};
    for (std::size_t i = 0; i < accounts.size(); ++i) {
      const auto rows = std::max<std::int64_t>(
          1, static_cast<std::int64_t>(static_cast<double>(options.rows) * kSizes[i % 4]));
      const Counts counts = Distribute(rows);
      const std::string prev_db = AccountDatabase(accounts[i], options.year - 1);
      const std::string new_db = AccountDatabase(accounts[i], options.year);
      sqlserver::CreateDatabase(work, automation::Text(prev_db));
      sqlserver::CreateDatabase(work, automation::Text(new_db));
      FillAccountDatabase(work, prev_db, options.year - 1, true, hy[i], counts, progress);
      FillAccountDatabase(work, new_db, options.year, false, hy[i], counts, progress);
    }
    if (fs::exists(target, ec)) fs::remove(target);  // the empty folder
    fs::rename(work, target);
  } catch (...) {
    fs::remove_all(work, ec);
    throw;
  }
}

}  // namespace cli

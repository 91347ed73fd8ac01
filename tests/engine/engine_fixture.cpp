/*
 * Builds a small two-year accounting world on an embedded server and predicts the SQL that a year
 * turn should send over it. The table list drives everything: the same entries produce the create
 * statements, the seeded rows, the queries that read results back and the expected statement
 * texts. Setup runs straight against the server, and connecting comes last, so the spy records
 * what a test does through the two global connections and not how the data got there. The
 * connections and the login are globals, so teardown has to clear them before the next test.
 */
#include "engine_fixture.h"

#include <sstream>

#include "automation/variant.h"
#include "automation/registry.h"
#include "host/DataConnection.h"
#include "entry/JZHY.h"
#include "suite/suite.h"

namespace tqtest {

using automation::Text;
using automation::Variant;

namespace {

std::vector<Column> Cols(std::initializer_list<Column> columns) { return columns; }

// Both spellings name the type whose value the server assigns itself, so such columns are left out
// of insert lists. The match is exact and case-sensitive, so the table list must spell the type in
// lower case.
bool IsRowVersionType(const std::string& type) {
  return type == "timestamp" || type == "rowversion";
}

// A literal for column `c` of a generated row with key `key`.
std::string Literal(const CarriedTable& table, const Column& c, int key, bool stale) {
  // Types with a length or precision are matched by prefix, the others by their full text. For
  // table HY_MOMain and key 2, nvarchar gives '单据-HY_MOMain-2', and for the same key money gives
  // 200.25 and decimal 2.5. The stale flag changes nvarchar text alone; other types differ between
  // the years only through the key.
  const std::string& t = c.type;
  if (t == "int") return std::to_string(key);
  if (t.rfind("nvarchar", 0) == 0)
    return "'" + std::string(stale ? "旧" : "单据") + "-" + table.name + "-" + std::to_string(key) +
           "'";
  if (t == "money") return std::to_string(key * 100) + ".25";
  if (t.rfind("decimal", 0) == 0) return std::to_string(key) + ".5";
  // The remainder plus one stays within 1 to 9, so the fixed "0" before it always makes a
  // two-digit month: key 101 gives 1 + 2, month 03.
  if (t == "datetime") return "'2025-0" + std::to_string(1 + key % 9) + "-15 08:30:00'";
  if (t == "bit") return std::to_string(key % 2);
  if (t == "binary(8)") {
    // Two hex digits and the terminator fill the buffer, and the mask keeps larger keys to two
    // digits. Seven fixed bytes plus this one make the eight of binary(8); key 101 ends in 65.
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02X", key & 0xFF);
    return std::string("X'00FF0102030405") + hex + "'";
  }
  // This records a failure without stopping, so NULL is returned to keep the insert well formed
  // while the test carries on to its end.
  ADD_FAILURE() << "no literal for type " << t;
  return "NULL";
}

// The values must come in column order with none for a row version, because names and values pair
// up by position and their counts are not compared here. The closing semicolon and newline let
// callers join several rows into one script.
std::string InsertRow(const CarriedTable& table, const std::vector<std::string>& values) {
  std::string names;
  for (const Column& c : table.columns) {
    if (IsRowVersionType(c.type)) continue;
    if (!names.empty()) names += ",";
    names += c.name;
  }
  std::string joined;
  for (const std::string& v : values) {
    if (!joined.empty()) joined += ",";
    joined += v;
  }
  return "insert into " + table.name + "(" + names + ") values (" + joined + ");\n";
}

std::string GeneratedRow(const CarriedTable& table, int key, bool stale) {
  std::vector<std::string> values;
  for (const Column& c : table.columns)
    if (!IsRowVersionType(c.type)) values.push_back(Literal(table, c, key, stale));
  return InsertRow(table, values);
}

// Rows of each year: generated documents for the twelve HY tables, and
// invoices of several bill types with their lines.
std::string DataScript(const CarriedTable& table, bool new_year) {
  std::string script;
  // Key 1 exists in both years with type 07, so copying last year's invoice needs the new year's
  // one deleted first. Last year's invoice 2 and the new year's 50 and 51 have other types, which
  // the filter must leave alone.
  if (table.name == "purbillvouch") {
    auto row = [&](int id, const char* code, const char* type) {
      return InsertRow(table, {std::to_string(id), std::string("'") + code + "'",
                               std::string("'") + type + "'", "'2025-06-30 00:00:00'"});
    };
    if (new_year) return row(1, "新-1", "07") + row(50, "新-50", "01") + row(51, "新-51", "02");
    return row(1, "票-1", "07") + row(2, "票-2", "02") + row(3, "票-3", "07");
  }
  if (table.name == "purbillvouchs") {
    auto row = [&](int id, int pbvid) {
      return InsertRow(table, {std::to_string(id), std::to_string(pbvid),
                               "'物料" + std::to_string(id) + "'", std::to_string(id) + ".75"});
    };
    if (new_year) return row(13, 1) + row(501, 50) + row(502, 50) + row(511, 51);
    return row(11, 1) + row(12, 1) + row(21, 2) + row(31, 3);
  }
  // The new year's keys 101 and 102 do not overlap last year's 1 to 3, so a row that should have
  // been deleted stays visible beside the copied ones.
  if (new_year) return GeneratedRow(table, 101, true) + GeneratedRow(table, 102, true);
  for (int key = 1; key <= 3; ++key) script += GeneratedRow(table, key, false);
  return script;
}

std::string CreateStatement(const CarriedTable& table) {
  std::string sql = "create table " + table.name + " (";
  for (std::size_t i = 0; i < table.columns.size(); ++i) {
    if (i) sql += ", ";
    sql += table.columns[i].name + " " + table.columns[i].type;
    // The first column becomes the primary key, so a copy onto a key that is still present fails
    // instead of duplicating the row.
    if (i == 0) sql += " primary key";
  }
  return sql + ")";
}

}  // namespace

// The order matters: the filter of purbillvouchs reads purbillvouch, so the invoices are copied
// before their lines and, in reverse, the lines are deleted before their invoices. Built once on
// first use, the list can be held by reference.
const std::vector<CarriedTable>& CarriedTables() {
  static const std::vector<CarriedTable> tables = {
      {"hyoperationprice",
       Cols({{"ID", "int"},
             {"cOpName", "nvarchar(60)"},
             {"iPrice", "money"},
             {"bSign", "binary(8)"},
             {"ts", "timestamp"}}),
       "1=1"},
      {"HY_MOMain", Cols({{"ID", "int"}, {"cCode", "nvarchar(30)"}, {"ts", "timestamp"}}), "1=1"},
      {"HY_MODetails",
       Cols({{"AutoID", "int"},
             {"ID", "int"},
             {"cInvCode", "nvarchar(30)"},
             {"iQuantity", "decimal(18,4)"},
             {"dArriveDate", "datetime"},
             {"ts", "timestamp"}}),
       "1=1"},
      {"hy_scrapreport",
       Cols({{"ID", "int"},
             {"cCode", "nvarchar(30)"},
             {"dDate", "datetime"},
             {"cMemo", "nvarchar(100)"},
             {"ts", "timestamp"}}),
       "1=1"},
      {"hy_scrapreports",
       Cols({{"AutoID", "int"},
             {"ID", "int"},
             {"iQuantity", "decimal(18,4)"},
             {"ts", "rowversion"}}),
       "1=1"},
      {"hy_issue",
       Cols({{"ID", "int"}, {"cCode", "nvarchar(30)"}, {"dDate", "datetime"}, {"ts", "timestamp"}}),
       "1=1"},
      {"hy_issuedetail",
       Cols({{"AutoID", "int"},
             {"ID", "int"},
             {"cInvCode", "nvarchar(30)"},
             {"iQuantity", "decimal(18,4)"},
             {"ts", "timestamp"}}),
       "1=1"},
      {"hy_recieve",
       Cols({{"ID", "int"}, {"cCode", "nvarchar(30)"}, {"dDate", "datetime"}, {"ts", "timestamp"}}),
       "1=1"},
      {"hy_recievedetail",
       Cols({{"AutoID", "int"},
             {"ID", "int"},
             {"cInvCode", "nvarchar(30)"},
             {"iQuantity", "decimal(18,4)"},
             {"ts", "timestamp"}}),
       "1=1"},
      {"HY_UsedVouch",
       Cols({{"ID", "int"}, {"cCode", "nvarchar(30)"}, {"iSum", "money"}, {"ts", "timestamp"}}),
       "1=1"},
      {"HY_UsedVouchs",
       Cols({{"AutoID", "int"},
             {"ID", "int"},
             {"iSum", "money"},
             {"bFlag", "bit"},
             {"ts", "timestamp"}}),
       "1=1"},
      {"purbillvouch",
       Cols({{"PBVID", "int"},
             {"cPBVCode", "nvarchar(30)"},
             {"cpvbbilltype", "nvarchar(2)"},
             {"dPBVDate", "datetime"},
             {"ts", "timestamp"}}),
       "cpvbbilltype='07'"},
      {"purbillvouchs",
       Cols({{"ID", "int"},
             {"PBVID", "int"},
             {"cInvCode", "nvarchar(30)"},
             {"iSum", "money"},
             {"ts", "timestamp"}}),
       "pbvid in (select pbvid from purbillvouch where cpvbbilltype='07')"},
      {"HY_LISTREPORT",
       Cols({{"ID", "int"},
             {"cCode", "nvarchar(30)"},
             {"cMemo", "nvarchar(100)"},
             {"ts", "timestamp"}}),
       "1=1"},
  };
  return tables;
}

// For hyoperationprice this gives "ID,cOpName,iPrice,bSign". The text is used both to read rows
// back and in the expected statements, so it has no spaces after the commas.
std::string InsertableColumns(const CarriedTable& table) {
  std::string names;
  for (const Column& c : table.columns) {
    if (IsRowVersionType(c.type)) continue;
    if (!names.empty()) names += ",";
    names += c.name;
  }
  return names;
}

// These must select the same rows as each table's native_filter, which omits the N prefix and the
// nolock hint for SQLite. A changed condition has to be changed in both places.
std::string RegisteredFilter(const std::string& table) {
  if (table == "purbillvouch") return "cpvbbilltype=N'07'";
  if (table == "purbillvouchs")
    return "pbvid in (select pbvid from purbillvouch with (nolock) where cpvbbilltype=N'07')";
  return "1=1";
}

void StatementSpy::OnOperation(const ado::OperationEvent& event) noexcept {
  events_.push_back(event);
}

std::vector<std::string> StatementSpy::Statements() const {
  // Failed statements are listed too, since the error is not looked at; operations of other kinds
  // remain available through Events.
  std::vector<std::string> out;
  for (const auto& e : events_)
    if (e.op == ado::Operation::kExecute || e.op == ado::Operation::kQuery)
      out.push_back(e.sql.ToUtf8());
  return out;
}

std::string StatementSpy::Dump() const {
  std::string out;
  for (const auto& e : events_) {
    out +=
        std::string(ado::OperationName(e.op)) + " " + e.database.ToUtf8() + ": " + e.sql.ToUtf8();
    if (e.error) out += " [" + e.error->ToUtf8() + "]";
    out += "\n";
  }
  return out;
}

void EngineTest::SetUp() {}

void EngineTest::TearDown() {
  // Ending the observation first keeps the closes below out of the spy's record. The connections
  // must go while server_ still exists, which holds here because the fixture's members are
  // destroyed after TearDown.
  observing_.reset();
  Disconnect();
  tqhyjz::g_objLogin.Reset();
}

void EngineTest::Tsql(const Text& db, const std::string& sql) { server_.Execute(db, Text(sql)); }

void EngineTest::CreateCarriedTable(const Text& db, const CarriedTable& table) {
  Tsql(db, CreateStatement(table));
  // Any name other than kNewDb gets last year's rows, which lets a test name the previous database
  // freely.
  const bool new_year = db == Text(kNewDb);
  server_.Native(db, DataScript(table, new_year));
  // The triggers come after the rows, so seeding leaves trigger_log empty. SQLite fires them once
  // per row, and they need trigger_log to exist in the same database by then.
  if (table.name == "purbillvouch" || table.name == "purbillvouchs") {
    server_.Native(db, "create trigger trg_" + table.name + "_ins after insert on " + table.name +
                           " begin insert into trigger_log(tbl, op) values ('" + table.name +
                           "', 'insert'); end;\n"
                           "create trigger trg_" +
                           table.name + "_del after delete on " + table.name +
                           " begin insert into trigger_log(tbl, op) values ('" + table.name +
                           "', 'delete'); end;");
  }
}

void EngineTest::BuildWorld(const Text& prev_db) {
  for (const Text& db : {prev_db, Text(kNewDb)}) {
    server_.CreateDatabase(db, "create table trigger_log(tbl text, op text);");
    for (const CarriedTable& table : CarriedTables()) CreateCarriedTable(db, table);
  }
  server_.CreateDatabase(u"tqsystem");
  Tsql(u"tqsystem",
       "create table UA_ACCOUNT_SUB (cAcc_Id nvarchar(3), iYear int, cSub_Id nvarchar(2), "
       "bIsDelete bit, bClosing bit, iModiPeri int, dSubSysUsed datetime)");
  // The last three rows each miss the first one's account, year or cSub_Id, so an update with too
  // wide a condition shows up in them.
  server_.Native(u"tqsystem",
                 "insert into UA_ACCOUNT_SUB values ('001', 2025, 'HY', 0, 0, 0, '2025-01-01');"
                 "insert into UA_ACCOUNT_SUB values ('001', 2025, 'GL', 0, 0, 0, '2025-01-01');"
                 "insert into UA_ACCOUNT_SUB values ('002', 2025, 'HY', 0, 0, 0, '2025-01-01');"
                 "insert into UA_ACCOUNT_SUB values ('001', 2024, 'HY', 0, 0, 0, '2024-01-01');");
  Connect(prev_db);
}

void EngineTest::Connect(const Text& prev_db, const std::string& account, const std::string& year) {
  // The scope has to be in place before the opens, because a connection reports to the spy only if
  // it was opened under it.
  observing_.emplace(spy_);
  auto open = [&](const Text& db) {
    // The suite's data access by its automation name, as the component
    // creates it.
    suite::RegisterClassesInProcess();
    auto conn = automation::CreateObjectAs<tqhyjz::host::DataConnection>(
        tqhyjz::host::kProgIdDataConnection);
    conn->Open(server_.ConnectionString(db), Variant::Bool(false), Variant::Bool(false),
               Variant(Text(";PWD=secret")));
    return conn;
  };
  tqhyjz::g_connTarget = open(kNewDb);
  tqhyjz::g_connSource = open(prev_db);
  suite::LoginFields fields;
  fields.password = "secret";
  fields.account_id = account;
  fields.login_year = year;
  fields.connection_string = server_.ConnectionString(kNewDb);
  fields.language_id = "zh-CN";
  tqhyjz::g_objLogin = suite::MakeLoginSession(fields);
  // The spy starts with the test's own operations, after the opens.
  spy_->Clear();
}

void EngineTest::Disconnect() {
  // Null entries are skipped and closed ones reset, so a second call, or one without a prior
  // Connect, does nothing. The reset also runs when Close throws an automation error.
  for (auto* conn : {&tqhyjz::g_connTarget, &tqhyjz::g_connSource}) {
    if (!*conn) continue;
    try {
      (*conn)->Close();
    } catch (const automation::Error&) {
      // Already closed by the test.
    }
    conn->Reset();
  }
}

// Sorting by the first column, the key, lets the rows of two databases be compared directly. Row
// versions are left out because a copied row gets its own.
Rows EngineTest::CarriedRows(const Text& db, const CarriedTable& table) const {
  return server_.NativeQuery(db, "select " + InsertableColumns(table) + " from " + table.name +
                                     " where " + table.native_filter + " order by 1");
}

std::vector<Rows> EngineTest::Snapshot(const Text& db) const {
  std::vector<Rows> all;
  for (const CarriedTable& table : CarriedTables())
    all.push_back(server_.NativeQuery(db, "select * from " + table.name + " order by 1"));
  return all;
}

Rows EngineTest::Triggers(const Text& db) const {
  return server_.NativeQuery(db,
                             "select name, tbl_name from sqlite_master where type='trigger' "
                             "order by name");
}

std::string EngineTest::CopyStatement(const CarriedTable& table, const std::string& prefix) {
  // One list serves both sides, so columns match by name whatever their order in the source. The
  // prefix goes on the source table alone: the subquery in the purbillvouchs filter has none, so
  // it reads the invoices already copied into the new year.
  const std::string cols = InsertableColumns(table);
  return "insert into " + table.name + "(" + cols + ") select " + cols + " from " + prefix +
         table.name + " where " + RegisteredFilter(table.name);
}

std::vector<std::string> EngineTest::ExpectedTurn(const std::vector<std::string>& registry) {
  std::vector<std::string> out = {"alter table PURBILLVOUCH disable trigger all",
                                  "alter table PURBILLVOUCHS disable trigger all"};
  const auto& tables = CarriedTables();
  for (auto it = tables.rbegin(); it != tables.rend(); ++it)
    out.push_back("delete from " + it->name + " where " + RegisteredFilter(it->name));
  for (const CarriedTable& table : tables) {
    out.push_back("select top 1 * from " + table.name + " with (nolock) where 1=2");
    // The source name is fixed to the default previous year, so this list does not fit a world
    // built with another prev_db.
    out.push_back(CopyStatement(table, "[ACCT001_2025].."));
  }
  out.push_back("alter table PURBILLVOUCH enable trigger all");
  out.push_back("alter table PURBILLVOUCHS enable trigger all");
  out.insert(out.end(), registry.begin(), registry.end());
  return out;
}

}  // namespace tqtest

// The host program's own checks, counts and checksums of the carried rows
// (reconcile.h): the pre-flight checks and the forecast of the purge before
// a run, the comparison of both years after it, read through the run's
// provider.
#include "reconcile.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "automation/conversion.h"
#include "automation/text.h"
#include "carried_tables.h"

namespace cli {

namespace {

using automation::Text;
using automation::VarType;
using automation::Variant;

struct ColumnInfo {
  std::string name;
  bool row_version = false;
  // text, ntext or image: SQL Server cannot compare these in a set
  // operation, so the forecast compares them as their (max) types.
  std::string comparable_as;
};

bool EqualsNoCase(std::string_view a, std::string_view b) {
  return Text(a).EqualsNoCase(Text(b));
}

// The tables and views of one database (Transact-SQL reads a view like a
// table), as the catalog names them.
class TableNames {
 public:
  TableNames(HostDb& db, const std::string& database) {
    const ado::ResultSet r = db.On(database).Query("select TABLE_NAME from INFORMATION_SCHEMA.TABLES");
    for (const auto& row : r.rows)
      if (!row.empty() && !row[0].IsNull()) names_.push_back(row[0].ToText().ToUtf8());
  }
  bool Has(std::string_view table) const {
    return std::any_of(names_.begin(), names_.end(),
                       [&](const std::string& n) { return EqualsNoCase(n, table); });
  }

 private:
  std::vector<std::string> names_;
};

// The columns of `table` in `database`, in table order; empty when the
// table does not exist. SQL Server's catalog names a rowversion column's
// type "timestamp".
std::vector<ColumnInfo> Columns(HostDb& db, const std::string& database, const std::string& table) {
  std::vector<ColumnInfo> out;
  const ado::ResultSet r = db.On(database).Query(
      "select COLUMN_NAME, DATA_TYPE from INFORMATION_SCHEMA.COLUMNS where TABLE_NAME = " +
      NLiteral(table) + " order by ORDINAL_POSITION");
  for (const auto& row : r.rows) {
    ColumnInfo c;
    c.name = row[0].ToText().ToUtf8();
    const std::string type = row[1].IsNull() ? "" : row[1].ToText().ToLowerAscii().ToUtf8();
    c.row_version = type == "timestamp" || type == "rowversion";
    if (type == "text") c.comparable_as = "varchar(max)";
    if (type == "ntext") c.comparable_as = "nvarchar(max)";
    if (type == "image") c.comparable_as = "varbinary(max)";
    out.push_back(std::move(c));
  }
  return out;
}

// The columns both sides carry: the new year's non-row-version columns that
// the previous year's table also has.
std::vector<ColumnInfo> CommonColumns(const std::vector<ColumnInfo>& new_cols,
                                      const std::vector<ColumnInfo>& prev_cols) {
  std::vector<ColumnInfo> out;
  for (const auto& c : new_cols) {
    if (c.row_version) continue;
    bool found = std::any_of(prev_cols.begin(), prev_cols.end(),
                             [&](const ColumnInfo& p) { return EqualsNoCase(p.name, c.name); });
    if (found) out.push_back(c);
  }
  return out;
}

std::string ColumnList(const std::vector<ColumnInfo>& cols, std::string_view alias,
                       bool comparable = false) {
  std::string s;
  for (const auto& c : cols) {
    if (!s.empty()) s += ", ";
    const std::string column = Bracket(alias) + "." + Bracket(c.name);
    // For a set operation the legacy long types go as their (max) types,
    // which compare.
    s += comparable && !c.comparable_as.empty()
             ? "cast(" + column + " as " + c.comparable_as + ")"
             : column;
  }
  return s;
}

// The carried rows of `t` in `database`, as a FROM clause with alias `alias`.
std::string CarriedFrom(const CarriedTable& t, const std::string& database,
                        std::string_view alias) {
  return TableOf(database, t.name) + " " + Bracket(alias) + " where " +
         SelectCondition(t, database, alias);
}

// FNV-1a over bytes.
std::uint64_t HashBytes(std::uint64_t h, const void* data, std::size_t n) {
  const auto* p = static_cast<const unsigned char*>(data);
  for (std::size_t i = 0; i < n; ++i) {
    h ^= p[i];
    h *= 0x100000001B3ull;
  }
  return h;
}

std::uint64_t HashTagged(std::uint64_t h, char tag, const void* data, std::size_t n,
                         bool with_length) {
  h = HashBytes(h, &tag, 1);
  if (with_length) {
    const std::uint64_t len = n;
    h = HashBytes(h, &len, sizeof len);
  }
  return HashBytes(h, data, n);
}

std::uint64_t Finish(std::uint64_t x) {
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

Side ReadSide(HostDb& db, const RunDatabases& dbs, const CarriedTable& t,
              const std::string& database, const std::vector<ColumnInfo>& cols) {
  Side side;
  side.present = true;
  // Read on the new year's session, the one the run logs in to.
  HostSession& session = db.On(dbs.new_year);
  if (cols.empty()) {
    side.rows = session.QueryInt("select count(*) from " + CarriedFrom(t, database, "r"));
    return side;
  }
  session.Stream(
      "select " + ColumnList(cols, "r") + " from " + CarriedFrom(t, database, "r"),
      [](const std::vector<ado::ColumnInfo>&) {},
      [&](const std::vector<Variant>& row) {
        std::uint64_t h = 0xCBF29CE484222325ull;
        for (const Variant& v : row) h = AddCanonicalValue(h, v);
        side.checksum += Finish(h);
        ++side.rows;
      });
  return side;
}

std::optional<std::int64_t> CountAudit(HostDb& db, const RunDatabases& dbs,
                                       const TableNames& new_tables) {
  if (!new_tables.Has("PurBillAudit")) return std::nullopt;
  return db.On(dbs.new_year).QueryInt("select count(*) from PurBillAudit");
}

// The HY start date of the previous year as the component reads it: the
// first row's cvalue, or its cDefault when cvalue is Null or empty.
std::string HyStart(HostDb& db, const RunDatabases& dbs, const TableNames& prev_tables) {
  if (!prev_tables.Has("AccInformation")) return {};
  const ado::ResultSet r = db.On(dbs.previous_year)
                               .Query("select cvalue, cDefault from AccInformation where "
                                      "cSysID=N'HY' and cName=N'dHYPeriodDate'");
  if (r.rows.empty()) return {};
  auto text = [](const Variant& v) { return v.IsNull() ? std::string() : v.ToText().ToUtf8(); };
  std::string value = text(r.rows[0][0]);
  if (value.empty()) value = text(r.rows[0][1]);
  return value;
}

// What the purge of each carried table will delete, and how much of it is
// not the same as a previous-year row. The comparison is one set-based
// statement per table: the carried columns of the new year's rows EXCEPT
// those of the previous year's. EXCEPT treats two Nulls as equal and has
// no depth limit however many columns a table has (a chain of
// comparisons would be refused long before SQL Server's 1,024 columns).
// It counts distinct rows: a new-year row entered twice, identically,
// counts once.
PurgeForecast ForecastPurge(HostDb& db, const RunDatabases& dbs) {
  PurgeForecast f;
  HostSession& session = db.On(dbs.new_year);
  for (const CarriedTable& t : CarriedTables()) {
    PurgeCount pc;
    pc.table = t.name;
    auto new_cols = Columns(db, dbs.new_year, t.name);
    if (new_cols.empty()) {
      pc.present = false;
      f.tables.push_back(pc);
      continue;
    }
    pc.rows = session.QueryInt("select count(*) from " + CarriedFrom(t, dbs.new_year, "n"));
    auto prev_cols = Columns(db, dbs.previous_year, t.name);
    auto cols = CommonColumns(new_cols, prev_cols);
    if (prev_cols.empty() || cols.empty()) {
      pc.differing = pc.rows;
    } else if (pc.rows > 0) {
      pc.differing = session.QueryInt(
          "select count(*) from (select " + ColumnList(cols, "n", true) + " from " +
          CarriedFrom(t, dbs.new_year, "n") + " except select " + ColumnList(cols, "o", true) +
          " from " + CarriedFrom(t, dbs.previous_year, "o") + ") d");
    }
    f.rows += pc.rows;
    f.differing += pc.differing;
    f.tables.push_back(pc);
  }
  return f;
}

Reconciliation Compare(HostDb& db, const RunDatabases& dbs, bool new_year_side) {
  Reconciliation r;
  r.all_match = true;
  const TableNames new_tables(db, dbs.new_year);
  for (const CarriedTable& t : CarriedTables()) {
    TableReconciliation tr;
    tr.table = t.name;
    auto new_cols = Columns(db, dbs.new_year, t.name);
    auto prev_cols = Columns(db, dbs.previous_year, t.name);
    auto cols = CommonColumns(new_cols.empty() ? prev_cols : new_cols, prev_cols);
    if (!prev_cols.empty()) tr.previous_year = ReadSide(db, dbs, t, dbs.previous_year, cols);
    if (new_year_side && !new_cols.empty())
      tr.new_year = ReadSide(db, dbs, t, dbs.new_year, cols);
    tr.match = tr.previous_year.present && tr.new_year.present &&
               tr.previous_year.rows == tr.new_year.rows &&
               tr.previous_year.checksum == tr.new_year.checksum;
    r.all_match = r.all_match && tr.match;
    r.tables.push_back(std::move(tr));
  }
  r.triggers_enabled = true;
  for (const char* table : kInvoiceTables) {
    const int n = new_tables.Has(table)
                      ? static_cast<int>(db.On(dbs.new_year).QueryInt(
                            "select count(*) from sys.triggers where parent_id = OBJECT_ID(" +
                            NLiteral(table) + ") and is_disabled = 0"))
                      : 0;
    r.invoice_triggers.emplace_back(table, n);
    r.triggers_enabled = r.triggers_enabled && n > 0;
  }
  if (new_year_side) r.audit_rows = CountAudit(db, dbs, new_tables);
  return r;
}

}  // namespace

std::uint64_t AddCanonicalValue(std::uint64_t h, const Variant& value) {
  switch (value.Type()) {
    case VarType::kEmpty:
    case VarType::kNull:
      return HashTagged(h, 'n', nullptr, 0, false);
    case VarType::kBoolean:
    case VarType::kInteger:
    case VarType::kLong:
    case VarType::kLongLong: {
      const std::int64_t v = value.Type() == VarType::kBoolean ? (value.ToBool() ? 1 : 0)
                                                                : value.ToInt64();
      return HashTagged(h, 'i', &v, sizeof v, false);
    }
    case VarType::kDouble: {
      double d = value.ToDouble();
      if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) < 9007199254740992.0) {
        const auto v = static_cast<std::int64_t>(d);
        return HashTagged(h, 'i', &v, sizeof v, false);
      }
      if (d == 0) d = 0;  // -0 and 0 are one value
      std::uint64_t bits;
      std::memcpy(&bits, &d, sizeof bits);
      return HashTagged(h, 'f', &bits, sizeof bits, false);
    }
    case VarType::kCurrency: {
      const std::string s = value.ToText().ToUtf8();
      return HashTagged(h, 'c', s.data(), s.size(), true);
    }
    case VarType::kDate: {
      const std::int64_t ms = std::llround(value.AsDate().serial * 86400000.0);
      return HashTagged(h, 'd', &ms, sizeof ms, false);
    }
    case VarType::kBytes: {
      const auto& b = value.AsBytes().data;
      return HashTagged(h, 'b', b.data(), b.size(), true);
    }
    default: {
      const std::string s = value.ToText().ToUtf8();
      return HashTagged(h, 't', s.data(), s.size(), true);
    }
  }
}

BeforeRun CheckBeforeRun(HostDb& db, const RunDatabases& dbs, bool count_audit) {
  BeforeRun b;
  const TableNames prev_tables(db, dbs.previous_year);
  const TableNames new_tables(db, dbs.new_year);
  b.hy_start = HyStart(db, dbs, prev_tables);
  b.hy_started = automation::IsDate(Variant(Text(b.hy_start)));
  for (const CarriedTable& t : CarriedTables()) {
    if (!prev_tables.Has(t.name)) b.missing.push_back({t.name, true});
    if (!new_tables.Has(t.name)) b.missing.push_back({t.name, false});
  }
  if (b.hy_started && b.missing.empty()) b.forecast = ForecastPurge(db, dbs);
  if (count_audit) b.audit_rows = CountAudit(db, dbs, new_tables);
  return b;
}

Reconciliation Reconcile(HostDb& db, const RunDatabases& dbs) { return Compare(db, dbs, true); }
Reconciliation ProjectCarry(HostDb& db, const RunDatabases& dbs) {
  return Compare(db, dbs, false);
}

std::string HexChecksum(std::uint64_t sum) {
  char buf[17];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(sum));
  return buf;
}

}  // namespace cli

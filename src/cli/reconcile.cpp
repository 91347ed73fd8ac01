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
  bool nullable = true;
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

// The columns of every carried table of one database, in table order, read
// with one catalog query. SQL Server's catalog names a rowversion column's
// type "timestamp".
class CarriedColumns {
 public:
  CarriedColumns(HostDb& db, const std::string& database) {
    std::string names;
    for (const CarriedTable& t : CarriedTables())
      names += (names.empty() ? "" : ", ") + NLiteral(t.name);
    const ado::ResultSet r = db.On(database).Query(
        "select TABLE_NAME, COLUMN_NAME, DATA_TYPE, IS_NULLABLE from INFORMATION_SCHEMA.COLUMNS "
        "where TABLE_NAME in (" +
        names + ") order by TABLE_NAME, ORDINAL_POSITION");
    for (const auto& row : r.rows) {
      const std::string table = row[0].ToText().ToUtf8();
      ColumnInfo c;
      c.name = row[1].ToText().ToUtf8();
      const std::string type = row[2].IsNull() ? "" : row[2].ToText().ToLowerAscii().ToUtf8();
      c.row_version = type == "timestamp" || type == "rowversion";
      c.nullable = row[3].IsNull() || !EqualsNoCase(row[3].ToText().ToUtf8(), "NO");
      if (type == "text") c.comparable_as = "varchar(max)";
      if (type == "ntext") c.comparable_as = "nvarchar(max)";
      if (type == "image") c.comparable_as = "varbinary(max)";
      if (tables_.empty() || !EqualsNoCase(tables_.back().first, table))
        tables_.emplace_back(table, std::vector<ColumnInfo>());
      tables_.back().second.push_back(std::move(c));
    }
  }
  // The columns of `table`; empty when the database has no such table.
  const std::vector<ColumnInfo>& Of(std::string_view table) const {
    static const std::vector<ColumnInfo> kNone;
    for (const auto& [name, cols] : tables_)
      if (EqualsNoCase(name, table)) return cols;
    return kNone;
  }

 private:
  std::vector<std::pair<std::string, std::vector<ColumnInfo>>> tables_;
};

// The columns both sides carry: the new year's non-row-version columns that
// the previous year's table also has. Such a column can hold Null on both
// sides only when both tables allow it.
std::vector<ColumnInfo> CommonColumns(const std::vector<ColumnInfo>& new_cols,
                                      const std::vector<ColumnInfo>& prev_cols) {
  std::vector<ColumnInfo> out;
  for (const auto& c : new_cols) {
    if (c.row_version) continue;
    const auto p = std::find_if(prev_cols.begin(), prev_cols.end(),
                                [&](const ColumnInfo& p) { return EqualsNoCase(p.name, c.name); });
    if (p == prev_cols.end()) continue;
    out.push_back(c);
    out.back().nullable = c.nullable && p->nullable;
  }
  return out;
}

// A column of `alias` as the forecast compares it: the legacy long types
// as their (max) types, which SQL Server can compare.
std::string Comparable(const ColumnInfo& c, std::string_view alias) {
  const std::string column = Bracket(alias) + "." + Bracket(c.name);
  return c.comparable_as.empty() ? column : "cast(" + column + " as " + c.comparable_as + ")";
}

// The columns of `alias`, as they are, or as the forecast compares them.
std::string ColumnList(const std::vector<ColumnInfo>& cols, std::string_view alias,
                       bool comparable = false) {
  std::string s;
  for (const auto& c : cols) {
    if (!s.empty()) s += ", ";
    s += comparable ? Comparable(c, alias) : Bracket(alias) + "." + Bracket(c.name);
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

// One carried row as the comparison of both years sees it: the hash of its
// key column and of all its compared columns.
struct RowHashes {
  std::uint64_t key;
  std::uint64_t row;
};

// Reads the carried rows of `t` in `database` on `session` (one of the new
// year's sessions, the database the run logs in to): their count and
// checksum and, when `rows` is given, each row's hashes (of column `key`
// and of the whole row).
Side ReadRowHashes(HostSession& session, const CarriedTable& t, const std::string& database,
                   const std::vector<ColumnInfo>& cols, std::size_t key,
                   std::vector<RowHashes>* rows) {
  Side side;
  side.present = true;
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
        if (rows == nullptr) return;
        const std::uint64_t k =
            key < row.size() ? Finish(AddCanonicalValue(0xCBF29CE484222325ull, row[key])) : 0;
        rows->push_back({k, Finish(h)});
      });
  return side;
}

Side ReadSide(HostSession& session, const CarriedTable& t, const std::string& database,
              const std::vector<ColumnInfo>& cols) {
  return ReadRowHashes(session, t, database, cols, cols.size(), nullptr);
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

// One column equal on both sides, two Nulls counting as equal (as in a set
// operation) where both sides may hold Null.
std::string Equal(const ColumnInfo& c) {
  const std::string o = Comparable(c, "o"), n = Comparable(c, "n");
  if (!c.nullable) return o + " = " + n;
  return "(" + o + " = " + n + " or " + o + " is null and " + n + " is null)";
}

// `terms[lo, hi)` joined by AND as a balanced tree of parentheses: a flat
// chain of a thousand terms is deeper than SQLite's expression limit.
std::string AllOf(const std::vector<std::string>& terms, std::size_t lo, std::size_t hi) {
  if (hi - lo == 1) return terms[lo];
  const std::size_t mid = lo + (hi - lo) / 2;
  return "(" + AllOf(terms, lo, mid) + " and " + AllOf(terms, mid, hi) + ")";
}

// The count of the new year's carried rows of `t` that equal no carried
// previous-year row over `cols`, as one set-based statement.
//
// Where a compared column cannot hold Null, an anti-join: each new-year
// row looks for its equal, and a row without one shows a Null in that
// column. The plain equality on that column lets the engine seek it (the
// table's key, as a rule) instead of reading the whole previous year: a new
// year that holds a few rows of its own costs a few seeks, and one that
// holds a full carried copy costs less than a set operation, which sorts
// both sides. Where every column may hold Null, EXCEPT, which compares
// Nulls as equal but reads both sides whole and counts distinct rows.
std::string DifferingQuery(const CarriedTable& t, const RunDatabases& dbs,
                           const std::vector<ColumnInfo>& cols) {
  const auto key = std::find_if(cols.begin(), cols.end(),
                                [](const ColumnInfo& c) { return !c.nullable; });
  if (key == cols.end()) {
    return "select count(*) from (select " + ColumnList(cols, "n", true) + " from " +
           CarriedFrom(t, dbs.new_year, "n") + " except select " + ColumnList(cols, "o", true) +
           " from " + CarriedFrom(t, dbs.previous_year, "o") + ") d";
  }
  std::vector<std::string> equal;
  equal.push_back(Equal(*key));  // first, for the engine that reads terms in order
  for (const auto& c : cols)
    if (&c != &*key) equal.push_back(Equal(c));
  return "select count(*) from " + TableOf(dbs.new_year, t.name) + " n left join " +
         TableOf(dbs.previous_year, t.name) + " o on " +
         SelectCondition(t, dbs.previous_year, "o") + " and " + AllOf(equal, 0, equal.size()) +
         " where " + SelectCondition(t, dbs.new_year, "n") + " and o." + Bracket(key->name) +
         " is null";
}

// The forecast and the reconciliation read each carried table on a session
// of its own, so that their cost is about that of the largest table.
constexpr std::size_t kReadSessions = 8;

// What the purge of each carried table will delete, and how much of it is
// not the same as a previous-year row (DifferingQuery). The catalog is read
// first, on the kept sessions; the tables are then counted side by side.
PurgeForecast ForecastPurge(HostDb& db, const RunDatabases& dbs) {
  PurgeForecast f;
  const CarriedColumns new_year(db, dbs.new_year), previous_year(db, dbs.previous_year);
  std::vector<std::vector<ColumnInfo>> compared;  // per table; empty: all differ
  std::vector<HostDb::Task> tasks;
  for (const CarriedTable& t : CarriedTables()) {
    PurgeCount& pc = f.tables.emplace_back();
    pc.table = t.name;
    const auto& new_cols = new_year.Of(t.name);
    const auto& prev_cols = previous_year.Of(t.name);
    pc.present = !new_cols.empty();
    compared.push_back(prev_cols.empty() ? std::vector<ColumnInfo>()
                                         : CommonColumns(new_cols, prev_cols));
  }
  for (std::size_t i = 0; i < f.tables.size(); ++i) {
    if (!f.tables[i].present) continue;
    tasks.push_back([&, i](HostSession& session) {
      const CarriedTable& t = CarriedTables()[i];
      PurgeCount& pc = f.tables[i];
      pc.rows = session.QueryInt("select count(*) from " + CarriedFrom(t, dbs.new_year, "n"));
      if (compared[i].empty())
        pc.differing = pc.rows;
      else if (pc.rows > 0)
        pc.differing = session.QueryInt(DifferingQuery(t, dbs, compared[i]));
    });
  }
  db.RunSideBySide(dbs.new_year, tasks, kReadSessions);
  for (const PurgeCount& pc : f.tables) {
    f.rows += pc.rows;
    f.differing += pc.differing;
  }
  return f;
}

// The catalog is read first, on the kept sessions; the tables' sides are
// then read side by side.
Reconciliation Compare(HostDb& db, const RunDatabases& dbs, bool previous_year_side,
                       bool new_year_side) {
  Reconciliation r;
  const TableNames new_tables(db, dbs.new_year);
  const CarriedColumns new_year(db, dbs.new_year), previous_year(db, dbs.previous_year);
  std::vector<std::vector<ColumnInfo>> compared;  // per table
  std::vector<HostDb::Task> tasks;
  for (const CarriedTable& t : CarriedTables()) {
    const std::size_t i = r.tables.size();
    TableReconciliation& tr = r.tables.emplace_back();
    tr.table = t.name;
    const auto& new_cols = new_year.Of(t.name);
    const auto& prev_cols = previous_year.Of(t.name);
    compared.push_back(CommonColumns(new_cols.empty() ? prev_cols : new_cols, prev_cols));
    if (previous_year_side && !prev_cols.empty())
      tasks.push_back([&, i](HostSession& session) {
        r.tables[i].previous_year =
            ReadSide(session, CarriedTables()[i], dbs.previous_year, compared[i]);
      });
    if (new_year_side && !new_cols.empty())
      tasks.push_back([&, i](HostSession& session) {
        r.tables[i].new_year = ReadSide(session, CarriedTables()[i], dbs.new_year, compared[i]);
      });
  }
  db.RunSideBySide(dbs.new_year, tasks, kReadSessions);
  r.all_match = true;
  for (TableReconciliation& tr : r.tables) {
    tr.match = tr.previous_year.present && tr.new_year.present &&
               tr.previous_year.rows == tr.new_year.rows &&
               tr.previous_year.checksum == tr.new_year.checksum;
    r.all_match = r.all_match && tr.match;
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

// The rows of `a` whose row hash `b` does not hold (as many times), in a
// multiset's sense; both sorted by row hash.
std::vector<RowHashes> Unmatched(const std::vector<RowHashes>& a, const std::vector<RowHashes>& b) {
  std::vector<RowHashes> out;
  std::size_t j = 0;
  for (const RowHashes& r : a) {
    while (j < b.size() && b[j].row < r.row) ++j;
    if (j < b.size() && b[j].row == r.row)
      ++j;
    else
      out.push_back(r);
  }
  return out;
}

void CountDifferences(TableDifference& d, std::vector<RowHashes>& prev,
                      std::vector<RowHashes>& now, bool keyed) {
  const auto by_row = [](const RowHashes& x, const RowHashes& y) { return x.row < y.row; };
  std::sort(prev.begin(), prev.end(), by_row);
  std::sort(now.begin(), now.end(), by_row);
  std::vector<RowHashes> removed = Unmatched(prev, now), added = Unmatched(now, prev);
  if (keyed) {
    // A row whose key both sides hold, with other values: changed.
    const auto by_key = [](const RowHashes& x, const RowHashes& y) { return x.key < y.key; };
    std::sort(removed.begin(), removed.end(), by_key);
    std::sort(added.begin(), added.end(), by_key);
    std::size_t i = 0, j = 0;
    while (i < removed.size() && j < added.size()) {
      if (removed[i].key < added[j].key) {
        ++i;
      } else if (added[j].key < removed[i].key) {
        ++j;
      } else {
        ++d.changed;
        ++i;
        ++j;
      }
    }
  }
  d.added = static_cast<std::int64_t>(added.size()) - d.changed;
  d.removed = static_cast<std::int64_t>(removed.size()) - d.changed;
}

}  // namespace

std::vector<TableDifference> CompareCarried(HostDb& db, const RunDatabases& dbs) {
  std::vector<TableDifference> out;
  const CarriedColumns new_year(db, dbs.new_year), previous_year(db, dbs.previous_year);
  std::vector<std::vector<ColumnInfo>> compared;
  std::vector<std::size_t> keys;
  std::vector<std::vector<RowHashes>> prev_rows(CarriedTables().size()),
      new_rows(CarriedTables().size());
  std::vector<HostDb::Task> tasks;
  for (const CarriedTable& t : CarriedTables()) {
    const std::size_t i = out.size();
    TableDifference& d = out.emplace_back();
    d.table = t.name;
    const auto& new_cols = new_year.Of(t.name);
    const auto& prev_cols = previous_year.Of(t.name);
    compared.push_back(CommonColumns(new_cols.empty() ? prev_cols : new_cols, prev_cols));
    const auto key = std::find_if(compared[i].begin(), compared[i].end(),
                                  [](const ColumnInfo& c) { return !c.nullable; });
    keys.push_back(static_cast<std::size_t>(key - compared[i].begin()));
    if (!prev_cols.empty())
      tasks.push_back([&, i](HostSession& session) {
        out[i].previous_year = ReadRowHashes(session, CarriedTables()[i], dbs.previous_year,
                                             compared[i], keys[i], &prev_rows[i]);
      });
    if (!new_cols.empty())
      tasks.push_back([&, i](HostSession& session) {
        out[i].new_year = ReadRowHashes(session, CarriedTables()[i], dbs.new_year, compared[i],
                                        keys[i], &new_rows[i]);
      });
  }
  db.RunSideBySide(dbs.new_year, tasks, kReadSessions);
  for (std::size_t i = 0; i < out.size(); ++i) {
    TableDifference& d = out[i];
    if (!d.previous_year.present || !d.new_year.present) continue;
    if (compared[i].empty()) {
      // Nothing to compare by: only the counts tell.
      d.added = std::max<std::int64_t>(0, d.new_year.rows - d.previous_year.rows);
      d.removed = std::max<std::int64_t>(0, d.previous_year.rows - d.new_year.rows);
    } else {
      CountDifferences(d, prev_rows[i], new_rows[i], keys[i] < compared[i].size());
    }
  }
  return out;
}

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
    case VarType::kCurrency:
    case VarType::kDecimal: {
      // The number's text without trailing zeros: 1.50 and 1.5 are one
      // value, and money and a decimal of the same number hash alike.
      const std::string s = value.ToText().ToUtf8();
      return HashTagged(h, 'c', s.data(), s.size(), true);
    }
    case VarType::kDate: {
      // The exact instant (to 100 ns) where the engine gave one.
      const std::int64_t ticks = automation::DateTicks(value.AsDate());
      return HashTagged(h, 'd', &ticks, sizeof ticks, false);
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

Reconciliation Reconcile(HostDb& db, const RunDatabases& dbs) {
  return Compare(db, dbs, true, true);
}
Reconciliation ProjectCarry(HostDb& db, const RunDatabases& dbs) {
  return Compare(db, dbs, true, false);
}
Reconciliation ReadNewYear(HostDb& db, const RunDatabases& dbs) {
  return Compare(db, dbs, false, true);
}

std::string HexChecksum(std::uint64_t sum) {
  char buf[17];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(sum));
  return buf;
}

}  // namespace cli

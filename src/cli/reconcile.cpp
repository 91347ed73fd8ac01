// The host program's own counts and checksums of the carried rows
// (reconcile.h): the forecast of the purge before a run, the comparison of
// both years after it, read straight from the server's files.
#include "reconcile.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>

#include "automation/conversion.h"
#include "automation/text.h"
#include "automation/variant.h"
#include "carried_tables.h"
#include "native_db.h"

namespace cli {

namespace {

struct ColumnInfo {
  std::string name;
  bool row_version = false;
  bool primary_key = false;
};

bool EqualsNoCase(std::string_view a, std::string_view b) {
  return automation::Text(a).EqualsNoCase(automation::Text(b));
}

// The columns of `table` in `schema`, in table order; empty when the table
// does not exist.
std::vector<ColumnInfo> Columns(NativeDb& db, const std::string& schema, const std::string& table) {
  std::vector<ColumnInfo> out;
  NativeStatement st = db.Prepare("select name, type, pk from pragma_table_info(" +
                                  QuoteSqliteText(table) + ", " + QuoteSqliteText(schema) + ")");
  while (st.Step()) {
    ColumnInfo c;
    c.name = std::string(st.TextAt(0));
    std::string type = automation::Text(st.TextAt(1)).ToLowerAscii().ToUtf8();
    c.row_version = type == "timestamp" || type == "rowversion";
    c.primary_key = st.Int(2) > 0;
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

std::string ColumnList(const std::vector<ColumnInfo>& cols, std::string_view alias) {
  std::string s;
  for (const auto& c : cols) {
    if (!s.empty()) s += ",";
    s += QuoteSqliteName(alias) + "." + QuoteSqliteName(c.name);
  }
  return s;
}

// FNV-1a over a value's storage class and bytes; the class byte keeps 1 and
// '1' apart.
std::uint64_t HashBytes(std::uint64_t h, const void* data, std::size_t n) {
  const auto* p = static_cast<const unsigned char*>(data);
  for (std::size_t i = 0; i < n; ++i) {
    h ^= p[i];
    h *= 0x100000001B3ull;
  }
  return h;
}

std::uint64_t Finish(std::uint64_t x) {
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

Side ReadSide(NativeDb& db, const CarriedTable& t, const std::string& schema,
              const std::vector<ColumnInfo>& cols) {
  Side side;
  side.present = true;
  if (cols.empty()) {
    side.rows =
        db.QueryInt("select count(*) from " + QuoteSqliteName(schema) + "." +
                    QuoteSqliteName(t.name) + " r where " + SelectCondition(t, schema, "r"));
    return side;
  }
  NativeStatement st =
      db.Prepare("select " + ColumnList(cols, "r") + " from " + QuoteSqliteName(schema) + "." +
                 QuoteSqliteName(t.name) + " r where " + SelectCondition(t, schema, "r"));
  const int n = static_cast<int>(cols.size());
  while (st.Step()) {
    std::uint64_t h = 0xCBF29CE484222325ull;
    for (int i = 0; i < n; ++i) {
      const unsigned char type = static_cast<unsigned char>(st.ColumnType(i));
      h = HashBytes(h, &type, 1);
      switch (type) {
        case SQLITE_INTEGER: {
          std::int64_t v = st.Int(i);
          h = HashBytes(h, &v, sizeof v);
          break;
        }
        case SQLITE_FLOAT: {
          double v = st.Real(i);
          h = HashBytes(h, &v, sizeof v);
          break;
        }
        case SQLITE_TEXT: {
          std::string_view v = st.TextAt(i);
          std::uint64_t len = v.size();
          h = HashBytes(HashBytes(h, &len, sizeof len), v.data(), v.size());
          break;
        }
        case SQLITE_BLOB: {
          std::string_view v = st.BlobAt(i);
          std::uint64_t len = v.size();
          h = HashBytes(HashBytes(h, &len, sizeof len), v.data(), v.size());
          break;
        }
        default:
          break;
      }
    }
    side.checksum += Finish(h);
    ++side.rows;
  }
  return side;
}

// A table as Transact-SQL sees it: a view reads like a table.
bool HasTable(NativeDb& db, const std::string& schema, const std::string& table) {
  return db.QueryInt("select count(*) from " + QuoteSqliteName(schema) +
                     ".sqlite_master where type in ('table', 'view') and name=" +
                     QuoteSqliteText(table) + " collate nocase") > 0;
}

std::optional<std::int64_t> CountAudit(NativeDb& db) {
  if (!HasTable(db, "main", "PurBillAudit")) return std::nullopt;
  return db.QueryInt("select count(*) from main.PurBillAudit");
}

// The HY start date of the previous year as the component reads it: the
// first row's cvalue, or its cDefault when cvalue is Null or empty.
std::string HyStart(NativeDb& db) {
  if (!HasTable(db, "prev", "AccInformation")) return {};
  NativeStatement st = db.Prepare(
      "select cvalue, cDefault from prev.AccInformation where cSysID='HY' and "
      "cName='dHYPeriodDate'");
  if (!st.Step()) return {};
  std::string value(st.TextAt(0));
  if (st.ColumnType(0) == SQLITE_NULL || value.empty()) value = std::string(st.TextAt(1));
  return value;
}

PurgeForecast ForecastPurge(NativeDb& db) {
  PurgeForecast f;
  for (const CarriedTable& t : CarriedTables()) {
    PurgeCount pc;
    pc.table = t.name;
    auto new_cols = Columns(db, "main", t.name);
    if (new_cols.empty()) {
      pc.present = false;
      f.tables.push_back(pc);
      continue;
    }
    const std::string from =
        "main." + QuoteSqliteName(t.name) + " n where " + SelectCondition(t, "main", "n");
    auto prev_cols = Columns(db, "prev", t.name);
    auto cols = CommonColumns(new_cols, prev_cols);
    if (prev_cols.empty() || cols.empty()) {
      pc.rows = db.QueryInt("select count(*) from " + from);
      pc.differing = pc.rows;
    } else {
      // A new-year row is the same as a previous-year row when every carried
      // column holds the same value ("is" treats two NULLs as equal). Key
      // columns are compared one by one so that the lookup uses the previous
      // year's key; the others as one row value, whose depth stays flat
      // however many columns there are (a chain of "and" is refused beyond
      // some 500 columns, SQL Server allows 1024).
      std::string same, old_values, new_values;
      for (const auto& c : cols) {
        if (c.primary_key) {
          same += " and o." + QuoteSqliteName(c.name) + " = n." + QuoteSqliteName(c.name);
          continue;
        }
        old_values += (old_values.empty() ? "o." : ", o.") + QuoteSqliteName(c.name);
        new_values += (new_values.empty() ? "n." : ", n.") + QuoteSqliteName(c.name);
      }
      if (!old_values.empty()) same += " and (" + old_values + ") is (" + new_values + ")";
      NativeStatement st =
          db.Prepare("select count(*), coalesce(sum(not exists (select 1 from prev." +
                     QuoteSqliteName(t.name) + " o where " + SelectCondition(t, "prev", "o") +
                     same + ")), 0) from " + from);
      if (st.Step()) {
        pc.rows = st.Int(0);
        pc.differing = st.Int(1);
      }
    }
    f.rows += pc.rows;
    f.differing += pc.differing;
    f.tables.push_back(pc);
  }
  return f;
}

Reconciliation Compare(const ServerFiles& files, bool new_year_side) {
  NativeDb db(files.new_year, NativeDb::Mode::kReadOnly, files.busy_ms);
  db.Attach(files.previous_year, "prev");
  // One read transaction, so that each side is read at one point in time.
  db.Exec("begin");
  Reconciliation r;
  r.all_match = true;
  for (const CarriedTable& t : CarriedTables()) {
    TableReconciliation tr;
    tr.table = t.name;
    auto new_cols = Columns(db, "main", t.name);
    auto prev_cols = Columns(db, "prev", t.name);
    auto cols = CommonColumns(new_cols.empty() ? prev_cols : new_cols, prev_cols);
    if (!prev_cols.empty()) tr.previous_year = ReadSide(db, t, "prev", cols);
    if (new_year_side && !new_cols.empty()) tr.new_year = ReadSide(db, t, "main", cols);
    tr.match = tr.previous_year.present && tr.new_year.present &&
               tr.previous_year.rows == tr.new_year.rows &&
               tr.previous_year.checksum == tr.new_year.checksum;
    r.all_match = r.all_match && tr.match;
    r.tables.push_back(std::move(tr));
  }
  r.triggers_enabled = true;
  for (const char* table : kInvoiceTables) {
    int n = static_cast<int>(
        db.QueryInt("select count(*) from main.sqlite_master where type='trigger' and tbl_name=" +
                    QuoteSqliteText(table) + " collate nocase"));
    r.invoice_triggers.emplace_back(table, n);
    r.triggers_enabled = r.triggers_enabled && n > 0;
  }
  if (new_year_side) r.audit_rows = CountAudit(db);
  db.Exec("commit");
  return r;
}

}  // namespace

BeforeRun CheckBeforeRun(const ServerFiles& files, bool count_audit) {
  NativeDb db(files.new_year, NativeDb::Mode::kReadOnly, files.busy_ms);
  db.Attach(files.previous_year, "prev");
  db.Exec("begin");
  BeforeRun b;
  b.hy_start = HyStart(db);
  b.hy_started = automation::IsDate(automation::Variant(automation::Text(b.hy_start)));
  for (const CarriedTable& t : CarriedTables()) {
    if (!HasTable(db, "prev", t.name)) b.missing.push_back({t.name, true});
    if (!HasTable(db, "main", t.name)) b.missing.push_back({t.name, false});
  }
  if (b.hy_started && b.missing.empty()) b.forecast = ForecastPurge(db);
  if (count_audit) b.audit_rows = CountAudit(db);
  db.Exec("commit");
  return b;
}

Reconciliation Reconcile(const ServerFiles& files) { return Compare(files, true); }
Reconciliation ProjectCarry(const ServerFiles& files) { return Compare(files, false); }

std::string HexChecksum(std::uint64_t sum) {
  char buf[17];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(sum));
  return buf;
}

}  // namespace cli

// The host program's own checks, counts and checksums of the carried rows
// (reconcile.h): the pre-flight checks and the forecast of the purge before
// a run, the comparison of both years after it, read through the run's
// provider.
#include "reconcile.h"

#include <algorithm>
#include <cstdio>

#include "ado/sql_types.h"
#include "automation/conversion.h"
#include "automation/text.h"
#include "automation/variant.h"
#include "carried_tables.h"

namespace cli {

namespace {

using automation::Text;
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

// The tables a run reads besides the carried ones: the start date's, and
// the one the sample server's invoice triggers write.
constexpr const char* kOtherTables[] = {"AccInformation", "PurBillAudit"};

// The columns of every carried table of one database, and of kOtherTables,
// in table order, read with one catalog query (a table or a view, which
// Transact-SQL reads like a table, has at least one column). SQL Server's
// catalog names a rowversion column's type "timestamp".
class CarriedColumns {
 public:
  CarriedColumns(HostDb& db, const std::string& database) {
    std::string names;
    for (const CarriedTable& t : CarriedTables())
      names += (names.empty() ? "" : ", ") + NLiteral(t.name);
    for (const char* t : kOtherTables) names += ", " + NLiteral(t);
    const ado::ResultSet r = db.On(database).Query(
        "select TABLE_NAME, COLUMN_NAME, DATA_TYPE, IS_NULLABLE from INFORMATION_SCHEMA.COLUMNS "
        "where TABLE_NAME in (" +
        names + ") order by TABLE_NAME, ORDINAL_POSITION");
    for (const auto& row : r.rows) {
      const std::string table = row[0].ToText().ToUtf8();
      ColumnInfo c;
      c.name = row[1].ToText().ToUtf8();
      const std::string type = row[2].IsNull() ? "" : row[2].ToText().ToLowerAscii().ToUtf8();
      c.row_version = ado::IsRowVersionTypeName(type);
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
  // Whether the database has `table`, one of those read.
  bool Has(std::string_view table) const { return !Of(table).empty(); }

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

// The carried rows of `t` in `database`, as a FROM clause with alias
// `alias`. A table whose rows are all carried has no WHERE, so that the
// engine counts its rows without reading them.
std::string CarriedFrom(const CarriedTable& t, const std::string& database,
                        std::string_view alias) {
  const std::string from = TableOf(database, t.name) + " " + Bracket(alias);
  if (t.filter == CarriedTable::Filter::kAll) return from;
  return from + " where " + SelectCondition(t, database, alias);
}

std::uint64_t Finish(std::uint64_t x) {
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

// BINARY_CHECKSUM of `values`, in their order. A long list is checksummed
// in parts and the parts' checksums checksummed again, within the engines'
// limits on a function's arguments.
std::string RowChecksum(const std::vector<std::string>& values, std::size_t lo, std::size_t hi) {
  constexpr std::size_t kMaxArguments = 100;
  std::string s;
  if (hi - lo <= kMaxArguments) {
    for (std::size_t k = lo; k < hi; ++k) s += (s.empty() ? "" : ", ") + values[k];
  } else {
    const std::size_t part = (hi - lo + kMaxArguments - 1) / kMaxArguments;
    for (std::size_t k = lo; k < hi; k += part)
      s += (s.empty() ? "" : ", ") + RowChecksum(values, k, std::min(hi, k + part));
  }
  return "binary_checksum(" + s + ")";
}

// A row's checksum: BINARY_CHECKSUM of the compared columns of `alias`.
std::string RowChecksumOf(const std::vector<ColumnInfo>& cols, std::string_view alias) {
  std::vector<std::string> values;
  for (const auto& c : cols) values.push_back(Comparable(c, alias));
  return RowChecksum(values, 0, values.size());
}

// The carried rows of `t` in `database`, counted and checksummed by the
// server in one statement, so that no row leaves it: the side's checksum is
// made of the sum of the rows' BINARY_CHECKSUMs (as bigint: 2^31 rows of
// any ints fit). The sum does not depend on the order of the rows, counts a
// repeated row each time, and changes with any one changed value unless
// the row's checksum collides (one in 2^32 on the embedded server). One
// checksum per row, since reading each row's values for it is most of the
// statement's cost.
Side ReadDigest(HostSession& session, const CarriedTable& t, const std::string& database,
                const std::vector<ColumnInfo>& cols) {
  Side side;
  side.present = true;
  if (cols.empty()) {
    side.rows = session.QueryInt("select count(*) from " + CarriedFrom(t, database, "r"));
    return side;
  }
  const ado::ResultSet r = session.Query("select count(*), sum(cast(" + RowChecksumOf(cols, "r") +
                                         " as bigint)) from " + CarriedFrom(t, database, "r"));
  const auto number = [&](std::size_t k) -> std::uint64_t {
    if (r.rows.empty() || r.rows[0].size() <= k || !r.rows[0][k].IsNumeric()) return 0;
    return static_cast<std::uint64_t>(r.rows[0][k].ToInt64());
  };
  side.rows = static_cast<std::int64_t>(number(0));
  side.checksum = Finish(number(1) ^ (number(0) << 40));
  return side;
}

std::optional<std::int64_t> CountAudit(HostDb& db, const RunDatabases& dbs,
                                       const CarriedColumns& new_year) {
  if (!new_year.Has("PurBillAudit")) return std::nullopt;
  return db.On(dbs.new_year).QueryInt("select count(*) from PurBillAudit");
}

// The HY start date of the previous year as the component reads it: the
// first row's cvalue, or its cDefault when cvalue is Null or empty.
std::string HyStart(HostDb& db, const RunDatabases& dbs, const CarriedColumns& previous_year) {
  if (!previous_year.Has("AccInformation")) return {};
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
// both sides; whether the sought row is carried is asked of that row
// alone (SeekCondition), so that the seeks read nothing else of the
// previous year. Where every column may hold Null, EXCEPT, which compares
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
         SeekCondition(t, dbs.previous_year, "o") + " and " + AllOf(equal, 0, equal.size()) +
         " where " + SelectCondition(t, dbs.new_year, "n") + " and o." + Bracket(key->name) +
         " is null";
}

// The forecast and the reconciliation read each carried table on a session
// of its own, so that their cost is about that of the largest table.
constexpr std::size_t kReadSessions = 8;

// The sessions worth logging in for reads of about `rows` rows: one more
// for each this many. A further session's login and first read of the
// catalogue cost about as much as reading a few thousand rows, so a small
// account is read on the kept session alone, and a server of many small
// accounts does not log in eight sessions for each of them.
constexpr std::int64_t kRowsPerSession = 10000;

std::size_t SessionsFor(std::int64_t rows) {
  return static_cast<std::size_t>(
      std::clamp<std::int64_t>(rows / kRowsPerSession + 1, 1, kReadSessions));
}

// Whether the server's BINARY_CHECKSUM mixes the bits of its values, so
// that a sum of row checksums can stand for the rows (ReadDigest). A
// checksum that is linear in the bytes of its values (an XOR of shifted
// bytes) is not such a one: two edits of a row that change bytes alike
// leave it as it was. For four texts of one length of which the fourth is
// the XOR of the other three, the values of a linear checksum XOR to zero;
// those of a mixing one almost never do.
bool ChecksumMixes(HostSession& session) {
  const ado::ResultSet r = session.Query(
      "select binary_checksum(N'AAAAAAAA'), binary_checksum(N'BBBBBBBB'), "
      "binary_checksum(N'CCCCCCCC'), binary_checksum(N'@@@@@@@@')");
  if (r.rows.empty() || r.rows[0].size() != 4) return false;
  std::uint32_t x = 0;
  for (const Variant& v : r.rows[0]) {
    if (!v.IsNumeric()) return false;
    x ^= static_cast<std::uint32_t>(v.ToInt64());
  }
  return x != 0;
}

// Below this many new-year rows a table is compared row by row at once: a
// few seeks cost less than reading the previous year's digest to see
// whether it may answer (as before a first run, when the new year holds a
// few rows of its own).
constexpr std::int64_t kDigestFromRows = 1000;

// What the forecast knows of one table as it goes.
struct TableForecast {
  std::vector<ColumnInfo> compared;  // empty: every new-year row differs
  std::optional<Side> new_side, previous_side;
  bool done = false;  // `differing` is known
};

// The carried tables' indexes in the order their reads go to the
// sessions: the largest first by `rows` (one per table; ties in table
// order), so that the largest tables are not left to start last while the
// other sessions stand idle.
std::vector<std::size_t> LargestFirst(const std::vector<std::int64_t>& rows) {
  std::vector<std::size_t> order(rows.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return rows[a] > rows[b]; });
  return order;
}

// What the purge of each carried table will delete, and how much of it is
// not the same as a previous-year row; with `new_year_side`, the new
// year's side of every table as well. `new_year` and `previous_year` are
// the two databases' catalogues. Each table's new-year rows are counted
// first, on the kept session; the reads that follow go side by side (the
// tables', and both years' of one table), the largest tables first, on as
// many sessions as they are worth (SessionsFor): for a table with few
// new-year rows, their comparison row by row (DifferingQuery); for one with
// many, the digests of both years, where equal digests give 0 (see
// CheckBeforeRun); and the new year's digest of the others when it is to be
// kept. What is then still open is counted by DifferingQuery.
PurgeForecast ForecastPurge(HostDb& db, const RunDatabases& dbs, const CarriedColumns& new_year,
                            const CarriedColumns& previous_year,
                            std::optional<Reconciliation>* new_year_side) {
  PurgeForecast f;
  const bool by_digest = ChecksumMixes(db.On(dbs.new_year));
  std::vector<TableForecast> state;
  for (const CarriedTable& t : CarriedTables()) {
    PurgeCount& pc = f.tables.emplace_back();
    pc.table = t.name;
    const auto& new_cols = new_year.Of(t.name);
    const auto& prev_cols = previous_year.Of(t.name);
    pc.present = !new_cols.empty();
    state.emplace_back().compared =
        prev_cols.empty() ? std::vector<ColumnInfo>() : CommonColumns(new_cols, prev_cols);
    state.back().done = !pc.present;
  }
  const auto table = [](std::size_t i) -> const CarriedTable& { return CarriedTables()[i]; };
  const auto count_differing = [&](HostSession& session, std::size_t i) {
    f.tables[i].differing = session.QueryInt(DifferingQuery(table(i), dbs, state[i].compared));
    state[i].done = true;
  };
  // The counts, on the kept session: how much there is to read decides how
  // many sessions the next rounds log in.
  for (std::size_t i = 0; i < f.tables.size(); ++i) {
    if (state[i].done) continue;
    TableForecast& s = state[i];
    PurgeCount& pc = f.tables[i];
    pc.rows = db.On(dbs.new_year)
                  .QueryInt("select count(*) from " + CarriedFrom(table(i), dbs.new_year, "n"));
    if (s.compared.empty()) pc.differing = pc.rows;
    s.done = s.compared.empty() || pc.rows == 0;
  }
  std::vector<HostDb::Task> tasks;
  std::vector<std::int64_t> rows;
  for (const PurgeCount& pc : f.tables) rows.push_back(pc.rows);
  std::int64_t to_read = 0;
  for (const std::size_t i : LargestFirst(rows)) {
    if (!f.tables[i].present) continue;
    const bool by_rows = !state[i].done && (!by_digest || rows[i] < kDigestFromRows);
    const bool by_digests = !state[i].done && !by_rows;
    if (by_rows) {
      tasks.push_back([&, i](HostSession& session) { count_differing(session, i); });
      to_read += rows[i];
    }
    if (by_digests) {
      tasks.push_back([&, i](HostSession& session) {
        state[i].previous_side =
            ReadDigest(session, table(i), dbs.previous_year, state[i].compared);
      });
      to_read += rows[i];
    }
    if (by_digests || new_year_side) {
      tasks.push_back([&, i](HostSession& session) {
        state[i].new_side = ReadDigest(session, table(i), dbs.new_year, state[i].compared);
      });
      to_read += rows[i];
    }
  }
  db.RunSideBySide(dbs.new_year, tasks, SessionsFor(to_read));
  tasks.clear();
  to_read = 0;
  for (std::size_t i = 0; i < f.tables.size(); ++i) {
    TableForecast& s = state[i];
    if (s.done) continue;
    if (s.previous_side->rows == s.new_side->rows &&
        s.previous_side->checksum == s.new_side->checksum) {
      s.done = true;  // differing 0
      continue;
    }
    tasks.push_back([&, i](HostSession& session) { count_differing(session, i); });
    to_read += rows[i];
  }
  db.RunSideBySide(dbs.new_year, tasks, SessionsFor(to_read));
  for (const PurgeCount& pc : f.tables) {
    f.rows += pc.rows;
    f.differing += pc.differing;
  }
  if (new_year_side) {
    Reconciliation sides;
    for (std::size_t i = 0; i < f.tables.size(); ++i) {
      TableReconciliation& tr = sides.tables.emplace_back();
      tr.table = f.tables[i].table;
      if (state[i].new_side) tr.new_year = *state[i].new_side;
    }
    *new_year_side = std::move(sides);
  }
  return f;
}

// The catalog is read first, on the kept sessions; the tables' sides are
// then read side by side, the largest tables first by `expected_rows`
// (per carried table, in table order; empty: in table order).
Reconciliation Compare(HostDb& db, const RunDatabases& dbs, bool previous_year_side,
                       bool new_year_side, const std::vector<std::int64_t>& expected_rows) {
  Reconciliation r;
  const CarriedColumns new_year(db, dbs.new_year), previous_year(db, dbs.previous_year);
  std::vector<std::vector<ColumnInfo>> compared;  // per table
  for (const CarriedTable& t : CarriedTables()) {
    r.tables.emplace_back().table = t.name;
    const auto& new_cols = new_year.Of(t.name);
    const auto& prev_cols = previous_year.Of(t.name);
    compared.push_back(CommonColumns(new_cols.empty() ? prev_cols : new_cols, prev_cols));
  }
  std::vector<HostDb::Task> tasks;
  const bool expected = expected_rows.size() == r.tables.size();
  // Without expected rows, as many sessions as may help; with them, as many
  // as the reads are worth (each side reads about as many rows).
  std::int64_t to_read = 0;
  for (const std::int64_t rows : expected_rows) to_read += std::max<std::int64_t>(rows, 0);
  to_read *= (previous_year_side ? 1 : 0) + (new_year_side ? 1 : 0);
  const std::size_t sessions = expected ? SessionsFor(to_read) : kReadSessions;
  for (const std::size_t i :
       LargestFirst(expected ? expected_rows : std::vector<std::int64_t>(r.tables.size(), 0))) {
    const CarriedTable& t = CarriedTables()[i];
    const auto& new_cols = new_year.Of(t.name);
    const auto& prev_cols = previous_year.Of(t.name);
    if (previous_year_side && !prev_cols.empty())
      tasks.push_back([&, i](HostSession& session) {
        r.tables[i].previous_year =
            ReadDigest(session, CarriedTables()[i], dbs.previous_year, compared[i]);
      });
    if (new_year_side && !new_cols.empty())
      tasks.push_back([&, i](HostSession& session) {
        r.tables[i].new_year = ReadDigest(session, CarriedTables()[i], dbs.new_year, compared[i]);
      });
  }
  db.RunSideBySide(dbs.new_year, tasks, sessions);
  r.all_match = true;
  for (TableReconciliation& tr : r.tables) {
    tr.match = tr.previous_year.present && tr.new_year.present &&
               tr.previous_year.rows == tr.new_year.rows &&
               tr.previous_year.checksum == tr.new_year.checksum;
    r.all_match = r.all_match && tr.match;
  }
  r.triggers_enabled = true;
  for (const char* table : kInvoiceTables) {
    const int n = new_year.Has(table)
                      ? static_cast<int>(db.On(dbs.new_year).QueryInt(
                            "select count(*) from sys.triggers where parent_id = OBJECT_ID(" +
                            NLiteral(table) + ") and is_disabled = 0"))
                      : 0;
    r.invoice_triggers.emplace_back(table, n);
    r.triggers_enabled = r.triggers_enabled && n > 0;
  }
  if (new_year_side) r.audit_rows = CountAudit(db, dbs, new_year);
  return r;
}

// The carried rows of `from` that no carried row of `to` equals, as a
// set (EXCEPT, each distinct row once): rows compare by their key `key`
// (when given) and their checksum (RowChecksumOf), so that, as in the
// side's checksum, texts that differ in case alone differ too.
std::string RowsNotIn(const CarriedTable& t, const std::string& from, const std::string& to,
                      const std::vector<ColumnInfo>& cols, const ColumnInfo* key) {
  const auto list = [&](std::string_view alias) {
    return (key ? Comparable(*key, alias) + " as k, " : std::string()) +
           RowChecksumOf(cols, alias) + " as h";
  };
  return "select " + list("a") + " from " + CarriedFrom(t, from, "a") + " except select " +
         list("b") + " from " + CarriedFrom(t, to, "b");
}

// Counts, on the server, how the two years' carried rows of `t` differ:
// the new year's rows that no previous-year row equals and the reverse,
// and of those the keys (the first compared column that cannot hold Null)
// that both sides hold, which are changed rows. Only counts come back.
void CountDifferences(HostSession& session, const CarriedTable& t, const RunDatabases& dbs,
                      const std::vector<ColumnInfo>& cols, TableDifference& d) {
  const auto key =
      std::find_if(cols.begin(), cols.end(), [](const ColumnInfo& c) { return !c.nullable; });
  const ColumnInfo* k = key == cols.end() ? nullptr : &*key;
  const std::string added = RowsNotIn(t, dbs.new_year, dbs.previous_year, cols, k);
  const std::string removed = RowsNotIn(t, dbs.previous_year, dbs.new_year, cols, k);
  const std::int64_t not_in_previous =
      session.QueryInt("select count(*) from (" + added + ") d");
  const std::int64_t not_in_new = session.QueryInt("select count(*) from (" + removed + ") d");
  if (k != nullptr && not_in_previous > 0 && not_in_new > 0)
    d.changed = session.QueryInt("select count(*) from (select k from (" + added +
                                 ") a intersect select k from (" + removed + ") r) c");
  d.added = not_in_previous - d.changed;
  d.removed = not_in_new - d.changed;
}

}  // namespace

std::vector<TableDifference> CompareCarried(HostDb& db, const RunDatabases& dbs) {
  const Reconciliation digests = Reconcile(db, dbs);
  const CarriedColumns new_year(db, dbs.new_year), previous_year(db, dbs.previous_year);
  std::vector<TableDifference> out;
  std::vector<HostDb::Task> tasks;
  for (const TableReconciliation& tr : digests.tables) {
    const std::size_t i = out.size();
    TableDifference& d = out.emplace_back();
    d.table = tr.table;
    d.previous_year = tr.previous_year;
    d.new_year = tr.new_year;
    if (tr.match || !d.previous_year.present || !d.new_year.present) continue;
    std::vector<ColumnInfo> cols =
        CommonColumns(new_year.Of(tr.table), previous_year.Of(tr.table));
    if (cols.empty()) {
      // Nothing to compare by: only the counts tell.
      d.added = std::max<std::int64_t>(0, d.new_year.rows - d.previous_year.rows);
      d.removed = std::max<std::int64_t>(0, d.previous_year.rows - d.new_year.rows);
      continue;
    }
    tasks.push_back([&, i, cols = std::move(cols)](HostSession& session) {
      CountDifferences(session, CarriedTables()[i], dbs, cols, out[i]);
    });
  }
  db.RunSideBySide(dbs.new_year, tasks, kReadSessions);
  return out;
}

BeforeRun CheckBeforeRun(HostDb& db, const RunDatabases& dbs, bool count_audit,
                         bool read_new_year) {
  BeforeRun b;
  const CarriedColumns previous_year(db, dbs.previous_year), new_year(db, dbs.new_year);
  b.hy_start = HyStart(db, dbs, previous_year);
  b.hy_started = automation::IsDate(Variant(Text(b.hy_start)));
  for (const CarriedTable& t : CarriedTables()) {
    if (!previous_year.Has(t.name)) b.missing.push_back({t.name, true});
    if (!new_year.Has(t.name)) b.missing.push_back({t.name, false});
  }
  if (b.hy_started && b.missing.empty())
    b.forecast =
        ForecastPurge(db, dbs, new_year, previous_year, read_new_year ? &b.new_year : nullptr);
  if (count_audit) b.audit_rows = CountAudit(db, dbs, new_year);
  return b;
}

Reconciliation Reconcile(HostDb& db, const RunDatabases& dbs,
                         const std::vector<std::int64_t>& expected_rows) {
  return Compare(db, dbs, true, true, expected_rows);
}
Reconciliation ProjectCarry(HostDb& db, const RunDatabases& dbs,
                            const std::vector<std::int64_t>& expected_rows) {
  return Compare(db, dbs, true, false, expected_rows);
}

std::string HexChecksum(std::uint64_t sum) {
  char buf[17];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(sum));
  return buf;
}

}  // namespace cli

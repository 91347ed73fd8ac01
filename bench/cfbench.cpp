// cfbench: the helper of tools/bench.sh.
//
//   cfbench measure --out FILE [--stdin FILE] [--stdout FILE] -- PROGRAM ARGS...
//       runs the program, writes {"wall_ms","user_s","sys_s","maxrss_kb","exit"}
//       as JSON to FILE (peak resident memory from the kernel's accounting);
//   cfbench script --trace FILE --server DIR --database NAME
//       prints, for the sqlite3 command-line program, the statements that
//       the traced run sent on the connection of database NAME, translated
//       to SQLite by the server's own translation, with the ATTACH and
//       PRAGMA lines the server uses and a marker before each statement;
//   cfbench checksum DIR
//       prints one content checksum per database of a server folder (row
//       versions left out), so the two engines' results can be compared;
//   cfbench report BENCHDIR SIZE...
//       prints the markdown tables of bench/README.md from the files that
//       tools/bench.sh left in BENCHDIR/<SIZE>/<CASE>/ (CASE first and
//       rerun; per side SIDE-<r>.json, the traces and the bare timer output).
//   cfbench batch-report DIR
//       prints the fixed cost of an account in a batch from what
//       tools/bench-batch.sh left in DIR (per run, the batch's measure and
//       the records it kept).
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "automation/error.h"
#include "automation/text.h"
#include "content_hash.h"
#include "sqlserver/server.h"
#include "sqlserver/translate.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

[[noreturn]] void Fail(const std::string& why) {
  std::cerr << "cfbench: " << why << "\n";
  std::exit(2);
}

std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

std::string QuoteIdent(const std::string& name) {
  std::string out = "\"";
  for (char c : name) out += c == '"' ? std::string("\"\"") : std::string(1, c);
  return out + "\"";
}

std::string QuoteText(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("''") : std::string(1, c);
  return out + "'";
}

// ---------------------------------------------------------------- measure

int Measure(int argc, char** argv) {
  std::string out_file, stdin_file, stdout_file;
  int i = 2;
  for (; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--") {
      ++i;
      break;
    }
    if (i + 1 >= argc) Fail("missing value for " + a);
    if (a == "--out")
      out_file = argv[++i];
    else if (a == "--stdin")
      stdin_file = argv[++i];
    else if (a == "--stdout")
      stdout_file = argv[++i];
    else
      Fail("unknown option " + a);
  }
  if (i >= argc || out_file.empty()) Fail("usage: cfbench measure --out FILE -- PROGRAM ARGS...");
  auto start = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid < 0) Fail("fork failed");
  if (pid == 0) {
    if (!stdin_file.empty()) {
      int fd = open(stdin_file.c_str(), O_RDONLY);
      if (fd < 0) _exit(126);
      dup2(fd, 0);
    }
    if (!stdout_file.empty()) {
      int fd = open(stdout_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (fd < 0) _exit(126);
      dup2(fd, 1);
    }
    execvp(argv[i], argv + i);
    _exit(127);
  }
  int status = 0;
  struct rusage usage {};
  if (wait4(pid, &status, 0, &usage) != pid) Fail("wait failed");
  double wall =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  json j = {{"wall_ms", wall},
            {"user_s", usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6},
            {"sys_s", usage.ru_stime.tv_sec + usage.ru_stime.tv_usec / 1e6},
            {"maxrss_kb", usage.ru_maxrss},
            {"exit", WIFEXITED(status) ? WEXITSTATUS(status) : -1}};
  std::ofstream(out_file) << j.dump() << "\n";
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

// ---------------------------------------------------------------- trace

struct TraceOp {
  std::int64_t seq = 0;
  std::string db, op, sql;
  std::int64_t rows = 0;
  double ms = 0;
};

std::vector<TraceOp> ReadTrace(const fs::path& file) {
  std::ifstream in(file);
  if (!in) Fail("cannot read " + file.string());
  std::vector<TraceOp> ops;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    json j = json::parse(line);
    TraceOp op;
    op.seq = j.value("seq", std::int64_t{0});
    op.db = j.value("db", std::string());
    op.op = j.value("op", std::string());
    if (j.contains("sql") && j["sql"].is_string()) op.sql = j["sql"];
    if (j.contains("rows") && j["rows"].is_number()) op.rows = j["rows"];
    if (j.contains("ms") && j["ms"].is_number()) op.ms = j["ms"];
    ops.push_back(op);
  }
  return ops;
}

// Where a traced operation's time belongs.
std::string Phase(const TraceOp& op) {
  if (op.op == "commit") return "commit";
  if (op.op != "execute" && op.op != "query") return "other";
  const std::string sql = Lower(op.sql);
  if (sql.find("ua_account_sub") != std::string::npos) return "registry";
  if (sql.find("updateaccountinfo") != std::string::npos) return "workflow";
  if (sql.rfind("alter table", 0) == 0) return "triggers";
  if (sql.rfind("delete from", 0) == 0) return "purge";
  if (sql.rfind("insert into", 0) == 0 || sql.rfind("select top 1", 0) == 0) return "copy";
  return "other";
}

// ---------------------------------------------------------------- script

// The settings the server gives every database it opens or attaches (see
// the provider): rollback journal, synchronous FULL, and its page cache.
void Settings(std::ostream& out, const std::string& schema, const std::string& cache_size) {
  out << "PRAGMA " << schema << ".journal_mode=DELETE;\n";
  out << "PRAGMA " << schema << ".synchronous=FULL;\n";
  if (!cache_size.empty()) out << "PRAGMA " << schema << ".cache_size=" << cache_size << ";\n";
}

// The triggers of `table` in `db_file`, as CREATE statements.
std::vector<std::string> TriggersOf(const fs::path& db_file, const std::string& table) {
  sqlite3* db = nullptr;
  std::vector<std::string> out;
  if (sqlite3_open_v2(db_file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    Fail("cannot open " + db_file.string());
  }
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(db,
                     "select name, sql from sqlite_master where type='trigger' and "
                     "lower(tbl_name)=lower(?1) order by name",
                     -1, &stmt, nullptr);
  sqlite3_bind_text(stmt, 1, table.c_str(), -1, SQLITE_TRANSIENT);
  while (sqlite3_step(stmt) == SQLITE_ROW) {
    out.push_back(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)));
    out.push_back(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 1)));
  }
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  return out;
}

int Script(int argc, char** argv) {
  fs::path trace_file, server;
  std::string database,
      cache_size = std::getenv("BENCH_CACHE_SIZE") ? std::getenv("BENCH_CACHE_SIZE") : "";
  for (int i = 2; i + 1 < argc; i += 2) {
    std::string a = argv[i];
    if (a == "--trace")
      trace_file = argv[i + 1];
    else if (a == "--server")
      server = argv[i + 1];
    else if (a == "--database")
      database = argv[i + 1];
    else if (a == "--cache-size")
      cache_size = argv[i + 1];
    else
      Fail("unknown option " + a);
  }
  if (trace_file.empty() || server.empty() || database.empty()) {
    Fail("usage: cfbench script --trace FILE --server DIR --database NAME");
  }
  const automation::Text main_db = automation::Text::FromUtf8(database);
  struct Step {
    TraceOp op;
    sqlserver::Translation t;
  };
  std::vector<Step> steps;
  std::vector<automation::Text> attach;
  std::set<std::string> seen;
  for (const TraceOp& op : ReadTrace(trace_file)) {
    if (!automation::Text::FromUtf8(op.db).EqualsNoCase(main_db)) continue;
    Step step{op, {}};
    if (op.op == "execute" || op.op == "query") {
      try {
        step.t = sqlserver::Translate(automation::Text::FromUtf8(op.sql), main_db);
      } catch (const automation::Error& e) {
        Fail("statement " + std::to_string(op.seq) + " does not translate: " + e.what());
      }
      for (const auto& name : step.t.databases) {
        if (!name.EqualsNoCase(main_db) && seen.insert(Lower(name.ToUtf8())).second) {
          attach.push_back(name);
        }
      }
    }
    steps.push_back(std::move(step));
  }
  // The server attaches a database when a statement first names it; SQLite
  // refuses to change an attached database's settings inside a transaction,
  // so the bare script attaches them all before it begins.
  std::ostringstream out;
  out << ".bail on\n.headers off\n.mode list\n.timer on\n.print @@ setup\n";
  Settings(out, "main", cache_size);
  for (const auto& name : attach) {
    fs::path file = sqlserver::DatabasePath(server, name);
    out << "ATTACH " << QuoteText(file.string()) << " AS " << QuoteIdent(name.ToUtf8()) << ";\n";
    Settings(out, QuoteIdent(name.ToUtf8()), cache_size);
  }
  for (const Step& step : steps) {
    const TraceOp& op = step.op;
    const sqlserver::Translation& t = step.t;
    if (op.op == "begin") {
      out << ".print @@ " << op.seq << "\nBEGIN;\n";
    } else if (op.op == "commit") {
      out << ".print @@ " << op.seq << "\nCOMMIT;\n";
    } else if (op.op == "rollback") {
      out << ".print @@ " << op.seq << "\nROLLBACK;\n";
    } else if (op.op == "execute" || op.op == "query") {
      out << ".print @@ " << op.seq << "\n";
      using sqlserver::StatementKind;
      switch (t.kind) {
        case StatementKind::kSetOption:
          break;  // connection state only: nothing to run
        case StatementKind::kDisableTriggers: {
          // The server keeps the definitions and drops the triggers.
          auto trig = TriggersOf(sqlserver::DatabasePath(server, main_db), t.table.ToUtf8());
          out << "CREATE TABLE IF NOT EXISTS bench_saved_triggers(tbl, name, sql);\n";
          for (std::size_t k = 0; k + 1 < trig.size(); k += 2) {
            out << "INSERT INTO bench_saved_triggers VALUES(" << QuoteText(t.table.ToUtf8()) << ","
                << QuoteText(trig[k]) << "," << QuoteText(trig[k + 1]) << ");\n";
            out << "DROP TRIGGER " << QuoteIdent(trig[k]) << ";\n";
          }
          break;
        }
        case StatementKind::kEnableTriggers: {
          auto trig = TriggersOf(sqlserver::DatabasePath(server, main_db), t.table.ToUtf8());
          for (std::size_t k = 0; k + 1 < trig.size(); k += 2) out << trig[k + 1] << ";\n";
          out << "DELETE FROM bench_saved_triggers WHERE tbl=" << QuoteText(t.table.ToUtf8())
              << ";\n";
          break;
        }
        default:
          out << t.sqlite << ";\n";
      }
    }
  }
  std::cout << out.str();
  return 0;
}

// ---------------------------------------------------------------- checksum

using tqtest::ContentHash;

std::uint64_t Checksum(const fs::path& file) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    Fail("cannot open " + file.string());
  }
  auto rows = [&](const std::string& sql, auto&& f) {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr) != SQLITE_OK) Fail(sqlite3_errmsg(db));
    while (sqlite3_step(s) == SQLITE_ROW) f(s);
    sqlite3_finalize(s);
  };
  auto text = [](sqlite3_stmt* s, int i) {
    const unsigned char* t = sqlite3_column_text(s, i);
    return std::string(t ? reinterpret_cast<const char*>(t) : "NULL");
  };
  std::vector<std::string> tables;
  rows(
      "select name from sqlite_master where type='table' and name not like 'bench_%' "
      "and name not like 'sqlite_%' order by name",
      [&](sqlite3_stmt* s) { tables.push_back(text(s, 0)); });
  std::uint64_t sum = 0;
  for (const auto& t : tables) {
    std::string cols;
    rows("PRAGMA table_info(" + QuoteIdent(t) + ")", [&](sqlite3_stmt* s) {
      std::string type = Lower(text(s, 2));
      if (type.rfind("timestamp", 0) == 0 || type.rfind("rowversion", 0) == 0) return;
      if (!cols.empty()) cols += ',';
      cols += QuoteIdent(text(s, 1));
    });
    if (cols.empty()) continue;
    std::uint64_t acc = 0, n = 0;
    rows("select " + cols + " from " + QuoteIdent(t), [&](sqlite3_stmt* s) {
      std::string row;
      for (int i = 0; i < sqlite3_column_count(s); ++i) {
        row.append(std::to_string(sqlite3_column_type(s, i))).append(":");
        row.append(text(s, i)).append("\x1f");
      }
      acc += ContentHash(row);
      ++n;
    });
    // Empty tables count as absent: the server keeps its (empty) bookkeeping
    // table of switched-off triggers, the bare script its own.
    if (n > 0) sum += ContentHash(t + "/" + std::to_string(acc) + "/" + std::to_string(n));
  }
  sqlite3_close(db);
  return sum;
}

int ChecksumCmd(int argc, char** argv) {
  if (argc < 3) Fail("usage: cfbench checksum DIR");
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(argv[2])) {
    if (e.path().extension() == ".db") files.push_back(e.path());
  }
  std::sort(files.begin(), files.end());
  for (const auto& f : files) {
    std::printf("%s %016llx\n", f.stem().c_str(), static_cast<unsigned long long>(Checksum(f)));
  }
  return 0;
}

// ---------------------------------------------------------------- report

json ReadJson(const fs::path& file) {
  std::ifstream in(file);
  if (!in) Fail("cannot read " + file.string());
  return json::parse(in);
}

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const std::size_t h = v.size() / 2;
  return v.size() % 2 ? v[h] : (v[h - 1] + v[h]) / 2;
}

double Best(const std::vector<double>& v) {
  return v.empty() ? 0 : *std::min_element(v.begin(), v.end());
}

double Ratio(double a, double b) { return b > 0 ? a / b : 0; }

std::string Fixed(double v, int digits = 3) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", digits, v);
  return buf;
}

// "best (median)" of a series of seconds.
std::string BestMedian(const std::vector<double>& v) {
  if (v.empty()) return "–";
  return Fixed(Best(v)) + " (" + Fixed(Median(v)) + ")";
}

// Seconds per marker of a sqlite3 `.timer on` output.
std::map<std::string, double> BareTimes(const fs::path& file) {
  std::map<std::string, double> t;
  std::ifstream in(file);
  std::string line, marker = "setup";
  while (std::getline(in, line)) {
    if (line.rfind("@@ ", 0) == 0) {
      marker = line.substr(3);
    } else if (line.rfind("Run Time: real ", 0) == 0) {
      t[marker] += std::atof(line.c_str() + 15);
    }
  }
  return t;
}

const std::vector<std::string> kPhases = {"purge",    "copy",     "registry", "commit",
                                          "triggers", "workflow", "other"};

// The ratio of the best wall times that a case must stay within at a size,
// the program against the bare engine.
struct Target {
  const char* case_name;
  const char* size;
  double max_ratio;
};
constexpr Target kTargets[] = {
    {"first", "1000000", 1.02}, {"rerun", "100000", 1.25}, {"rerun", "1000000", 1.05}};
// At 1M rows: the whole default run through TDS against the same run
// in-process, and the reconciliation's own cost as a share of the run.
constexpr const char* kTargetSize = "1000000";
constexpr double kMaxTdsRatio = 1.10;
constexpr double kMaxReconciliationShare = 0.15;

// What one traced run did inside its transaction.
struct TracedRun {
  std::map<std::string, double> phase;  // seconds per phase
  double in_tx = 0;                     // seconds from BEGIN to COMMIT
  std::size_t statements = 0;           // execute and query operations
  std::int64_t rows_copied = 0;
};

TracedRun ReadTracedRun(const fs::path& file) {
  TracedRun run;
  bool open_tx = false;
  for (const auto& op : ReadTrace(file)) {
    if (op.op == "execute" || op.op == "query") ++run.statements;
    const std::string p = Phase(op);
    if (op.op == "begin") open_tx = true;
    if (open_tx) {
      run.phase[p] += op.ms / 1000;
      run.in_tx += op.ms / 1000;
    }
    if (op.op == "commit" || op.op == "rollback") open_tx = false;
    if (p == "copy" && op.op == "execute") run.rows_copied += op.rows;
  }
  return run;
}

// The timed runs of one side of one case: SIDE-<r>.json, r = 1, 2, ...,
// and, where the side leaves them, the per-run transaction figures.
struct Side {
  std::vector<double> wall, rss;  // seconds, MiB
  std::vector<double> in_tx, outside;
  std::map<std::string, std::vector<double>> phase;
  std::set<std::size_t> statements;
  std::int64_t rows_copied = 0;
  std::string sum;  // the content checksum of its result

  bool empty() const { return wall.empty(); }
  void AddTransaction(const TracedRun& run) {
    in_tx.push_back(run.in_tx);
    outside.push_back(wall[in_tx.size() - 1] - run.in_tx);
    for (const auto& p : kPhases) {
      auto it = run.phase.find(p);
      phase[p].push_back(it == run.phase.end() ? 0 : it->second);
    }
  }
};

std::string ReadAll(const fs::path& file) {
  std::ifstream in(file);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// `trace_prefix` names the side's traces ("" for none); the bare side's
// transaction comes from its timer output, mapped to phases by the trace
// its script was made from.
Side ReadSide(const fs::path& dir, const std::string& side, const std::string& trace_prefix) {
  Side s;
  for (int r = 1;; ++r) {
    const fs::path file = dir / (side + "-" + std::to_string(r) + ".json");
    if (!fs::exists(file)) break;
    json j = ReadJson(file);
    if (j.value("exit", -1) != 0) Fail(file.string() + ": the run failed");
    s.wall.push_back(j["wall_ms"].get<double>() / 1000);
    s.rss.push_back(j["maxrss_kb"].get<double>() / 1024);
    if (!trace_prefix.empty()) {
      TracedRun run = ReadTracedRun(dir / (trace_prefix + std::to_string(r) + ".jsonl"));
      s.statements.insert(run.statements);
      s.rows_copied = run.rows_copied;
      s.AddTransaction(run);
    } else if (side == "bare") {
      std::map<std::string, std::string> phase_of_seq;
      for (const auto& op : ReadTrace(dir / "script-trace.jsonl")) {
        phase_of_seq[std::to_string(op.seq)] = Phase(op);
      }
      TracedRun run;
      for (const auto& [marker, secs] :
           BareTimes(dir / ("bare-timer-" + std::to_string(r) + ".txt"))) {
        if (marker == "setup") continue;  // settings and ATTACH, before the transaction
        auto it = phase_of_seq.find(marker);
        run.phase[it == phase_of_seq.end() ? "other" : it->second] += secs;
        run.in_tx += secs;
      }
      s.AddTransaction(run);
    }
  }
  if (s.statements.size() > 1) Fail(dir.string() + ": the statement count differs between runs");
  s.sum = ReadAll(dir / (side + ".sum"));
  return s;
}

std::string Same(const Side& a, const Side& b) {
  if (a.sum.empty() || b.sum.empty()) return "?";
  return a.sum == b.sum ? "yes" : "NO";
}

// "≤ max met" or "missed" at the target size, "–" at the others.
std::string AtMost(const std::string& size, double value, double max) {
  if (size != kTargetSize) return "–";
  return "≤ " + Fixed(max, 2) + (value <= max ? " met" : " **missed**");
}

std::string TargetOf(const std::string& case_name, const std::string& size, double ratio) {
  for (const Target& t : kTargets) {
    if (case_name == t.case_name && size == t.size) {
      return "≤ " + Fixed(t.max_ratio, 2) + (ratio <= t.max_ratio ? " met" : " **missed**");
    }
  }
  return "–";
}

int Report(int argc, char** argv) {
  if (argc < 4) Fail("usage: cfbench report BENCHDIR SIZE...");
  const fs::path dir = argv[2];
  std::string tds_skipped = ReadAll(dir / "tds-skipped.txt");
  while (!tds_skipped.empty() && tds_skipped.back() == '\n') tds_skipped.pop_back();
  std::ostringstream bare, reconcile, tds, phase, mem;
  std::size_t repeats = 0;
  bare << "| rows | case | ours (s) | bare sqlite3 (s) | ratio | median ratio | target "
          "| in transaction, ours / bare (s) | rows/s | statements | same result |\n"
          "|---:|---|---:|---:|---:|---:|---|---:|---:|---:|:---:|\n";
  reconcile << "| rows | case | without (s) | with (s) | reconciliation (s) | with / without "
               "| share of the run | target | same result |\n"
               "|---:|---|---:|---:|---:|---:|---:|---|:---:|\n";
  tds << "| rows | case | in-process (s) | through TDS (s) | ratio | median ratio "
         "| in transaction, in-process / TDS (s) | same result |\n"
         "|---:|---|---:|---:|---:|---:|---:|:---:|\n";
  std::ostringstream whole;
  whole << "| rows | case | in-process (s) | through TDS (s) | ratio | median ratio | target "
           "| same result |\n|---:|---|---:|---:|---:|---:|---|:---:|\n";
  phase << "| rows | case | side |";
  for (const auto& p : kPhases) phase << " " << p << " |";
  phase << " outside the transaction |\n|---:|---|---|";
  for (std::size_t k = 0; k <= kPhases.size(); ++k) phase << "---:|";
  phase << "\n";
  mem << "| rows | case | ours | bare sqlite3 | with reconciliation | through TDS (client) "
         "| through TDS with reconciliation (client) |\n|---:|---|---:|---:|---:|---:|---:|\n";
  for (int i = 3; i < argc; ++i) {
    const std::string size = argv[i];
    for (const std::string case_name : {"first", "rerun"}) {
      const fs::path d = dir / size / case_name;
      const Side ours = ReadSide(d, "ours", "trace-");
      const Side base = ReadSide(d, "bare", "");
      const Side rec = ReadSide(d, "reconcile", "reconcile-trace-");
      const Side net = ReadSide(d, "tds", "tds-trace-");
      const Side net_rec = ReadSide(d, "tdsreconcile", "tdsreconcile-trace-");
      if (ours.empty() || base.empty()) Fail(d.string() + ": no runs of ours or bare");
      repeats = std::max(repeats, ours.wall.size());
      const std::string label = "| " + size + " | " + case_name + " | ";
      const double ratio = Ratio(Best(ours.wall), Best(base.wall));
      bare << label << BestMedian(ours.wall) << " | " << BestMedian(base.wall) << " | "
           << Fixed(ratio) << " | " << Fixed(Ratio(Median(ours.wall), Median(base.wall))) << " | "
           << TargetOf(case_name, size, ratio) << " | " << Fixed(Median(ours.in_tx)) << " / "
           << Fixed(Median(base.in_tx)) << " | "
           << Fixed(Ratio(static_cast<double>(ours.rows_copied), Best(ours.wall)), 0) << " | "
           << *ours.statements.begin() << " | " << Same(ours, base) << " |\n";
      if (!rec.empty()) {
        reconcile << label << BestMedian(ours.wall) << " | " << BestMedian(rec.wall) << " | "
                  << Fixed(Best(rec.wall) - Best(ours.wall)) << " ("
                  << Fixed(Median(rec.wall) - Median(ours.wall)) << ") | "
                  << Fixed(Ratio(Best(rec.wall), Best(ours.wall))) << " | ";
        const double share = Ratio(Best(rec.wall) - Best(ours.wall), Best(ours.wall));
        reconcile << Fixed(100 * share, 1) << " % | "
                  << AtMost(size, share, kMaxReconciliationShare) << " | " << Same(ours, rec)
                  << " |\n";
      }
      if (!rec.empty() && !net_rec.empty()) {
        const double ratio = Ratio(Best(net_rec.wall), Best(rec.wall));
        whole << label << BestMedian(rec.wall) << " | " << BestMedian(net_rec.wall) << " | "
              << Fixed(ratio) << " | " << Fixed(Ratio(Median(net_rec.wall), Median(rec.wall)))
              << " | " << AtMost(size, ratio, kMaxTdsRatio) << " | " << Same(ours, net_rec)
              << " |\n";
      }
      if (!net.empty()) {
        tds << label << BestMedian(ours.wall) << " | " << BestMedian(net.wall) << " | "
            << Fixed(Ratio(Best(net.wall), Best(ours.wall))) << " | "
            << Fixed(Ratio(Median(net.wall), Median(ours.wall))) << " | "
            << Fixed(Median(ours.in_tx)) << " / " << Fixed(Median(net.in_tx)) << " | "
            << Same(ours, net) << " |\n";
      }
      for (const auto& [name, side] :
           {std::pair<const char*, const Side*>{"ours", &ours}, {"bare", &base}, {"tds", &net}}) {
        if (side->empty()) continue;
        phase << label << name << " |";
        for (const auto& p : kPhases) phase << " " << Fixed(Median(side->phase.at(p))) << " |";
        phase << " " << Fixed(Median(side->outside)) << " |\n";
      }
      auto rss = [](const Side& s) {
        return s.empty() ? std::string("–") : Fixed(Median(s.rss), 1);
      };
      mem << label << rss(ours) << " | " << rss(base) << " | " << rss(rec) << " | " << rss(net)
          << " | " << rss(net_rec) << " |\n";
    }
  }
  std::cout << "Seconds are the wall time of the whole process, best of " << repeats
            << " runs (median in brackets); a ratio is of the best times, the median ratio of "
               "the medians. Case first: the new year without the carried copy; rerun: into a "
               "new year that already holds a full carried copy.\n\n"
            << "### The program against the bare engine (`--yes --no-reconcile`)\n\n"
            << bare.str() << "\n### The reconciliation's own cost (a run with and without "
            << "`--no-reconcile`)\n\n"
            << reconcile.str() << "\n### Through TDS against in-process (`--connection` to "
            << "tqsqlserver on the loopback, against `--server`)\n\n";
  if (!tds_skipped.empty()) {
    std::cout << "Skipped: " << tds_skipped << "\n";
  } else {
    std::cout << tds.str()
              << "\n### The whole default run through TDS against in-process (reconciliation "
                 "included)\n\n"
              << whole.str();
  }
  std::cout << "\n### Where the time goes (seconds, median of the runs)\n\n"
            << phase.str() << "\n### Peak resident memory (MiB, median of the runs)\n\n"
            << mem.str();
  return 0;
}

// ---------------------------------------------------------------- batch

// The operations of one record's trace, in milliseconds: the opens,
// statements, begin and commit of the run it records.
double TraceMs(const json& record) {
  double ms = 0;
  for (const json& op : record.value("trace", json::array())) {
    const json line = op.is_string() ? json::parse(op.get<std::string>()) : op;
    if (line.contains("ms") && line["ms"].is_number()) ms += line["ms"].get<double>();
  }
  return ms;
}

// `cfbench batch-report DIR`: the fixed cost of an account in a batch,
// from what tools/bench-batch.sh left in DIR: per run r, batch-<r>.json
// (as measure writes it) and state-<r>/, the history that batch kept (a
// record per account, with its trace). The cost outside the statements is
// the batch's wall time less every account's operations, per account that
// was carried: the program's start, the catalogue reads and the forecast
// of all accounts, each account's pre-flight, registry reads, component
// load and record.
int BatchReport(int argc, char** argv) {
  if (argc != 3) Fail("usage: cfbench batch-report DIR");
  const fs::path dir = argv[2];
  std::vector<double> wall, statements, outside;
  std::size_t carried = 0, accounts = 0;
  int runs = 0;
  for (int r = 1;; ++r) {
    const fs::path measured = dir / ("batch-" + std::to_string(r) + ".json");
    if (!fs::exists(measured)) break;
    std::ifstream in(measured);
    const json m = json::parse(in);
    double ms = 0;
    std::size_t committed = 0, records = 0;
    const fs::path runs_dir = dir / ("state-" + std::to_string(r)) / "tqhyjz" / "runs";
    for (const auto& e : fs::directory_iterator(runs_dir)) {
      const std::string name = e.path().filename().string();
      if (name.empty() || name[0] == '.' || e.path().extension() != ".json") continue;
      std::ifstream rin(e.path());
      const json record = json::parse(rin);
      if (!record.contains("account") || !record["account"].is_string()) continue;
      ++records;
      if (record.value("committed", false)) ++committed;
      ms += TraceMs(record);
    }
    if (committed == 0) Fail("run " + std::to_string(r) + " carried no account");
    wall.push_back(m["wall_ms"].get<double>());
    statements.push_back(ms);
    outside.push_back((m["wall_ms"].get<double>() - ms) / static_cast<double>(committed));
    carried = committed;
    accounts = records;
    ++runs;
  }
  if (runs == 0) Fail("no batch-1.json in " + dir.string());
  std::cout << "Best of " << runs << " batches (median in brackets); " << carried
            << " accounts carried in each (" << accounts << " records).\n\n"
            << "| batch (s) | its accounts' operations (s) | outside them, per account carried (ms) |\n"
            << "|---:|---:|---:|\n"
            << "| " << Fixed(Best(wall) / 1000) << " (" << Fixed(Median(wall) / 1000) << ") | "
            << Fixed(Best(statements) / 1000) << " (" << Fixed(Median(statements) / 1000)
            << ") | " << Fixed(Best(outside), 1) << " (" << Fixed(Median(outside), 1) << ") |\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) Fail("usage: cfbench measure|script|checksum|report|batch-report ...");
  const std::string cmd = argv[1];
  try {
    if (cmd == "measure") return Measure(argc, argv);
    if (cmd == "script") return Script(argc, argv);
    if (cmd == "checksum") return ChecksumCmd(argc, argv);
    if (cmd == "report") return Report(argc, argv);
    if (cmd == "batch-report") return BatchReport(argc, argv);
  } catch (const std::exception& e) {
    Fail(e.what());
  }
  Fail("unknown command " + cmd);
}

// The `run` command (run_command.h): checks the server folder and the
// catalogue, forecasts the purge, runs the carry-forward through the
// component with the run's observer, reconciles both years and reports it
// all on the terminal or as JSON.
#include "run_command.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <system_error>
#include <vector>

#include "ado/observer.h"
#include "automation/dispatch.h"
#include "automation/error.h"
#include "automation/registry.h"
#include "automation/variant.h"
#include "carried_tables.h"
#include "connect_check.h"
#include "console.h"
#include "history.h"
#include "host/UiServices.h"
#include "interrupt.h"
#include "host_db.h"
#include "names.h"
#include "odbc/odbc_provider.h"
#include "reconcile.h"
#include "registration.h"
#include "registry_check.h"
#include "run_observer.h"
#include "sqlserver/server.h"
#include "suite/suite.h"
#include "trace_file.h"

namespace cli {

namespace {

using automation::Text;
using automation::Variant;
using json = nlohmann::ordered_json;

// A refusal or failure found by the program itself, before or around the
// component's run: its message goes to the user and the run ends with 1.
struct Refusal {
  std::string message;
};

// Standard output for the human-readable report. With --json the report
// goes to standard error and standard output carries the JSON alone.
class Report {
 public:
  explicit Report(bool json) : json_(json) {
    if (json_) {
      std::fflush(stdout);
      saved_stdout_ = dup(STDOUT_FILENO);
      dup2(STDERR_FILENO, STDOUT_FILENO);
    }
  }
  ~Report() { RestoreStdout(); }
  Report(const Report&) = delete;
  Report& operator=(const Report&) = delete;

  void Print(const std::string& text) {
    std::fputs(text.c_str(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
  }
  // Writes `result` on the real standard output.
  void Emit(const json& result) {
    if (!json_) return;
    RestoreStdout();
    std::cout << Json(result) << std::endl;
  }
  static std::string Json(const json& result) {
    return result.dump(2, ' ', false, json::error_handler_t::replace);
  }
  // What an interrupt that ends the program at once writes: `line`, and
  // `result` completed by it on the real standard output under --json.
  InterruptWatch::Leave Leave(json result, const std::string& line, int status) const {
    result["error"] = line;
    result["ended"] = nullptr;
    result["interrupted"] = true;
    result["exit_code"] = status;
    return {line, json_ ? Json(result) + "\n" : std::string(),
            saved_stdout_ >= 0 ? saved_stdout_ : STDOUT_FILENO, status};
  }

 private:
  void RestoreStdout() {
    if (saved_stdout_ < 0) return;
    std::fflush(stdout);
    dup2(saved_stdout_, STDOUT_FILENO);
    close(saved_stdout_);
    saved_stdout_ = -1;
    // A write that failed so far went to standard error (a reader that went
    // away); whether the result reaches standard output is judged afresh.
    std::clearerr(stdout);
  }
  bool json_;
  int saved_stdout_ = -1;
};

std::int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string PadRight(std::string s, std::size_t width) {
  // Table names are ASCII; pad by bytes.
  if (s.size() < width) s.resize(width, ' ');
  return s;
}
std::string PadLeft(std::string s, std::size_t width) {
  if (s.size() < width) s.insert(0, width - s.size(), ' ');
  return s;
}

std::filesystem::path CheckServerFolder(const std::string& server) {
  namespace fs = std::filesystem;
  // The server names its databases, and the component its connections, as
  // Unicode text: a path of other bytes could not be named to it.
  if (!IsUtf8(server))
    throw Refusal{"The server folder's path " + Printable(server) +
                  " is not valid UTF-8 (\\xNN shows the bytes that are not); rename the folder "
                  "or reach it through a path that is."};
  std::error_code ec;
  fs::path dir = fs::absolute(server, ec);
  if (ec) throw Refusal{"The server folder " + server + " cannot be found: " + ec.message() + "."};
  if (!fs::exists(dir, ec)) throw Refusal{"The server folder " + dir.string() + " does not exist."};
  if (!fs::is_directory(dir, ec))
    throw Refusal{"The server folder " + dir.string() + " is not a folder."};
  if (access(dir.c_str(), R_OK | X_OK) != 0)
    throw Refusal{"The server folder " + dir.string() + " cannot be read (permission denied)."};
  return dir;
}

// The databases of a folder for a message: all of them when they are few,
// else the first few and the count.
std::string DescribeDatabases(const std::vector<Text>& databases) {
  constexpr std::size_t kShown = 10;
  if (databases.empty()) return " The folder holds no database.";
  std::string names;
  for (std::size_t i = 0; i < databases.size() && i < kShown; ++i)
    names += (i == 0 ? "" : ", ") + databases[i].ToUtf8();
  if (databases.size() <= kShown) return " It holds: " + names + ".";
  return " It holds " + Thousands(static_cast<std::int64_t>(databases.size())) +
         " databases, the first " + std::to_string(kShown) + ": " + names + ", ...";
}

std::filesystem::path FindDatabase(const std::filesystem::path& dir, const std::string& name,
                                   const std::string& what) {
  try {
    return sqlserver::DatabasePath(dir, Text(name));
  } catch (const automation::Error& e) {
    std::vector<Text> known;
    try {
      known = sqlserver::ListDatabases(dir);
    } catch (const automation::Error&) {
    }
    // The database is there but cannot be used (its file is another
    // database's too, say): the server's own reason.
    for (const Text& db : known)
      if (db.EqualsNoCase(Text(name))) throw Refusal{e.what()};
    std::string message =
        "There is no " + what + " " + name + " in the server folder " + dir.string() + ".";
    // The same letters, composed in one name and decomposed in the other:
    // the user cannot see the difference, so it is named.
    for (const Text& db : known) {
      if (!DifferOnlyInNormalisation(db.ToUtf8(), name)) continue;
      throw Refusal{message + " The folder holds " + db.ToUtf8() + ", whose name differs from " +
                    name +
                    " only in its Unicode normalisation (composed against decomposed letters, "
                    "NFC against NFD); give the name as the folder spells it, or rename the "
                    "file."};
    }
    throw Refusal{message + DescribeDatabases(known)};
  }
}

json SideJson(const Side& s) {
  if (!s.present) return nullptr;
  return json{{"rows", s.rows}, {"checksum", HexChecksum(s.checksum)}};
}

void PrintForecast(Report& out, const PurgeForecast& f, const std::string& new_db, bool dry_run) {
  const char* will = dry_run ? "would" : "will";
  out.Print(
      std::string("Before the carry-forward: the purge ") + will + " delete " + Thousands(f.rows) +
      " rows in " + new_db + "; " + Thousands(f.differing) +
      " of them are not the same as a previous-year row (documents already entered in the new "
      "year, which the carry-forward " +
      will + " replace).");
  std::string per_table;
  for (const auto& t : f.tables) {
    if (!t.present)
      out.Print("  Note: table " + t.table + " does not exist in " + new_db + ".");
    else if (t.differing)
      per_table += (per_table.empty() ? "" : ", ") + t.table + " " + Thousands(t.differing);
  }
  if (!per_table.empty()) out.Print("  Replaced by table: " + per_table + ".");
}

void PrintReconciliation(Report& out, const Console& console, const Reconciliation& r,
                         const RunObserver& observer, bool dry_run, const std::string& prev_db,
                         const std::string& new_db) {
  out.Print("");
  out.Print(dry_run ? "What the carry-forward would carry (" + prev_db + " -> " + new_db + "):"
                    : "Reconciliation (" + prev_db + " -> " + new_db + "):");
  out.Print("  " + PadRight("table", 18) + PadLeft("previous year", 12) + "  " +
            PadRight("checksum", 16) + PadLeft(dry_run ? "copied" : "new year", 12) + "  " +
            PadRight(dry_run ? "" : "checksum", 16) + "  match");
  for (const auto& t : r.tables) {
    std::string line = "  " + PadRight(t.table, 18);
    line +=
        PadLeft(t.previous_year.present ? Thousands(t.previous_year.rows) : "missing", 12) + "  ";
    line += PadRight(t.previous_year.present ? HexChecksum(t.previous_year.checksum) : "-", 16);
    bool match = t.match;
    if (dry_run) {
      auto it = observer.Copies().find(t.table);
      std::int64_t copied = it == observer.Copies().end() ? -1 : it->second.rows;
      line += PadLeft(copied < 0 ? "-" : Thousands(copied), 12) + "  " + PadRight("", 16);
      match = t.previous_year.present && copied == t.previous_year.rows;
    } else {
      line += PadLeft(t.new_year.present ? Thousands(t.new_year.rows) : "missing", 12) + "  ";
      line += PadRight(t.new_year.present ? HexChecksum(t.new_year.checksum) : "-", 16);
    }
    line += "  " + (match ? console.Paint("yes", kGreen) : console.Paint("NO", kRed));
    out.Print(line);
  }
  if (!dry_run) {
    std::string trig = "  Invoice triggers in " + new_db + ":";
    for (const auto& [table, n] : r.invoice_triggers)
      trig += " " + table + " " +
              (n > 0 ? std::to_string(n) + " enabled" : console.Paint("none enabled", kRed)) + ";";
    trig.pop_back();
    out.Print(trig + ".");
  }
}

// Reads one text of the message catalogue through the suite, as the
// component will; raises the suite's error (naming the file and the fault)
// when the catalogue cannot be read or is not valid.
void CheckCatalog() {
  auto catalog = automation::QueryRef<tqhyjz::host::TextCatalog>(
      automation::CreateObject(Text(tqhyjz::host::kProgIdTextCatalog)));
  if (!catalog) automation::Raise(automation::kErrAutomation, "the text catalogue is not usable");
  automation::VariantArray keys;
  keys.items.push_back(Variant(Text(u"N6.HY.TQHYJZ.00001")));
  catalog->GetText(Variant(std::move(keys)));
}

json FailureJson(const FailedOperation& f) {
  return {{"step", DescribeStep(f.step)}, {"table", f.step.table}, {"database", f.database},
          {"operation", f.operation},     {"statement", f.sql},    {"message", f.message}};
}

// What a failed statement of a committed run left undone, in the user's terms.
std::string Consequence(const Step& step) {
  using K = Step::Kind;
  switch (step.kind) {
    case K::kRegistryQuery:
    case K::kRegistryInsert:
    case K::kRegistryUpdate:
      return "the subsystem registry (tqsystem..UA_ACCOUNT_SUB) was not updated";
    case K::kWorkflow:
      return "the workflow table n6workflow..UpdateAccountInfo was not emptied";
    case K::kTriggersOn:
      return "the triggers of " + step.table + " were not switched back on";
    default:
      return "a statement of the run failed";
  }
}

// The run went through, but the reconciliation found these tables different.
std::string DifferencesText(const std::vector<std::string>& tables) {
  std::string names;
  for (const auto& t : tables) names += (names.empty() ? "" : ", ") + t;
  return "the reconciliation found differences in: " + names;
}

json ForecastJson(const PurgeForecast& f) {
  json tables = json::array();
  for (const auto& t : f.tables)
    tables.push_back(
        {{"table", t.table}, {"present", t.present}, {"rows", t.rows}, {"differing", t.differing}});
  return {{"rows", f.rows}, {"differing", f.differing}, {"tables", tables}};
}

std::string JoinNames(const std::vector<Text>& names) {
  std::string s;
  for (const Text& n : names) s += (s.empty() ? "" : ", ") + n.ToUtf8();
  return s;
}

// ---- The result --------------------------------------------------------------

// Everything a run found and did, filled by the phases in order (check,
// forecast, confirm, run, verify); the terminal and the JSON writers print
// only this.
struct RunResult {
  // What the run is about.
  bool dry_run = false;
  std::string server;      // --server as given
  std::string connection;  // --connection as given, a password masked
  std::string login;       // the login connection string, secrets masked
  std::string account, year;
  std::string new_db, prev_db;
  std::string started;  // when the command began, UtcTimestamp()
  // The program itself refused or failed (exit status 1): its message.
  std::optional<std::string> refusal;

  // check: what recovery did on the embedded server (nullopt elsewhere).
  std::optional<sqlserver::Recovery> recovered;
  // check: the pre-flight reads, with the purge forecast when there is one.
  std::optional<BeforeRun> before;
  // check: the registry's rows of the account that the run changes.
  std::optional<RegistryState> registry_before;
  // check: the account was carried into this database before, as the
  // kept history or the registry shows (empty: neither does).
  std::string carried_before;
  // forecast: the new year's carried rows before the run (counts and
  // checksums), read unless the reconciliation is left out.
  std::optional<Reconciliation> new_year_before;
  // forecast: why the run asks for consent (empty: it does not).
  std::string consent;
  // confirm: the library registered for this run (empty: none).
  std::string registered_library;

  // run: set once the component was called.
  bool ran = false;
  std::shared_ptr<RunObserver> observer;
  std::string message_log;
  std::optional<std::string> escaped;  // the error the component's call raised
  bool returned_true = false;
  bool committed = false;    // a commit succeeded, outside a dry run
  bool ran_through = false;  // returned True without an error
  // An interrupt came while the component ran: it stopped the run (or, once
  // the commit had begun, let it finish) and the report says so.
  bool interrupted = false;

  // settle: a commit that failed was looked for afterwards, on a new
  // connection: what the registry and the carried tables show.
  enum class Settled { kNo, kCommitted, kRolledBack, kUnknown } settled = Settled::kNo;
  std::string commit_error;  // the failed commit's message
  std::string settle_error;  // why it could not be looked for (kUnknown)

  // verify: the reconciliation (or, for a dry run, the carried side).
  bool verified = false;  // the reconciliation was attempted
  std::optional<Reconciliation> reconciliation;
  std::optional<std::string> reconciliation_error;
  std::vector<std::string> differing;  // the carried tables that did not match
  // The registry's update of the previous year ran and closed no row.
  bool registry_unclosed = false;

  // Went through: committed (or, for a dry run, rolled back at its end) as
  // the run means to, the component's True, or a commit found afterwards.
  bool WentThrough() const { return ran_through || settled == Settled::kCommitted; }
  // Whether the data may have changed: the exit status then tells what
  // happened to them, whether or not the report could be written.
  bool DataMayHaveChanged() const { return committed || settled == Settled::kUnknown; }
  int ExitCode() const {
    if (refusal) return 1;
    if (settled == Settled::kUnknown) return kExitCommitUnknown;
    if (interrupted && !committed) return kExitInterrupted;
    if (!WentThrough()) return 1;
    return differing.empty() && !registry_unclosed ? 0 : kReconciliationDiffers;
  }
  std::string PreviousYear() const { return std::to_string(std::stoi(year) - 1); }
  // The copies' rows by table, -1 when a table was not copied.
  std::int64_t Copied(const std::string& table) const {
    if (!observer) return -1;
    auto it = observer->Copies().find(table);
    return it == observer->Copies().end() ? -1 : it->second.rows;
  }
  // A dry run carries what the previous year holds; a committed run matches
  // when both sides do.
  bool Matches(const TableReconciliation& t) const {
    return dry_run ? t.previous_year.present && Copied(t.table) == t.previous_year.rows : t.match;
  }
};

// What the checks after a committed run found wrong, in the user's terms;
// empty when nothing.
std::string AfterRunProblems(const RunResult& r) {
  std::string text = r.differing.empty() ? std::string() : DifferencesText(r.differing);
  if (r.registry_unclosed)
    text += (text.empty() ? "" : "; ") + std::string("the registry's update of ") +
            r.PreviousYear() +
            " closed no row (tqsystem..UA_ACCOUNT_SUB holds no HY row of account " + r.account +
            " for that year), so the registry does not show the previous year as closed";
  return text;
}

// What was found out about a commit that failed.
std::string SettledText(const RunResult& r) {
  using S = RunResult::Settled;
  const std::string failed = "The commit failed (" + r.commit_error + ")";
  switch (r.settled) {
    case S::kCommitted:
      return failed +
             "; on a new connection the registry and the carried tables show that it "
             "was committed.";
    case S::kRolledBack:
      return failed +
             "; on a new connection the registry and the carried tables show that it "
             "was not: the run was rolled back.";
    case S::kUnknown:
      return failed + ", and what happened cannot be found out (" + r.settle_error +
             "): the outcome of the commit is unknown. " + r.new_db +
             " may hold the carried documents or its documents of before. Check "
             "tqsystem..UA_ACCOUNT_SUB: a row of account " +
             r.account + " for " + r.year + " and HY, with its row of " + r.PreviousYear() +
             " closed (bClosing 1), shows that it was committed; or run the same command again "
             "once the server can be reached, which carries the same documents again either way.";
    case S::kNo:
      break;
  }
  return {};
}

// ---- The terminal writer ---------------------------------------------------------

// Prints a result in sections, as the phases fill it: what recovery did
// and the forecast before the question, the heading before the progress,
// the outcome at the end.
class TerminalReport {
 public:
  TerminalReport(Report& out, const Console& console) : out_(out), console_(console) {}

  void Refusal(const std::string& message) const {
    std::fprintf(stderr, "%s%s\n", console_.Paint("carryforward: ", kBold).c_str(),
                 message.c_str());
  }

  void Recovery(const RunResult& r) const {
    if (!r.recovered) return;
    if (!r.recovered->rolled_back.empty())
      out_.Print("An interrupted earlier run was rolled back (" +
                 JoinNames(r.recovered->rolled_back) + "); nothing of it remains.");
    if (!r.recovered->completed.empty())
      out_.Print("An interrupted earlier run had already committed; its leftover journals were "
                 "cleared (" + JoinNames(r.recovered->completed) + ").");
  }

  // The forecast table, or the notes on why there is none. A run that a
  // batch confirmed leaves the table out: the batch's forecast showed it.
  void Forecast(const RunResult& r, const RunOptions& o) const {
    const BeforeRun& before = *r.before;
    if (!before.forecast) {
      if (!before.hy_started)
        out_.Print("Note: HY was not started in " + r.prev_db +
                   (before.hy_start.empty() ? " (AccInformation holds no start date dHYPeriodDate)"
                                            : " (its start date '" + before.hy_start +
                                                  "' in AccInformation is not a date)") +
                   "; the carry-forward will refuse to run.");
      for (const auto& m : before.missing)
        out_.Print("Note: table " + m.table + " does not exist in " +
                   (m.previous_year ? r.prev_db : r.new_db) + "; the carry-forward will fail.");
      return;
    }
    if (!o.confirmed) PrintForecast(out_, *before.forecast, r.new_db, r.dry_run);
  }

  void CarriedBefore(const RunResult& r) const {
    if (r.carried_before.empty()) return;
    out_.Print(console_.Paint("Warning: ", kYellow) + r.carried_before);
  }

  void ConsentGiven(const RunResult& r) const {
    out_.Print(console_.Paint("Warning: ", kYellow) + r.consent + " (--yes given).");
  }

  void Start(const RunResult& r, const RunOptions& o) const {
    if (!r.registered_library.empty())
      out_.Print("Registered the component's library " + r.registered_library + " in " +
                 automation::RegistryFilePath() + ".");
    out_.Print(std::string(o.dry_run ? "Dry run" : "Carry-forward") + " of account " + o.account +
               " into " + o.year + " (" + r.prev_db + " -> " + r.new_db + "):");
  }

  void Outcome(const RunResult& r, const RunOptions& o) const {
    const RunObserver& observer = *r.observer;
    out_.Print("");
    out_.Print("Message log: " + (r.message_log.empty() ? std::string("(empty)") : r.message_log));
    if (!observer.TraceOk())
      out_.Print("Warning: the trace file " + o.trace + " could not be written completely.");
    // After a commit the summary below names it.
    if (r.escaped && !r.committed)
      out_.Print(console_.Paint("The component's call failed: ", kRed) + *r.escaped);

    if (r.reconciliation_error)
      out_.Print("The reconciliation could not read the databases: " + *r.reconciliation_error);
    if (r.reconciliation && !r.reconciliation->tables.empty()) {
      PrintReconciliation(out_, console_, *r.reconciliation, observer, r.dry_run, r.prev_db,
                          r.new_db);
      const BeforeRun& before = *r.before;
      if (!r.dry_run && before.audit_rows && r.reconciliation->audit_rows) {
        const std::int64_t wrote = *r.reconciliation->audit_rows - *before.audit_rows;
        out_.Print("  Rows the invoice triggers wrote during the run: " + Thousands(wrote) +
                   (wrote == 0 ? " (they were off while the run worked)." : "."));
      }
      out_.Print(r.differing.empty() ? console_.Paint("Every carried table matches.", kGreen)
                                     : console_.Paint("Some tables do not match.", kRed));
    }

    out_.Print("");
    using S = RunResult::Settled;
    if (r.settled != S::kNo)
      out_.Print(console_.Paint(SettledText(r), r.settled == S::kCommitted ? kYellow : kRed));
    const std::string differences = AfterRunProblems(r);
    if (r.settled == S::kUnknown) {
      // Neither committed nor unchanged can be said.
    } else if (r.committed) {
      if (r.WentThrough() && !differences.empty()) {
        out_.Print(console_.Paint("The carry-forward was committed, but ", kRed) + differences +
                   ".");
      } else if (r.WentThrough()) {
        out_.Print(console_.Paint("The carry-forward was committed.", kGreen));
      } else {
        // The data were changed; the failure came after the commit.
        out_.Print(console_.Paint("The carry-forward WAS committed: ", kYellow) + r.new_db +
                   " now holds the carried documents. What failed afterwards: " +
                   (r.escaped ? *r.escaped : std::string("the component reported failure")) + ".");
      }
      if (r.interrupted)
        out_.Print("The interrupt came after the commit had begun: the commit was completed" +
                   std::string(o.no_reconcile ? "." : "; the reconciliation was left out."));
    } else if (r.interrupted) {
      if (const auto& f = observer.FirstFailure()) {
        out_.Print("Stopped at: " + DescribeStep(f->step) +
                   (f->step.table.empty() ? "" : " (table " + f->step.table + ")") +
                   ", database " + f->database);
      }
      out_.Print(console_.Paint(InterruptedLine(true), kYellow));
    } else if (r.dry_run && r.ran_through) {
      if (!differences.empty()) out_.Print(console_.Paint("Dry run: ", kRed) + differences + ".");
      out_.Print("Dry run: the whole run was rolled back. Nothing was changed.");
    } else if (r.ran_through) {
      out_.Print("The component reported success, but no commit was seen; nothing was changed.");
    } else {
      if (const auto& f = observer.FirstFailure()) {
        out_.Print(console_.Paint("The run failed at: ", kRed) + DescribeStep(f->step) +
                   (f->step.table.empty() ? "" : " (table " + f->step.table + ")") +
                   ", database " + f->database);
        if (!f->sql.empty()) out_.Print("  statement: " + f->sql);
        out_.Print("  server's message: " + f->message);
      }
      out_.Print(r.dry_run ? "The dry run did not run through; nothing was changed."
                           : "The carry-forward was not committed; nothing was changed.");
    }
    for (const FailedOperation& f : Warnings(r)) {
      out_.Print(console_.Paint("Warning: ", kYellow) + Consequence(f.step) + " (" +
                 DescribeStep(f.step) + ", database " + f.database + ").");
      if (!f.sql.empty()) out_.Print("  statement: " + f.sql);
      out_.Print("  server's message: " + f.message);
    }
  }

  // Statements that failed in a committed run, which the component went
  // past: the data are carried, but what they were for did not happen.
  static std::vector<FailedOperation> Warnings(const RunResult& r) {
    if (!(r.committed || (r.dry_run && r.ran_through))) return {};
    std::vector<FailedOperation> out;
    for (const FailedOperation& f : r.observer->Failures()) {
      // A failed commit that was found to have committed, and what came
      // after it on the lost connection, are told by SettledText.
      if (r.settled == RunResult::Settled::kCommitted &&
          (f.step.kind == Step::Kind::kCommit || f.step.kind == Step::Kind::kRollback))
        continue;
      out.push_back(f);
    }
    return out;
  }

 private:
  Report& out_;
  const Console& console_;
};

// ---- The JSON writer ---------------------------------------------------------------

// The present moment in UTC as ISO 8601 with milliseconds,
// 2026-12-31T23:59:59.123Z.
std::string UtcTimestamp() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()) % 1000;
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[96];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900,
                utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                static_cast<int>(ms.count()));
  return text;
}

// The result as one JSON document; the keys of the phases that were not
// reached are left out, as the run never got there. It says which program
// made it and when; "ended" is the moment the document was made (null in
// the one an interrupt writes, made ahead of it).
json ResultJson(const RunResult& r) {
  json j = {{"result", r.WentThrough() && !r.refusal},
            {"program", "carryforward"},
            {"version", TQ_VERSION},
            {"account", r.account},
            {"year", r.year},
            {"previous_year", r.year.size() == 4 ? json(r.PreviousYear()) : json(nullptr)},
            {"started", r.started},
            {"ended", UtcTimestamp()},
            {"dry_run", r.dry_run},
            {"server", r.server}};
  if (!r.connection.empty()) j["connection"] = r.connection;
  j["database"] = r.new_db;
  j["previous_database"] = r.prev_db;
  j["interrupted"] = r.interrupted;
  if (r.recovered) {
    json rolled_back = json::array(), completed = json::array();
    for (const Text& n : r.recovered->rolled_back) rolled_back.push_back(n.ToUtf8());
    for (const Text& n : r.recovered->completed) completed.push_back(n.ToUtf8());
    j["recovered"] = {{"rolled_back", rolled_back}, {"completed", completed}};
  }
  if (r.before) {
    json missing = json::array();
    for (const auto& m : r.before->missing)
      missing.push_back({{"table", m.table}, {"database", m.previous_year ? r.prev_db : r.new_db}});
    j["preflight"] = {{"hy_started", r.before->hy_started},
                      {"hy_start", r.before->hy_start},
                      {"missing", missing}};
    j["purge_forecast"] = r.before->forecast ? ForecastJson(*r.before->forecast) : json(nullptr);
  }
  if (!r.ran) {
    j["error"] = r.refusal.value_or("");
    j["exit_code"] = r.ExitCode();
    return j;
  }
  j["message_log"] = r.message_log;
  j["operations"] = r.observer->Operations();
  using S = RunResult::Settled;
  j["committed"] = r.settled == S::kUnknown ? json(nullptr) : json(r.committed);
  if (r.settled != S::kNo) {
    static const char* const kOutcomes[] = {"", "committed", "rolled back", "unknown"};
    j["commit"] = {{"error", r.commit_error},
                   {"outcome", kOutcomes[static_cast<int>(r.settled)]},
                   {"message", SettledText(r)}};
  }
  if (r.settled == S::kUnknown || r.settled == S::kRolledBack)
    j["error"] = SettledText(r);
  else if (r.settled == S::kCommitted)
    j["error"] = nullptr;
  else if (r.escaped)
    j["error"] = *r.escaped;
  else if (!r.returned_true)
    j["error"] = r.committed ? "the component reported failure after its commit"
                             : "the component reported failure";
  else
    j["error"] = nullptr;
  json copies = json::object();
  for (const auto& [table, w] : r.observer->Copies())
    copies[table] = {{"rows", w.rows}, {"ms", w.ms}};
  j["copied"] = copies;
  j["reconciled"] = nullptr;
  if (r.reconciliation_error) j["reconciliation_error"] = *r.reconciliation_error;
  if (r.reconciliation && !r.reconciliation->tables.empty()) {
    json tables = json::array();
    for (const auto& t : r.reconciliation->tables) {
      json row = {{"table", t.table}, {"previous_year", SideJson(t.previous_year)}};
      row["new_year"] = r.dry_run ? json(nullptr) : SideJson(t.new_year);
      row["match"] = r.Matches(t);
      tables.push_back(row);
    }
    j["tables"] = tables;
    j["reconciled"] = r.differing.empty();
    if (!r.dry_run) {
      json trig = json::object();
      for (const auto& [table, n] : r.reconciliation->invoice_triggers) trig[table] = n;
      j["invoice_triggers"] = trig;
      j["triggers_enabled"] = r.reconciliation->triggers_enabled;
    }
  }
  j["failure"] = nullptr;
  if (const std::string problems = AfterRunProblems(r); !problems.empty() && r.WentThrough())
    j["error"] = problems;
  j["registry_closed_previous_year"] =
      r.observer->RegistryClosedRows() ? json(*r.observer->RegistryClosedRows()) : json(nullptr);
  if (!r.committed && !r.WentThrough()) {
    if (const auto& f = r.observer->FirstFailure()) j["failure"] = FailureJson(*f);
  }
  if (r.interrupted && !r.committed) j["error"] = InterruptedLine(true);
  json warnings = json::array();
  for (const FailedOperation& f : TerminalReport::Warnings(r)) {
    json w = FailureJson(f);
    w["consequence"] = Consequence(f.step);
    warnings.push_back(w);
  }
  j["warnings"] = warnings;
  j["exit_code"] = r.ExitCode();
  return j;
}

// ---- The record of the run -----------------------------------------------------------

// `path` made absolute, as far as it can be; as given otherwise.
std::string AbsoluteText(const std::string& path) {
  std::error_code ec;
  const std::filesystem::path abs = std::filesystem::absolute(path, ec);
  return ec ? path : abs.lexically_normal().string();
}

// The run's outcome in one word or two, as the history lists it.
std::string OutcomeName(const RunResult& r) {
  using S = RunResult::Settled;
  if (r.refusal) return "refused";
  if (r.settled == S::kUnknown) return "commit unknown";
  if (r.interrupted && !r.committed) return "interrupted";
  if (r.dry_run) return r.ran_through ? "dry run" : "dry run failed";
  if (r.settled == S::kRolledBack) return "rolled back";
  if (r.committed) return r.ExitCode() == 0 ? "committed" : "committed, differs";
  return "failed";
}

json SideOrNull(const Side& s) { return s.present ? SideJson(s) : json(nullptr); }

// The record that the kept history holds of the run: who ran it where and
// when, what it was about, and what it found and did (from the result).
json RunRecord(const RunResult& r, const std::string& id, std::int64_t started_ms,
               std::int64_t ended_ms) {
  char host[256] = {};
  if (::gethostname(host, sizeof host - 1) != 0) host[0] = '\0';
  json j = {{"id", id},
            {"version", TQ_VERSION},
            {"user", automation::UserName()},
            {"host", host},
            {"started", IsoTime(started_ms)},
            {"ended", IsoTime(ended_ms)},
            {"server", r.server.empty() ? std::string() : AbsoluteText(r.server)},
            {"connection", !r.login.empty() ? r.login : r.connection},
            {"account", r.account},
            {"year", r.year},
            {"previous_year", r.year.size() == 4 ? r.PreviousYear() : std::string()},
            {"database", r.new_db},
            {"previous_database", r.prev_db},
            {"dry_run", r.dry_run},
            {"outcome", OutcomeName(r)},
            {"exit_code", r.ExitCode()},
            {"committed", r.committed}};
  const json result = ResultJson(r);
  j["error"] = result.contains("error") ? result["error"] : json(nullptr);
  j["forecast"] = r.before && r.before->forecast ? ForecastJson(*r.before->forecast) : json(nullptr);
  json tables = json::array();
  for (const CarriedTable& t : CarriedTables()) {
    json row = {{"table", t.name}, {"before", nullptr}, {"previous_year", nullptr},
                {"new_year", nullptr}, {"match", nullptr}};
    if (r.new_year_before)
      for (const auto& b : r.new_year_before->tables)
        if (b.table == t.name) row["before"] = SideOrNull(b.new_year);
    if (r.reconciliation)
      for (const auto& a : r.reconciliation->tables) {
        if (a.table != t.name) continue;
        row["previous_year"] = SideOrNull(a.previous_year);
        row["new_year"] = r.dry_run ? json(nullptr) : SideOrNull(a.new_year);
        row["match"] = r.Matches(a);
      }
    tables.push_back(row);
  }
  j["tables"] = tables;
  j["carried_before"] = r.carried_before.empty() ? json(nullptr) : json(r.carried_before);
  j["trace"] = r.observer ? r.observer->TraceLines() : json::array();
  j["message_log"] = r.ran ? json(r.message_log) : json(nullptr);
  return j;
}

// ---- The phases --------------------------------------------------------------------

// A connection string given on the command line: it names the provider and
// the new year's database, and holds no password (which would show in the
// process list).
void CheckGivenConnection(const ado::ConnectionString& cs, const std::string& year) {
  for (const auto& [key, value] : cs.Pairs()) {
    if (ado::IsPasswordKey(key))
      throw Refusal{
          "The connection string holds a password; it would show in the process list. Give it "
          "in a file (--password-file) or in the environment variable CARRYFORWARD_PASSWORD "
          "instead. Nothing was changed."};
  }
  if (cs.Get(u"Provider").value_or(Text()).IsEmpty())
    throw Refusal{"The connection string names no Provider (for SQL Server: Provider=SQLOLEDB)."};
  const std::string catalog = cs.Get(u"Initial Catalog").value_or(Text()).ToUtf8();
  if (catalog.empty())
    throw Refusal{"The connection string names no Initial Catalog (the new year's database)."};
  if (!catalog.ends_with(year))
    throw Refusal{"The connection string's Initial Catalog '" + catalog +
                  "' must end with the four digits of the year " + year +
                  ": the run derives the previous year's database from it."};
}

// The login database's connection string as the component gets it, after
// the checks of what names it. On the embedded server also recovers what
// an interrupted earlier run left (a SQL Server recovers its own
// databases), so that every check and the run itself see the state before
// it.
std::string CheckServer(const RunOptions& o, RunResult& r, const TerminalReport& terminal,
                        std::optional<std::filesystem::path>* dir, bool recover = true) {
  std::string cs;
  if (o.connection.empty()) {
    *dir = CheckServerFolder(o.server);
    // Before anything is registered or asked: the trace replaces its file.
    if (!o.trace.empty()) {
      if (std::string problem = TraceFileProblem(o.trace, **dir); !problem.empty())
        throw Refusal{problem + " Nothing was changed."};
    }
    FindDatabase(**dir, r.new_db, "database");
    FindDatabase(**dir, r.prev_db, "previous-year database");
    // The component names the previous year's database by replacing the
    // new year's name everywhere in the connection string; in the folder's
    // path too, which would send it to another folder.
    if ((*dir)->string().find(r.new_db) != std::string::npos)
      throw Refusal{"The server folder's path " + (*dir)->string() +
                    " contains the database name " + r.new_db +
                    "; move the server to a folder whose path does not."};
    const auto source = ConnectionValue((*dir)->string());
    const auto catalog = ConnectionValue(r.new_db);
    if (!source || !catalog)
      throw Refusal{
          "The server folder's path and the database name must not hold both kinds of "
          "quotes (\" and ')."};
    cs = "Provider=SQLite;Data Source=" + *source + ";Initial Catalog=" + *catalog;
    if (recover) try {
      r.recovered = sqlserver::RecoverInterruptedTransactions(**dir);
    } catch (const automation::Error& e) {
      throw Refusal{std::string("Cannot recover from an interrupted earlier run: ") + e.what()};
    }
    terminal.Recovery(r);
  } else {
    const ado::ConnectionString given = ado::ConnectionString::Parse(Text(o.connection));
    CheckGivenConnection(given, o.year);
    if (!o.trace.empty()) {
      if (std::string problem = TraceFileProblem(o.trace, std::filesystem::path());
          !problem.empty())
        throw Refusal{problem + " Nothing was changed."};
    }
    // The component derives the previous year's name by replacing the new
    // year's everywhere in the connection string: elsewhere too, it would
    // change another key.
    if (o.connection.find(r.new_db) != o.connection.rfind(r.new_db))
      throw Refusal{"The connection string names " + r.new_db +
                    " outside its Initial Catalog too; the run would change that as well when "
                    "it derives the previous year's database. Nothing was changed."};
    cs = o.connection;
  }
  if (o.lock_timeout) cs += ";Lock Timeout=" + std::to_string(*o.lock_timeout);
  return cs;
}

// The new year's database (from the options or the connection string) and
// the previous year's as the component derives it: the login database's
// name with its last four characters replaced by the year before.
void NameDatabases(const RunOptions& o, RunResult& r) {
  if (o.connection.empty()) {
    r.new_db = o.database.empty() ? "ACCT" + o.account + "_" + o.year : o.database;
  } else {
    try {
      r.new_db = ado::ConnectionString::Parse(Text(o.connection))
                     .Get(u"Initial Catalog")
                     .value_or(Text())
                     .ToUtf8();
    } catch (const automation::Error& e) {
      throw Refusal{std::string("The connection string cannot be read: ") + e.what() +
                    ". Nothing was changed."};
    }
  }
  // The previous-year database as the component derives it: the login
  // database's name with its last four characters replaced by the year
  // before.
  if (r.new_db.size() >= 4)
    r.prev_db = r.new_db.substr(0, r.new_db.size() - 4) + std::to_string(std::stoi(o.year) - 1);
}

// The composition point: the providers, the suite's classes, the host's own
// carry-forward class and the component's settings.
void Compose(const RunOptions& o) {
  sqlserver::RegisterProvider();
  odbc::RegisterProvider();
  suite::RegisterClassesInProcess();
  suite::RegisterCarryforwardClass();
  suite::SetUnattended(o.yes);
  suite::SetDryRun(o.dry_run);
  suite::SetCatalogLanguage(Text(o.language));
  // The component reads its messages (and the texts of its log) from the
  // catalogue, also after its commit: a catalogue that cannot be read
  // would turn a committed run into one that reports nothing sensible.
  try {
    CheckCatalog();
  } catch (const automation::Error& e) {
    throw Refusal{std::string("The message catalogue cannot be read: ") + e.what() +
                  ". Nothing was changed."};
  }
}

// Whether the account was carried into this database before, and when and
// by whom: the newest committed run that the kept history holds of it, or
// else the registry, whose new-year row is there and whose previous-year row
// is closed as a committed run leaves them. Empty when neither shows it.
std::string CarriedBefore(const RunOptions& o, const RunResult& r) {
  if (const auto last = LastCarried(o.account, o.year, r.new_db)) {
    return "account " + o.account + " was already carried into " + r.new_db + " on " +
           last->value("started", std::string("?")) + " by " +
           last->value("user", std::string("?")) + " on " + last->value("host", std::string("?")) +
           " (run " + last->value("id", std::string("?")) + "); this run carries it again.";
  }
  const RegistryState& reg = *r.registry_before;
  if (reg.new_year_row && reg.previous_closed == true)
    return "the subsystem registry (tqsystem..UA_ACCOUNT_SUB) shows account " + o.account +
           " already carried into " + o.year + " (its row of " + r.PreviousYear() +
           " is closed); when and by whom is not in this user's history. This run carries it "
           "again.";
  return {};
}

// The pre-flight reads and the forecast, through the run's provider.
void Forecast(const RunOptions& o, RunResult& r, HostDb& db,
              const std::optional<std::filesystem::path>& dir) {
  if (auto refusal = CheckRegistryTargets(db, dir, o.account)) throw Refusal{*refusal};
  try {
    if (auto refusal = CheckAccountDatabase(db, o.account, o.year, r.new_db))
      throw Refusal{*refusal};
    r.registry_before = ReadRegistryState(db, o.account, o.year);
    r.carried_before = CarriedBefore(o, r);
  } catch (const automation::Error& e) {
    throw Refusal{std::string("Cannot read the subsystem registry (tqsystem..UA_ACCOUNT_SUB): ") +
                  e.what() + " Nothing was changed."};
  }
  try {
    r.before = CheckBeforeRun(db, RunDatabases{r.new_db, r.prev_db}, !o.no_reconcile);
  } catch (const automation::Error& e) {
    throw Refusal{std::string("Cannot read the databases: ") + e.what() + " Nothing was changed."};
  }
  if (r.before->forecast && !o.no_reconcile) {
    try {
      r.new_year_before = ReadNewYear(db, RunDatabases{r.new_db, r.prev_db});
    } catch (const automation::Error& e) {
      throw Refusal{std::string("Cannot read the databases: ") + e.what() +
                    " Nothing was changed."};
    }
  }
  // Consent: a run that will replace documents entered in the new year, or
  // whose effect cannot be forecast, goes ahead only when confirmed.
  // Uncertainty never bypasses the question.
  if (!r.before->forecast)
    r.consent = "the purge could not be forecast, so rows entered in the new year may be replaced";
  else if (r.before->forecast->differing > 0)
    r.consent =
        Thousands(r.before->forecast->differing) + " rows entered in the new year will be replaced";
}

void Confirm(const RunOptions& o, RunResult& r, const TerminalReport& terminal) {
  if (!r.consent.empty() && !o.dry_run) {
    if (o.confirmed) {
      // The batch's question was this run's.
    } else if (o.yes) {
      terminal.ConsentGiven(r);
    } else if (StdinIsTerminal()) {
      if (!AnswerIsYes(r.consent + ". Continue?"))
        throw Refusal{"Not confirmed; nothing was changed."};
    } else {
      throw Refusal{"Not run: " + r.consent +
                    ". Confirm on a terminal, or pass --yes to run unattended. Nothing was "
                    "changed."};
    }
  }
  try {
    if (EnsureComponentRegistered()) r.registered_library = DefaultLibrary().string();
  } catch (const automation::Error& e) {
    throw Refusal{std::string("Cannot register the component: ") + e.what()};
  }
}

// Calls the component, with the observer (progress and trace) watching its
// operations and nothing else.
void RunComponent(const RunOptions& o, RunResult& r, Console& console,
                  const TerminalReport& terminal, const std::string& cs, const Text& password,
                  const Report& out, InterruptWatch& interrupts) {
  automation::Ref<automation::Dispatch> component;
  try {
    component = automation::QueryRef<automation::Dispatch>(
        automation::CreateObject(Text(kComponentProgId)));
  } catch (const automation::Error& e) {
    throw Refusal{std::string("Cannot create the component: ") + e.what()};
  }
  if (!component) throw Refusal{"The component does not offer late-bound calls."};

  suite::LoginFields login;
  login.password = password;
  login.account_id = Text(o.account);
  login.login_year = Text(o.year);
  login.connection_string = Text(cs);
  login.language_id = Text(o.language);
  auto session = suite::MakeLoginSession(std::move(login));

  terminal.Start(r, o);
  r.observer = std::make_shared<RunObserver>(console, true, o.trace);
  if (!r.observer->TraceOk()) throw Refusal{"Cannot write the trace file " + o.trace + "."};
  r.ran = true;
  interrupts.StopStatements();
  {
    const ado::ObserverScope scope(r.observer);
    try {
      std::vector<Variant> args{Variant(automation::Ref<automation::Object>(session))};
      r.returned_true = component->InvokeByName(Text(u"JZHY"), args).ToBool();
    } catch (const automation::Error& e) {
      r.escaped = e.what();
    }
  }
  try {
    std::vector<Variant> args{Variant(Text())};
    component->InvokeByName(Text(u"getTransferMsg"), args);
    r.message_log = args[0].ToText().ToUtf8();
  } catch (const automation::Error& e) {
    r.message_log = std::string("(the message log could not be read: ") + e.what() + ")";
  }
  component.Reset();
  // What happened to the data is what the observer saw, not what the call
  // answered: a commit that succeeded (outside a dry run) changed them.
  r.committed = r.observer->Committed() && !o.dry_run;
  r.ran_through = r.returned_true && !r.escaped;
  // An interrupt while the component ran stopped it (or, once its commit
  // had begun, let the commit finish); one that comes from here on cuts the
  // report short.
  // A commit that failed outside a dry run may have happened: until it is
  // looked for, its outcome is unknown.
  const bool in_doubt = !r.committed && !o.dry_run && r.observer->FailedCommit();
  r.interrupted = interrupts.LeaveAtOnce(out.Leave(
      ResultJson(r),
      r.committed ? "Interrupted after the commit: the carry-forward was committed; the report "
                    "was cut short."
      : in_doubt  ? "Interrupted after a commit that failed: the outcome of the commit is "
                    "unknown; run the same command again to find out."
                  : "Interrupted: the report was cut short; the carry-forward was not committed "
                    "and nothing was changed.",
      r.committed ? (r.ran_through ? 0 : 1)
      : in_doubt  ? kExitCommitUnknown
                  : kExitInterrupted));
}

// Whether the new year holds, table by table, as many carried rows as the
// forecast counted before the run.
bool AsBeforeTheRun(const PurgeForecast& f, const Reconciliation& now) {
  for (const PurgeCount& t : f.tables) {
    for (const TableReconciliation& n : now.tables) {
      if (n.table != t.table) continue;
      if (n.new_year.present != t.present || (t.present && n.new_year.rows != t.rows)) return false;
    }
  }
  return true;
}

// Whether the new year already held the carried documents before the run:
// no new-year row differed from a previous-year row, and as many of them.
bool CarriedBeforeTheRun(const PurgeForecast& f, const Reconciliation& now) {
  if (f.differing != 0) return false;
  for (const PurgeCount& t : f.tables) {
    for (const TableReconciliation& n : now.tables)
      if (n.table == t.table && (!t.present || t.rows != n.previous_year.rows)) return false;
  }
  return true;
}

// A commit that failed outside a dry run may still have happened: the
// server may have committed before the link went, or the answer may have
// been lost on its way. On a new connection the registry's rows and the
// carried tables tell: the registry changed as the run changes it, or the
// new year now holds the carried documents that it did not hold before,
// says committed; a new year as before the run, rolled back. Where no new
// connection can be had, or what it shows is neither, the outcome is
// unknown. `db` becomes the new connection for the reconciliation.
void Settle(const RunOptions& o, RunResult& r, const std::string& cs, const Text& password,
            std::unique_ptr<HostDb>& db) {
  using S = RunResult::Settled;
  const auto& failed = r.observer->FailedCommit();
  if (o.dry_run || r.committed || !failed || r.interrupted) return;
  r.commit_error = failed->message;
  try {
    auto fresh = std::make_unique<HostDb>(cs, password);
    const RegistryState after = ReadRegistryState(*fresh, o.account, o.year);
    Reconciliation now = Reconcile(*fresh, RunDatabases{r.new_db, r.prev_db});
    const bool registry_changed = r.registry_before && after != *r.registry_before;
    const auto& forecast = r.before ? r.before->forecast : std::nullopt;
    const bool carried_before = forecast && CarriedBeforeTheRun(*forecast, now);
    if (registry_changed || (now.all_match && forecast && !carried_before) ||
        (now.all_match && carried_before)) {
      // (Where the new year held the carried documents already and the
      // registry its rows, committed and rolled back leave the same data.)
      r.settled = S::kCommitted;
    } else if (forecast && AsBeforeTheRun(*forecast, now)) {
      r.settled = S::kRolledBack;
    } else {
      r.settled = S::kUnknown;
      r.settle_error = "the databases hold neither the carried documents nor those of before";
      return;
    }
    db = std::move(fresh);
    if (r.settled == S::kCommitted) {
      r.committed = true;
      if (!o.no_reconcile) {
        r.verified = true;
        r.reconciliation = std::move(now);
        for (const auto& t : r.reconciliation->tables)
          if (!r.Matches(t)) r.differing.push_back(t.table);
      }
    }
  } catch (const automation::Error& e) {
    r.settled = S::kUnknown;
    r.settle_error = e.what();
  }
}

// The reconciliation after a committed run, or what a dry run would carry.
void Verify(const RunOptions& o, RunResult& r, HostDb& db) {
  // The previous year's registry row that the run closes: none closed is
  // a run that left the registry saying otherwise.
  if (r.committed && !r.interrupted && r.observer->RegistryClosedRows() == std::int64_t{0})
    r.registry_unclosed = true;
  if (r.verified) return;  // reconciled when the commit was settled
  if (!((r.committed || (r.ran_through && o.dry_run)) && !o.no_reconcile) || r.interrupted) return;
  r.verified = true;
  const RunDatabases dbs{r.new_db, r.prev_db};
  try {
    r.reconciliation = o.dry_run ? ProjectCarry(db, dbs) : Reconcile(db, dbs);
  } catch (const automation::Error& e) {
    r.reconciliation_error = e.what();
    r.reconciliation.reset();
    return;
  }
  for (const auto& t : r.reconciliation->tables)
    if (!r.Matches(t)) r.differing.push_back(t.table);
}

}  // namespace

Text RunPassword(const RunOptions& o) {
  if (o.password) return Text(*o.password);
  if (const char* pwd = std::getenv("CARRYFORWARD_PASSWORD")) return Text(pwd);
  return Text();
}

std::optional<std::string> ConnectionValue(const std::string& value) {
  // The value itself must still stand in the text letter for letter, quoted
  // or not: the component finds the database's name in the connection
  // string to derive the previous year's. A value quoted with a doubled
  // quote inside does not.
  const std::string quoted = ado::QuoteConnectionValue(Text(value)).ToUtf8();
  if (quoted.find(value) == std::string::npos) return std::nullopt;
  return quoted;
}

RunTarget ResolveTarget(const RunOptions& o) {
  RunTarget t;
  Console console;
  Report out(false);
  const TerminalReport terminal(out, console);
  RunResult r;
  try {
    NameDatabases(o, r);
    t.connection = CheckServer(o, r, terminal, &t.dir, false);
  } catch (const Refusal& e) {
    t.error = e.message;
  } catch (const automation::Error& e) {
    t.error = e.what();
  }
  t.new_db = r.new_db;
  t.prev_db = r.prev_db;
  return t;
}

RunExit RunCommand(const RunOptions& o) {
  const std::int64_t started = NowMs();
  Console console;
  Report out(o.json);
  const TerminalReport terminal(out, console);
  RunResult r;
  std::optional<InterruptWatch> interrupts;
  r.dry_run = o.dry_run;
  r.server = o.server;
  r.account = o.account;
  r.year = o.year;
  r.started = UtcTimestamp();
  // As given, except a password (refused below), which is never repeated.
  if (!o.connection.empty()) r.connection = ado::MaskSecrets(Text(o.connection)).ToUtf8();

  try {
    NameDatabases(o, r);
    // Until the component runs, nothing can have changed: an interrupt ends
    // the program at once.
    interrupts.emplace(out.Leave(ResultJson(r), InterruptedLine(false), kExitInterrupted));

    std::optional<std::filesystem::path> dir;
    const std::string cs = CheckServer(o, r, terminal, &dir);
    Compose(o);
    const Text password = RunPassword(o);
    // The program's own reads and checks: the same provider as the run,
    // never seen by its observer.
    auto db = std::make_unique<HostDb>(cs, password);
    if (auto refusal = CheckConnection(*db, {.connection_string = cs,
                                             .new_db = r.new_db,
                                             .prev_db = r.prev_db,
                                             .embedded = o.connection.empty(),
                                             .password_set = !password.IsEmpty()}))
      throw Refusal{*refusal};
    r.login = ado::MaskSecrets(Text(cs)).ToUtf8();
    Forecast(o, r, *db, dir);
    // The component's connections need the server's room while it runs.
    db->CloseFurtherSessions();
    terminal.CarriedBefore(r);
    terminal.Forecast(r, o);
    Confirm(o, r, terminal);
    RunComponent(o, r, console, terminal, cs, password, out, *interrupts);
    Settle(o, r, cs, password, db);
    Verify(o, r, *db);
    // The outcome is settled: an interrupt no longer changes what is said.
    interrupts->StopStatements();
    terminal.Outcome(r, o);
  } catch (const Refusal& e) {
    r.refusal = e.message;
  } catch (const automation::Error& e) {
    r.refusal = e.what();
  }
  if (r.refusal) terminal.Refusal(*r.refusal);
  // Every run that got this far leaves its record; one that cannot be
  // written is said, and changes nothing of the run's outcome.
  const SaveOutcome saved = SaveRun(RunRecord(r, NewRunId(started), started, NowMs()));
  if (!saved.error.empty())
    std::fprintf(stderr, "carryforward: warning: the run's record was not kept: %s.\n",
                 saved.error.c_str());
  json result = ResultJson(r);
  if (o.emit_json) out.Emit(result);
  return {r.ExitCode(), r.DataMayHaveChanged(), OutcomeName(r), std::move(result)};
}

}  // namespace cli

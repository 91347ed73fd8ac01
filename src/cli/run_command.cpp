// The `run` command (run_command.h): checks the server folder and the
// catalogue, forecasts the purge, runs the carry-forward through the
// component with the run's observer, reconciles both years and reports it
// all on the terminal or as JSON.
#include "run_command.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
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
#include "console.h"
#include "host/UiServices.h"
#include "interrupt.h"
#include "names.h"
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

constexpr int kDefaultLockTimeoutSeconds = 30;  // the server's default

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

// Lets the server recover what an interrupted earlier run left, and says
// so in one line.
void RecoverEarlierRun(Report& out, json& result, const std::filesystem::path& dir) {
  const sqlserver::Recovery r = sqlserver::RecoverInterruptedTransactions(dir);
  json rolled_back = json::array();
  json completed = json::array();
  for (const Text& n : r.rolled_back) rolled_back.push_back(n.ToUtf8());
  for (const Text& n : r.completed) completed.push_back(n.ToUtf8());
  result["recovered"] = {{"rolled_back", rolled_back}, {"completed", completed}};
  if (!r.rolled_back.empty())
    out.Print("An interrupted earlier run was rolled back (" + JoinNames(r.rolled_back) +
              "); nothing of it remains.");
  if (!r.completed.empty())
    out.Print("An interrupted earlier run had already committed; its leftover journals were "
              "cleared (" + JoinNames(r.completed) + ").");
}

}  // namespace

std::optional<std::string> ConnectionValue(const std::string& value) {
  bool plain = !value.empty() && value.find_first_of(";\"'") == std::string::npos &&
               value.front() != ' ' && value.back() != ' ' && value.find('=') == std::string::npos;
  if (plain) return value;
  // Quoted so that the value itself still stands in the text letter for
  // letter: the component finds the database's name in the connection
  // string to derive the previous year's.
  for (char quote : {'"', '\''}) {
    if (value.find(quote) == std::string::npos) return quote + value + quote;
  }
  return std::nullopt;
}

int RunCommand(const RunOptions& o) {
  Console console;
  Report out(o.json);
  json result = {{"result", false}, {"dry_run", o.dry_run}, {"server", o.server}};
  const std::string new_db = o.database.empty() ? "ACCT" + o.account + "_" + o.year : o.database;
  // The previous-year database as the component derives it: the login
  // database's name with its last four characters replaced by the year before.
  const std::string prev_year = std::to_string(std::stoi(o.year) - 1);
  const std::string prev_db = new_db.substr(0, new_db.size() - 4) + prev_year;
  result["database"] = new_db;
  result["previous_database"] = prev_db;
  result["interrupted"] = false;
  // Until the component runs, nothing can have changed: an interrupt ends
  // the program at once.
  InterruptWatch interrupts(out.Leave(result, InterruptedLine(false), kExitInterrupted));

  auto refuse = [&](const std::string& message) {
    std::fprintf(stderr, "%s%s\n", console.Paint("carryforward: ", kBold).c_str(), message.c_str());
    result["error"] = message;
    result["exit_code"] = 1;
    out.Emit(result);
    return 1;
  };

  try {
    // What the program checks itself, so that a mistake is named plainly
    // and nothing has been touched when it is found.
    const std::filesystem::path dir = CheckServerFolder(o.server);
    // Before anything is registered or asked: the trace replaces its file.
    if (!o.trace.empty()) {
      if (std::string problem = TraceFileProblem(o.trace, dir); !problem.empty())
        throw Refusal{problem + " Nothing was changed."};
    }
    ServerFiles files;
    files.new_year = FindDatabase(dir, new_db, "database");
    files.previous_year = FindDatabase(dir, prev_db, "previous-year database");
    files.busy_ms = o.lock_timeout.value_or(kDefaultLockTimeoutSeconds) * 1000;
    // The component names the previous year's database by replacing the new
    // year's name everywhere in the connection string; in the folder's path
    // too, which would send it to another folder.
    if (dir.string().find(new_db) != std::string::npos)
      throw Refusal{"The server folder's path " + dir.string() + " contains the database name " +
                    new_db + "; move the server to a folder whose path does not."};

    // A run that was killed (or lost its power) while its transaction was
    // open left journals behind: the server rolls that transaction back
    // first, so that every check below and the run itself see the state
    // before it.
    try {
      RecoverEarlierRun(out, result, dir);
    } catch (const automation::Error& e) {
      throw Refusal{std::string("Cannot recover from an interrupted earlier run: ") + e.what()};
    }

    // The composition point: the provider, the suite's classes, the host's
    // own carry-forward class and the component.
    sqlserver::RegisterProvider();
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

    if (auto refusal = CheckRegistryTargets(dir, o.account, files.busy_ms))
      throw Refusal{*refusal};

    BeforeRun before;
    try {
      before = CheckBeforeRun(files, !o.no_reconcile);
    } catch (const automation::Error& e) {
      throw Refusal{std::string("Cannot read the databases: ") + e.what()};
    }
    json missing = json::array();
    for (const auto& m : before.missing)
      missing.push_back({{"table", m.table}, {"database", m.previous_year ? prev_db : new_db}});
    result["preflight"] = {
        {"hy_started", before.hy_started}, {"hy_start", before.hy_start}, {"missing", missing}};
    result["purge_forecast"] = before.forecast ? ForecastJson(*before.forecast) : json(nullptr);
    // Consent: a run that will replace documents entered in the new year,
    // or whose effect cannot be forecast, goes ahead only when confirmed.
    // Uncertainty never bypasses the question.
    std::string consent;
    if (!before.forecast) {
      if (!before.hy_started)
        out.Print("Note: HY was not started in " + prev_db +
                  (before.hy_start.empty() ? " (AccInformation holds no start date dHYPeriodDate)"
                                           : " (its start date '" + before.hy_start +
                                                 "' in AccInformation is not a date)") +
                  "; the carry-forward will refuse to run.");
      for (const auto& m : before.missing)
        out.Print("Note: table " + m.table + " does not exist in " +
                  (m.previous_year ? prev_db : new_db) + "; the carry-forward will fail.");
      consent = "the purge could not be forecast, so rows entered in the new year may be replaced";
    } else {
      const PurgeForecast& forecast = *before.forecast;
      PrintForecast(out, forecast, new_db, o.dry_run);
      if (forecast.differing > 0)
        consent = Thousands(forecast.differing) + " rows entered in the new year will be replaced";
    }
    if (!consent.empty() && !o.dry_run) {
      if (o.yes) {
        out.Print(console.Paint("Warning: ", kYellow) + consent + " (--yes given).");
      } else if (StdinIsTerminal()) {
        std::fprintf(stderr, "%s. Continue? [y/N] ", consent.c_str());
        std::fflush(stderr);
        std::string answer;
        std::getline(std::cin, answer);
        if (answer != "y" && answer != "Y" && answer != "yes" && answer != "YES")
          throw Refusal{"Not confirmed; nothing was changed."};
      } else {
        throw Refusal{
            "Not run: " + consent +
            ". Confirm on a terminal, or pass --yes to run unattended. Nothing was changed."};
      }
    }

    try {
      if (EnsureComponentRegistered())
        out.Print("Registered the component's library " + DefaultLibrary().string() + " in " +
                  automation::RegistryFilePath() + ".");
    } catch (const automation::Error& e) {
      throw Refusal{std::string("Cannot register the component: ") + e.what()};
    }
    automation::Ref<automation::Dispatch> component;
    try {
      component = automation::QueryRef<automation::Dispatch>(
          automation::CreateObject(Text(kComponentProgId)));
    } catch (const automation::Error& e) {
      throw Refusal{std::string("Cannot create the component: ") + e.what()};
    }
    if (!component) throw Refusal{"The component does not offer late-bound calls."};

    suite::LoginFields login;
    if (const char* pwd = std::getenv("CARRYFORWARD_PASSWORD")) login.password = Text(pwd);
    login.account_id = Text(o.account);
    login.login_year = Text(o.year);
    const auto source = ConnectionValue(dir.string());
    const auto catalog = ConnectionValue(new_db);
    if (!source || !catalog)
      throw Refusal{
          "The server folder's path and the database name must not hold both kinds of "
          "quotes (\" and ')."};
    std::string cs = "Provider=SQLite;Data Source=" + *source + ";Initial Catalog=" + *catalog;
    if (o.lock_timeout) cs += ";Lock Timeout=" + std::to_string(*o.lock_timeout);
    login.connection_string = Text(cs);
    login.language_id = Text(o.language);
    auto session = suite::MakeLoginSession(std::move(login));

    out.Print(std::string(o.dry_run ? "Dry run" : "Carry-forward") + " of account " + o.account +
              " into " + o.year + " (" + prev_db + " -> " + new_db + "):");
    auto observer = std::make_shared<RunObserver>(console, true, o.trace);
    if (!observer->TraceOk()) throw Refusal{"Cannot write the trace file " + o.trace + "."};
    bool returned_true = false;
    std::optional<std::string> escaped;
    struct ObserverScope {
      explicit ObserverScope(std::shared_ptr<ado::Observer> o) { ado::SetObserver(std::move(o)); }
      ~ObserverScope() { ado::SetObserver(nullptr); }
    };
    interrupts.StopStatements();
    {
      ObserverScope scope(observer);
      try {
        std::vector<Variant> args{Variant(automation::Ref<automation::Object>(session))};
        returned_true = component->InvokeByName(Text(u"JZHY"), args).ToBool();
      } catch (const automation::Error& e) {
        escaped = e.what();
      }
    }

    std::string log;
    try {
      std::vector<Variant> args{Variant(Text())};
      component->InvokeByName(Text(u"getTransferMsg"), args);
      log = args[0].ToText().ToUtf8();
    } catch (const automation::Error& e) {
      log = std::string("(the message log could not be read: ") + e.what() + ")";
    }
    component.Reset();
    // What happened to the data is what the observer saw, not what the call
    // answered: a commit that succeeded (outside a dry run) changed them.
    const bool committed = observer->Committed() && !o.dry_run;
    const bool ran_through = returned_true && !escaped;
    // An interrupt while the component ran stopped it (or, once its commit
    // had begun, let the commit finish); one that comes from here on cuts
    // the report short.
    const bool interrupted = interrupts.LeaveAtOnce(out.Leave(
        result,
        committed ? "Interrupted after the commit: the carry-forward was committed; the report "
                    "was cut short."
                  : "Interrupted: the report was cut short; the carry-forward was not committed "
                    "and nothing was changed.",
        committed ? (ran_through ? 0 : 1) : kExitInterrupted));
    result["interrupted"] = interrupted;
    result["message_log"] = log;
    result["operations"] = observer->Operations();
    result["committed"] = committed;
    out.Print("");
    out.Print("Message log: " + (log.empty() ? std::string("(empty)") : log));
    if (!observer->TraceOk())
      out.Print("Warning: the trace file " + o.trace + " could not be written completely.");
    if (escaped) {
      // After a commit the summary below names it.
      if (!committed) out.Print(console.Paint("The component's call failed: ", kRed) + *escaped);
      result["error"] = *escaped;
    } else if (!returned_true) {
      result["error"] = committed ? "the component reported failure after its commit"
                                  : "the component reported failure";
    } else {
      result["error"] = nullptr;
    }

    result["result"] = ran_through;
    json copies = json::object();
    for (const auto& [table, w] : observer->Copies())
      copies[table] = {{"rows", w.rows}, {"ms", w.ms}};
    result["copied"] = copies;

    const bool show_reconciliation =
        (committed || (ran_through && o.dry_run)) && !o.no_reconcile && !interrupted;
    // The carried tables the reconciliation found different.
    std::vector<std::string> differing;
    result["reconciled"] = nullptr;
    if (show_reconciliation) {
      Reconciliation r;
      try {
        r = o.dry_run ? ProjectCarry(files) : Reconcile(files);
      } catch (const automation::Error& e) {
        out.Print(std::string("The reconciliation could not read the databases: ") + e.what());
        result["reconciliation_error"] = e.what();
        r.tables.clear();
      }
      if (!r.tables.empty()) {
        PrintReconciliation(out, console, r, *observer, o.dry_run, prev_db, new_db);
        json tables = json::array();
        for (const auto& t : r.tables) {
          json row = {{"table", t.table}, {"previous_year", SideJson(t.previous_year)}};
          auto it = observer->Copies().find(t.table);
          std::int64_t copied = it == observer->Copies().end() ? -1 : it->second.rows;
          bool match =
              o.dry_run ? (t.previous_year.present && copied == t.previous_year.rows) : t.match;
          row["new_year"] = o.dry_run ? json(nullptr) : SideJson(t.new_year);
          row["match"] = match;
          if (!match) differing.push_back(t.table);
          tables.push_back(row);
        }
        const bool all = differing.empty();
        result["tables"] = tables;
        result["reconciled"] = all;
        if (!o.dry_run) {
          json trig = json::object();
          for (const auto& [table, n] : r.invoice_triggers) trig[table] = n;
          result["invoice_triggers"] = trig;
          result["triggers_enabled"] = r.triggers_enabled;
          if (before.audit_rows && r.audit_rows) {
            out.Print("  Rows the invoice triggers wrote during the run: " +
                      Thousands(*r.audit_rows - *before.audit_rows) +
                      (*r.audit_rows == *before.audit_rows
                           ? " (they were off while the run worked)."
                           : "."));
          }
        }
        out.Print(all ? console.Paint("Every carried table matches.", kGreen)
                      : console.Paint("Some tables do not match.", kRed));
      }
    }

    // The outcome is settled: an interrupt no longer changes what is said.
    interrupts.StopStatements();
    out.Print("");
    result["failure"] = nullptr;
    const std::string differences = differing.empty() ? std::string() : DifferencesText(differing);
    if (!differences.empty() && ran_through) result["error"] = differences;
    if (committed) {
      if (ran_through && !differences.empty()) {
        out.Print(console.Paint("The carry-forward was committed, but ", kRed) + differences + ".");
      } else if (ran_through) {
        out.Print(console.Paint("The carry-forward was committed.", kGreen));
      } else {
        // The data were changed; the failure came after the commit.
        out.Print(console.Paint("The carry-forward WAS committed: ", kYellow) + new_db +
                  " now holds the carried documents. What failed afterwards: " +
                  (escaped ? *escaped : std::string("the component reported failure")) + ".");
      }
      if (interrupted)
        out.Print("The interrupt came after the commit had begun: the commit was completed" +
                  std::string(o.no_reconcile ? "." : "; the reconciliation was left out."));
    } else if (interrupted) {
      if (const auto& f = observer->FirstFailure()) {
        out.Print("Stopped at: " + DescribeStep(f->step) +
                  (f->step.table.empty() ? "" : " (table " + f->step.table + ")") + ", database " +
                  f->database);
        result["failure"] = FailureJson(*f);
      }
      out.Print(console.Paint(InterruptedLine(true), kYellow));
      result["error"] = InterruptedLine(true);
    } else if (o.dry_run && ran_through) {
      if (!differences.empty()) out.Print(console.Paint("Dry run: ", kRed) + differences + ".");
      out.Print("Dry run: the whole run was rolled back. Nothing was changed.");
    } else if (ran_through) {
      out.Print("The component reported success, but no commit was seen; nothing was changed.");
    } else {
      if (const auto& f = observer->FirstFailure()) {
        std::string where = DescribeStep(f->step);
        out.Print(console.Paint("The run failed at: ", kRed) + where +
                  (f->step.table.empty() ? "" : " (table " + f->step.table + ")") + ", database " +
                  f->database);
        if (!f->sql.empty()) out.Print("  statement: " + f->sql);
        out.Print("  server's message: " + f->message);
        result["failure"] = FailureJson(*f);
      } else {
        result["failure"] = nullptr;
      }
      out.Print(o.dry_run ? "The dry run did not run through; nothing was changed."
                          : "The carry-forward was not committed; nothing was changed.");
    }

    // Statements that failed in a committed run, which the component went
    // past: the data are carried, but what they were for did not happen.
    json warnings = json::array();
    if (committed || (o.dry_run && ran_through)) {
      for (const FailedOperation& f : observer->Failures()) {
        const std::string consequence = Consequence(f.step);
        out.Print(console.Paint("Warning: ", kYellow) + consequence + " (" + DescribeStep(f.step) +
                  ", database " + f.database + ").");
        if (!f.sql.empty()) out.Print("  statement: " + f.sql);
        out.Print("  server's message: " + f.message);
        json w = FailureJson(f);
        w["consequence"] = consequence;
        warnings.push_back(w);
      }
    }
    result["warnings"] = warnings;

    const int code = !committed && interrupted ? kExitInterrupted
                     : !ran_through            ? 1
                     : differences.empty()     ? 0
                                               : kReconciliationDiffers;
    result["exit_code"] = code;
    out.Emit(result);
    return code;
  } catch (const Refusal& r) {
    return refuse(r.message);
  } catch (const automation::Error& e) {
    return refuse(e.what());
  }
}

}  // namespace cli

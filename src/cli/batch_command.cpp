// A batch of accounts (batch_command.h): finds the accounts, reads and
// forecasts each, asks once, then carries them one by one through the
// single run and prints one summary.
#include "batch_command.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>
#include <thread>

#include "ado/interrupt.h"
#include "ado/provider_interface.h"
#include "automation/error.h"
#include "console.h"
#include "demo_server.h"
#include "history.h"
#include "host_db.h"
#include "interrupt.h"
#include "json_line.h"
#include "odbc/odbc_provider.h"
#include "reconcile.h"
#include "registry_check.h"
#include "run_phases.h"
#include "run_record.h"
#include "run_report.h"
#include "run_result.h"
#include "sqlserver/server.h"

namespace cli {

namespace {

using automation::Text;
using json = nlohmann::ordered_json;
namespace fs = std::filesystem;
using detail::NowMs;
using detail::PadLeft;
using detail::PadRight;
using detail::PreviousYear;

// The batch refused before its first run; nothing was changed.
struct Refused {
  std::string message;
};

// The batch's own report: standard output, or standard error under --json
// (standard output then carries the JSON lines alone).
class BatchReport {
 public:
  explicit BatchReport(bool json) : file_(json ? stderr : stdout) {}
  void Print(const std::string& text) const {
    std::fputs(text.c_str(), file_);
    std::fputc('\n', file_);
    std::fflush(file_);
  }

 private:
  std::FILE* file_;
};

// One JSON object on one line of standard output.
void EmitLine(const json& object) {
  std::cout << JsonLine(object) << std::endl;
}

// Where the accounts' databases are, and the connection strings that reach
// them.
class Server {
 public:
  explicit Server(const RunOptions& o) {
    if (o.connection.empty()) {
      std::error_code ec;
      const fs::path dir = fs::absolute(o.server, ec);
      if (ec || !fs::is_directory(dir, ec))
        throw Refused{"The server folder " + o.server + " does not exist or is not a folder."};
      dir_ = dir;
      const auto source = ConnectionValue(dir.string());
      if (!source)
        throw Refused{"The server folder's path must not hold both kinds of quotes (\" and ')."};
      source_ = *source;
      return;
    }
    try {
      given_ = ado::ConnectionString::Parse(Text(o.connection));
    } catch (const automation::Error& e) {
      throw Refused{std::string("The connection string cannot be read: ") + e.what() +
                    ". Nothing was changed."};
    }
    for (const auto& [key, value] : given_.Pairs())
      if (ado::IsSecretKey(key))
        throw Refused{
            "The connection string holds a password; it would show in the process list. Give "
            "it in a file (--password-file) or in CARRYFORWARD_PASSWORD instead. Nothing was "
            "changed."};
  }

  const std::optional<fs::path>& Dir() const { return dir_; }

  // The connection string that logs into `database`, as a single run is
  // given it (--connection with its Initial Catalog set).
  std::string ConnectionTo(const std::string& database) const {
    if (dir_) {
      const auto catalog = ConnectionValue(database);
      if (!catalog) throw Refused{"The database name " + database + " cannot be named."};
      return "Provider=SQLite;Data Source=" + source_ + ";Initial Catalog=" + *catalog;
    }
    ado::ConnectionString cs = given_;
    cs.Set(u"Initial Catalog", Text(database));
    return cs.ToText(false).ToUtf8();
  }

  // The account ids of the folder's ACCT<id>_<year> databases (the embedded
  // server only: a SQL Server's accounts are the registry's).
  std::vector<std::string> DatabaseAccounts(const std::string& year) const {
    std::vector<std::string> ids;
    if (!dir_) return ids;
    const std::string suffix = "_" + year;
    for (const Text& name : sqlserver::ListDatabases(*dir_)) {
      const std::string n = name.ToUtf8();
      if (n.size() > 4 + suffix.size() && Text(n.substr(0, 4)).EqualsNoCase(Text("ACCT")) &&
          n.ends_with(suffix))
        ids.push_back(n.substr(4, n.size() - 4 - suffix.size()));
    }
    return ids;
  }

  // The names of the server's databases: the folder's files, or what the
  // SQL Server's catalogue lists (sys.databases lists a database that the
  // login cannot open too, so that one that is there but cannot be opened
  // is told from one that is not there, and no login is tried on a
  // database that does not exist).
  std::vector<Text> Databases(HostDb& db) const {
    if (dir_) return sqlserver::ListDatabases(*dir_);
    std::vector<Text> names;
    try {
      for (const auto& row : db.On("tqsystem").Query("select name from sys.databases").rows)
        if (!row.empty() && !row[0].IsNull()) names.push_back(row[0].ToText());
    } catch (const automation::Error& e) {
      throw Refused{std::string("Cannot list the server's databases (sys.databases): ") +
                    e.what() + " Nothing was changed."};
    }
    return names;
  }

 private:
  std::optional<fs::path> dir_;
  std::string source_;
  ado::ConnectionString given_;
};

// One account of the batch: what the reads before it found, then what its
// run did.
struct Account {
  std::string id;
  std::string new_db, prev_db;
  enum class Plan { kCarry, kCarried, kNotStarted, kNoDatabases } plan = Plan::kCarry;
  std::string note;
  std::optional<PurgeForecast> forecast;  // kCarry, when it could be read
  // The run, once it was made; `stopped` the reason it was not.
  std::optional<RunExit> run;
  std::int64_t ms = 0;
  std::string stopped;

  bool Skipped() const { return plan != Plan::kCarry; }
  std::string Outcome() const {
    switch (plan) {
      case Plan::kCarried:
        return "already carried";
      case Plan::kNotStarted:
        return "not started";
      case Plan::kNoDatabases:
        return "no databases";
      case Plan::kCarry:
        break;
    }
    if (run) return run->outcome;
    return stopped.empty() ? "not run" : "not run (" + stopped + ")";
  }
  // Whether the run's copies stand: committed, or for a dry run rolled back
  // at its end as meant (what it would carry). A run rolled back or failed
  // carried nothing; one whose commit's outcome is unknown cannot say.
  std::optional<bool> Carried() const {
    if (!run) return false;
    const json& committed = run->result.contains("committed") ? run->result["committed"] : json();
    if (committed.is_null() && run->result.contains("copied")) return std::nullopt;
    if (committed == true) return true;
    return run->result.value("dry_run", false) && run->result.value("result", false);
  }
  // The tables and rows the account carried: the run's copies when they
  // stand, 0 when they were rolled back; -1 when no run copied anything, or
  // what stands cannot be told.
  std::int64_t Tables() const {
    if (!run || !run->result.contains("copied") || !Carried()) return -1;
    return *Carried() ? static_cast<std::int64_t>(run->result["copied"].size()) : 0;
  }
  std::int64_t Rows() const {
    if (!run || !run->result.contains("copied") || !Carried()) return -1;
    if (!*Carried()) return 0;
    std::int64_t rows = 0;
    for (const auto& [table, copy] : run->result["copied"].items())
      rows += copy.value("rows", std::int64_t{0});
    return rows;
  }
  // The run was interrupted (and, once its commit had begun, committed
  // without its reconciliation).
  bool Interrupted() const { return run && run->result.value("interrupted", false); }
  // true, false, or null (not reconciled).
  json Reconciled() const {
    if (plan == Plan::kCarried) return true;
    if (!run || !run->result.contains("reconciled")) return nullptr;
    return run->result["reconciled"];
  }
  int Status() const { return run ? run->status : 0; }
};

// Every account id of the registry, in its order.
std::vector<std::string> RegistryAccounts(HostDb& db) {
  std::vector<std::string> ids;
  const ado::ResultSet rows = db.On("tqsystem").Query(
      "select distinct cAcc_Id from UA_ACCOUNT_SUB order by cAcc_Id");
  for (const auto& row : rows.rows)
    if (!row.empty() && !row[0].IsNull()) ids.push_back(row[0].ToText().Trim().ToUtf8());
  return ids;
}

// What the history tells of an account carried before: when and by whom.
std::string CarriedNote(const Account& a, const RunOptions& run) {
  const std::string& year = run.year;
  std::string note = "already carried (the registry's HY row of " + PreviousYear(year) +
                     " is closed) and its reconciliation matches";
  if (const auto last =
          LastCarried(a.id, year, a.new_db, ServerIdentity(run.server, run.connection)))
    note += "; carried on " + last->value("started", std::string("?")) + " by " +
            last->value("user", std::string("?")) + " (run " + last->value("id", std::string("?")) +
            ")";
  return note + "; --again carries it anew";
}

// Reads one account before the batch begins: whether it is carried, and
// the forecast of its purge. Through a connection of its own, closed again.
// False when the account could not be read (its note says why).
bool ReadAccount(const Server& server, const BatchOptions& o, const Text& password,
                 const std::string& lock, Account& a) {
  a.plan = Account::Plan::kCarry;
  a.note.clear();
  a.forecast.reset();
  const RunDatabases dbs{a.new_db, a.prev_db};
  try {
    HostDb db(server.ConnectionTo(a.new_db) + lock, password);
    const BeforeRun before = CheckBeforeRun(db, dbs, false);
    if (!before.hy_started) {
      a.plan = Account::Plan::kNotStarted;
      a.note = "HY was not started in " + a.prev_db + " (AccInformation holds no start date "
               "dHYPeriodDate); nothing to carry";
      return true;
    }
    a.forecast = before.forecast;
    const RegistryState reg = ReadRegistryState(db, a.id, o.run.year);
    if (!o.again && reg.new_year_row && reg.previous_closed == true &&
        Reconcile(db, dbs).all_match) {
      a.plan = Account::Plan::kCarried;
      a.note = CarriedNote(a, o.run);
    }
  } catch (const automation::Error& e) {
    // The run reads again and says why it cannot go ahead.
    a.note = std::string("could not be read before the batch: ") + e.what();
    a.forecast.reset();
    return false;
  }
  return true;
}

// How many accounts are read before the batch at a time, and how often one
// whose read found no room is read again alone.
constexpr std::size_t kAccountReaders = 4;
constexpr int kReadAttempts = 3;
// A read that failed within this long found no room (a refused connection
// fails at once); one that took longer waited for a lock or a server, and a
// read alone would wait as long again.
constexpr std::chrono::milliseconds kQuickFailure{1000};

// Reads the accounts before the batch, a few side by side, each through
// connections of its own: on a server of many accounts the reads would
// otherwise take as long as all of them in turn. An account whose read
// failed at once (as on a server that takes few connections) is read again
// alone once the others are done (after a pause), so that its note tells
// what a read of it alone meets.
void ReadAccounts(const Server& server, const BatchOptions& o, const Text& password,
                  const std::string& lock, const std::vector<Account*>& accounts) {
  // 1: read; 0: failed at once, as a connection that found no room does;
  // -1: failed after a while (a lock waited for), which is not tried again.
  std::vector<int> read(accounts.size(), 0);
  std::atomic<std::size_t> next{0};
  auto reader = [&] {
    for (std::size_t i; (i = next.fetch_add(1)) < accounts.size();) {
      const auto t0 = std::chrono::steady_clock::now();
      const bool ok = ReadAccount(server, o, password, lock, *accounts[i]);
      read[i] = ok ? 1 : std::chrono::steady_clock::now() - t0 < kQuickFailure ? 0 : -1;
    }
  };
  OnThreads(std::min({kAccountReaders, UsableProcessors(), accounts.size()}),
            [&](std::size_t) { reader(); });
  // A server may count the connections just closed for a moment longer:
  // the read alone is tried again after a pause, a few times.
  for (std::size_t i = 0; i < accounts.size(); ++i) {
    for (int attempt = 1; read[i] == 0 && attempt <= kReadAttempts && !ado::InterruptRequested();
         ++attempt) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100 * attempt));
      read[i] = ReadAccount(server, o, password, lock, *accounts[i]) ? 1 : 0;
    }
  }
}

// The accounts of the batch, read and forecast.
std::vector<Account> FindAccounts(const Server& server, const BatchOptions& o,
                                  const Text& password, const std::string& lock) {
  const std::string& year = o.run.year;
  HostDb db(server.ConnectionTo("tqsystem") + lock, password);
  std::vector<std::string> registry;
  try {
    registry = RegistryAccounts(db);
  } catch (const automation::Error& e) {
    throw Refused{std::string("Cannot read the subsystem registry (tqsystem..UA_ACCOUNT_SUB): ") +
                  e.what() + " Nothing was changed."};
  }
  std::vector<std::string> ids = registry;
  for (const std::string& id : server.DatabaseAccounts(year))
    if (std::none_of(ids.begin(), ids.end(),
                     [&](const std::string& known) { return Text(known).EqualsNoCase(Text(id)); }))
      ids.push_back(id);
  std::sort(ids.begin(), ids.end());
  if (!o.accounts.empty()) {
    std::string unknown;
    for (const std::string& want : o.accounts)
      if (std::find(ids.begin(), ids.end(), want) == ids.end())
        unknown += (unknown.empty() ? "" : ", ") + want;
    if (!unknown.empty())
      throw Refused{"No account " + unknown +
                    " on this server (neither in tqsystem..UA_ACCOUNT_SUB nor a database of " +
                    year + "). Nothing was changed."};
    ids = o.accounts;
  }
  const std::vector<Text> databases = server.Databases(db);
  std::vector<Account> accounts;
  accounts.reserve(ids.size());
  std::vector<Account*> to_read;
  for (const std::string& id : ids) {
    Account a;
    a.id = id;
    a.new_db = AccountDatabase(id, std::stoi(year));
    a.prev_db = AccountDatabase(id, std::stoi(year) - 1);
    const auto has = [&](const std::string& name) {
      return std::any_of(databases.begin(), databases.end(),
                         [&](const Text& d) { return d.EqualsNoCase(Text(name)); });
    };
    const bool has_new = has(a.new_db), has_prev = has(a.prev_db);
    if (!has_new || !has_prev) {
      a.plan = Account::Plan::kNoDatabases;
      a.note = "no database " + (has_new ? a.prev_db : has_prev ? a.new_db : a.prev_db + " or " + a.new_db) +
               " on the server; nothing to carry";
      if (!o.accounts.empty())
        throw Refused{"Account " + id + " has " + a.note + ". Nothing was changed."};
    }
    accounts.push_back(std::move(a));
    if (accounts.back().plan != Account::Plan::kNoDatabases) to_read.push_back(&accounts.back());
  }
  ReadAccounts(server, o, password, lock, to_read);
  return accounts;
}

void PrintForecast(const BatchReport& out, const std::vector<Account>& accounts,
                   const BatchOptions& o) {
  const char* will = o.run.dry_run ? "would" : "will";
  out.Print(std::string(o.run.dry_run ? "Dry run of " : "Carry-forward of ") +
            std::to_string(accounts.size()) + " account" + (accounts.size() == 1 ? "" : "s") +
            " into " + o.run.year + "; before it, the purge " + will + " delete:");
  out.Print("  " + PadRight("account", 9) + PadRight("databases", 30) + PadLeft("purge rows", 12) +
            PadLeft("replaced", 10) + "  note");
  for (const Account& a : accounts) {
    std::string line = "  " + PadRight(a.id, 9) + PadRight(a.prev_db + " -> " + a.new_db, 30);
    const bool counted = a.plan == Account::Plan::kCarry && a.forecast;
    line += PadLeft(counted ? Thousands(a.forecast->rows) : "-", 12);
    line += PadLeft(counted ? Thousands(a.forecast->differing) : "-", 10);
    std::string note = a.note;
    if (a.plan == Account::Plan::kCarry && !a.forecast && note.empty())
      note = "the purge cannot be forecast; the run will say why";
    if (a.Skipped()) note = "skipped: " + note;
    out.Print(line + (note.empty() ? "" : "  " + note));
  }
}

// Why the batch asks before it begins (empty: it does not), as a single
// run asks: documents entered in a new year would be replaced, or a purge
// could not be forecast.
std::string Consent(const std::vector<Account>& accounts) {
  std::int64_t replaced = 0;
  std::string unknown;
  for (const Account& a : accounts) {
    if (a.plan != Account::Plan::kCarry) continue;
    if (!a.forecast)
      unknown += (unknown.empty() ? "" : ", ") + a.id;
    else
      replaced += a.forecast->differing;
  }
  std::string text;
  if (replaced > 0) text = Thousands(replaced) + " rows entered in the new year will be replaced";
  if (!unknown.empty())
    text += (text.empty() ? "" : ", and ") + std::string("the purge of account ") + unknown +
            " could not be forecast, so rows entered in the new year may be replaced";
  return text;
}

void Confirm(const BatchReport& out, const Console& console, const std::vector<Account>& accounts,
             const BatchOptions& o) {
  const std::string consent = Consent(accounts);
  if (consent.empty() || o.run.dry_run) return;
  if (o.run.yes) {
    out.Print(detail::ConsentGivenLine(console, consent));
    return;
  }
  if (auto refusal = detail::AskConsent(consent, ". Continue with every account?"))
    throw Refused{*refusal};
}

std::string Seconds(std::int64_t ms) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f s", static_cast<double>(ms) / 1000.0);
  return text;
}

void PrintSummary(const BatchReport& out, const Console& console,
                  const std::vector<Account>& accounts, int status) {
  out.Print("");
  out.Print("Summary:");
  out.Print("  " + PadRight("account", 9) + PadRight("outcome", 28) + PadLeft("tables", 7) +
            PadLeft("rows carried", 14) + "  " + PadRight("reconciliation", 16) +
            PadLeft("time", 9));
  for (const Account& a : accounts) {
    const json rec = a.Reconciled();
    const std::string reconciled = !rec.is_null()        ? rec.get<bool>() ? "matches" : "DIFFERS"
                                   : a.Carried() == true && a.Interrupted() ? "left out"
                                                                            : "-";
    const std::int64_t tables = a.Tables(), rows = a.Rows();
    std::string line = "  " + PadRight(a.id, 9) + PadRight(a.Outcome(), 28);
    line += PadLeft(tables < 0 ? "-" : std::to_string(tables), 7);
    line += PadLeft(rows < 0 ? "-" : Thousands(rows), 14) + "  ";
    line += PadRight(reconciled, 16);
    line += PadLeft(a.run ? Seconds(a.ms) : "-", 9);
    out.Print(line);
  }
  for (const Account& a : accounts)
    if (a.run && !a.stopped.empty()) out.Print("  " + a.id + ": " + a.stopped + ".");
  out.Print(status == 0 ? console.Paint("Every account was carried and reconciled (exit status 0).",
                                        kGreen)
                        : console.Paint("Not every account was carried and reconciled (exit "
                                        "status " +
                                            std::to_string(status) + ").",
                                        kRed));
}

json AccountJson(const Account& a, const BatchOptions& o) {
  json j = {{"kind", "account"}, {"outcome", a.Outcome()}};
  if (a.run) {
    for (const auto& [key, value] : a.run->result.items()) j[key] = value;
    j["ms"] = a.ms;
    return j;
  }
  j["program"] = "carryforward";
  j["version"] = TQ_VERSION;
  j["account"] = a.id;
  j["year"] = o.run.year;
  j["database"] = a.new_db;
  j["previous_database"] = a.prev_db;
  j["skipped"] = a.Skipped();
  j["note"] = a.Skipped() ? a.note : a.stopped;
  j["exit_code"] = 0;
  return j;
}

json SummaryJson(const std::vector<Account>& accounts, const BatchOptions& o,
                 const std::string& started, int status, const std::string& error) {
  json rows = json::array();
  for (const Account& a : accounts) {
    rows.push_back({{"account", a.id},
                    {"outcome", a.Outcome()},
                    {"tables", a.Tables() < 0 ? json(nullptr) : json(a.Tables())},
                    {"rows", a.Rows() < 0 ? json(nullptr) : json(a.Rows())},
                    {"reconciled", a.Reconciled()},
                    {"ms", a.run ? json(a.ms) : json(nullptr)},
                    {"exit_code", a.Status()},
                    {"note", a.Skipped() ? a.note : a.stopped}});
  }
  json j = {{"kind", "summary"},
            {"program", "carryforward"},
            {"version", TQ_VERSION},
            {"year", o.run.year},
            {"dry_run", o.run.dry_run},
            {"server", o.run.server}};
  if (!o.run.connection.empty())
    j["connection"] = ado::MaskSecrets(Text(o.run.connection)).ToUtf8();
  j["started"] = started;
  j["ended"] = IsoTime(NowMs());
  j["accounts"] = rows;
  j["error"] = error.empty() ? json(nullptr) : json(error);
  j["exit_code"] = status;
  return j;
}

// The history's record of a batch refused before its first account (each
// account that runs leaves its own run's record): who asked for it where
// and when, the accounts it found, and why it was refused.
void SaveRefusedBatch(const BatchOptions& o, std::int64_t started_ms,
                      const std::vector<Account>& accounts, const json& summary) {
  if (std::any_of(accounts.begin(), accounts.end(), [](const Account& a) { return a.run; }))
    return;
  std::string selection;
  for (const std::string& id : o.accounts) selection += (selection.empty() ? "" : ",") + id;
  json record = detail::RecordHead(NewRunId(started_ms), started_ms, NowMs());
  record["server"] = o.run.server.empty() ? std::string() : detail::AbsoluteText(o.run.server);
  record["connection"] = summary.value("connection", std::string());
  record["account"] = selection.empty() ? std::string("all") : selection;
  record["year"] = o.run.year;
  record["previous_year"] = PreviousYear(o.run.year);
  record["dry_run"] = o.run.dry_run;
  record["batch"] = true;
  record["outcome"] = "refused";
  record["exit_code"] = 1;
  record["committed"] = false;
  record["error"] = summary["error"];
  record["accounts"] = summary["accounts"];
  const SaveOutcome saved = SaveRun(record);
  if (!saved.error.empty())
    std::fprintf(stderr, "carryforward: warning: the batch's record was not kept: %s.\n",
                 saved.error.c_str());
}

}  // namespace

int BatchExitStatus(const std::vector<int>& statuses) {
  // Worst first: what happened to the data cannot be told, data committed
  // that do not match, a batch that did not reach its end, an account that
  // was rolled back.
  static constexpr int kOrder[] = {kExitCommitUnknown, kReconciliationDiffers, kExitInterrupted, 1};
  for (int worst : kOrder)
    if (std::find(statuses.begin(), statuses.end(), worst) != statuses.end()) return worst;
  for (int s : statuses)
    if (s != 0) return s;
  return 0;
}

RunExit BatchCommand(const BatchOptions& o) {
  const std::int64_t started_ms = NowMs();
  const std::string started = IsoTime(started_ms);
  const BatchReport out(o.run.json);
  const Console console;
  std::vector<Account> accounts;
  RunExit exit;
  try {
    const Server server(o.run);
    sqlserver::RegisterProvider();
    odbc::RegisterProvider();
    const Text password = RunPassword(o.run);
    const std::string lock =
        o.run.lock_timeout ? ";Lock Timeout=" + std::to_string(*o.run.lock_timeout) : "";
    // A killed earlier run may have left journals: the reads before the
    // batch see the databases as they are after recovering them, as the
    // runs do.
    if (server.Dir()) {
      const sqlserver::Recovery r = sqlserver::RecoverInterruptedTransactions(*server.Dir());
      if (!r.Empty())
        out.Print("An interrupted earlier run was recovered (" +
                  std::to_string(r.rolled_back.size()) + " database(s) rolled back, " +
                  std::to_string(r.completed.size()) + " already committed).");
    }
    accounts = FindAccounts(server, o, password, lock);
    if (accounts.empty()) throw Refused{"The server holds no account. Nothing was changed."};
    PrintForecast(out, accounts, o);
    Confirm(out, console, accounts, o);

    const auto to_run = std::count_if(accounts.begin(), accounts.end(),
                                      [](const Account& a) { return !a.Skipped(); });
    std::int64_t n = 0;
    std::string stop;
    for (Account& a : accounts) {
      if (a.Skipped()) {
        if (o.run.json) EmitLine(AccountJson(a, o));
        continue;
      }
      if (!stop.empty()) {
        a.stopped = stop;
        if (o.run.json) EmitLine(AccountJson(a, o));
        continue;
      }
      out.Print("");
      out.Print(console.Paint("Account " + a.id + " (" + std::to_string(++n) + " of " +
                                  std::to_string(to_run) + "):",
                              kBold));
      RunOptions ro = o.run;
      ro.account = a.id;
      ro.database.clear();
      if (!ro.connection.empty()) ro.connection = server.ConnectionTo(a.new_db);
      // Confirmed above, for every account: the run neither asks nor says
      // again what the batch's forecast said, and its message boxes do not
      // wait.
      ro.yes = true;
      ro.confirmed = true;
      ro.in_batch = true;
      ro.emit_json = false;
      const std::int64_t t0 = NowMs();
      // The component keeps its module state (the login, the connections,
      // the message log) per thread for as long as the thread lives: each
      // account runs on a thread of its own, so that it starts afresh as a
      // single run does.
      std::thread([&] { a.run = RunCommand(ro); }).join();
      a.ms = NowMs() - t0;
      exit.data_changed = exit.data_changed || a.run->data_changed;
      if (o.run.json) EmitLine(AccountJson(a, o));
      // An interrupt stops the batch after this account, wherever in the
      // run it came: also one that came once the commit had begun (the
      // run committed and left its reconciliation out) or once its outcome
      // was settled (the run went on to its report).
      if (a.run->status == kExitInterrupted || a.Interrupted() || ado::InterruptRequested()) {
        stop = "interrupted";
        if (a.Carried() == true && a.Reconciled().is_null() && !o.run.no_reconcile)
          a.stopped = "interrupted after the commit had begun: the reconciliation was left out "
                      "(carryforward verify compares the years)";
      }
      else if (a.run->status != 0 && o.stop_on_error)
        stop = "--stop-on-error";
    }
    std::vector<int> statuses;
    for (const Account& a : accounts) statuses.push_back(a.Status());
    // The batch did not reach its end: interrupted, whatever the account
    // that was running made of it.
    if (stop == "interrupted") statuses.push_back(kExitInterrupted);
    exit.status = BatchExitStatus(statuses);
    PrintSummary(out, console, accounts, exit.status);
    exit.result = SummaryJson(accounts, o, started, exit.status, "");
  } catch (const Refused& e) {
    detail::PrintRefusal(console, e.message);
    exit.status = 1;
    exit.result = SummaryJson(accounts, o, started, 1, e.message);
    SaveRefusedBatch(o, started_ms, accounts, exit.result);
  } catch (const automation::Error& e) {
    detail::PrintRefusal(console, std::string("cannot read the server: ") + e.what());
    exit.status = 1;
    exit.result = SummaryJson(accounts, o, started, 1, e.what());
    SaveRefusedBatch(o, started_ms, accounts, exit.result);
  }
  if (o.run.json) EmitLine(exit.result);
  return exit;
}

}  // namespace cli

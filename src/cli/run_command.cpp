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
#include "reconcile.h"
#include "registration.h"
#include "run_observer.h"
#include "sqlserver/server.h"
#include "suite/suite.h"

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
    std::cout << result.dump(2, ' ', false, json::error_handler_t::replace) << std::endl;
  }

 private:
  void RestoreStdout() {
    if (saved_stdout_ < 0) return;
    std::fflush(stdout);
    dup2(saved_stdout_, STDOUT_FILENO);
    close(saved_stdout_);
    saved_stdout_ = -1;
  }
  bool json_;
  int saved_stdout_ = -1;
};

std::string Thousands(std::int64_t n) {
  std::string s = std::to_string(n < 0 ? -n : n);
  for (int i = static_cast<int>(s.size()) - 3; i > 0; i -= 3)
    s.insert(static_cast<std::size_t>(i), ",");
  return n < 0 ? "-" + s : s;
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
  std::error_code ec;
  fs::path dir = fs::absolute(server, ec);
  if (!fs::exists(dir, ec)) throw Refusal{"The server folder " + dir.string() + " does not exist."};
  if (!fs::is_directory(dir, ec))
    throw Refusal{"The server folder " + dir.string() + " is not a folder."};
  if (access(dir.c_str(), R_OK | X_OK) != 0)
    throw Refusal{"The server folder " + dir.string() + " cannot be read (permission denied)."};
  return dir;
}

std::filesystem::path FindDatabase(const std::filesystem::path& dir, const std::string& name,
                                   const std::string& what) {
  try {
    return sqlserver::DatabasePath(dir, Text(name));
  } catch (const automation::Error&) {
    std::string known;
    try {
      for (const Text& db : sqlserver::ListDatabases(dir))
        known += (known.empty() ? "" : ", ") + db.ToUtf8();
    } catch (const automation::Error&) {
    }
    throw Refusal{"There is no " + what + " " + name + " in the server folder " + dir.string() +
                  "." +
                  (known.empty() ? " The folder holds no database." : " It holds: " + known + ".")};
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

json ForecastJson(const PurgeForecast& f) {
  json tables = json::array();
  for (const auto& t : f.tables)
    tables.push_back(
        {{"table", t.table}, {"present", t.present}, {"rows", t.rows}, {"differing", t.differing}});
  return {{"rows", f.rows}, {"differing", f.differing}, {"tables", tables}};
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
    ServerFiles files;
    files.new_year = FindDatabase(dir, new_db, "database");
    files.previous_year = FindDatabase(dir, prev_db, "previous-year database");
    if (o.lock_timeout) files.busy_ms = *o.lock_timeout * 1000;
    // The component names the previous year's database by replacing the new
    // year's name everywhere in the connection string; in the folder's path
    // too, which would send it to another folder.
    if (dir.string().find(new_db) != std::string::npos)
      throw Refusal{"The server folder's path " + dir.string() + " contains the database name " +
                    new_db + "; move the server to a folder whose path does not."};

    PurgeForecast forecast;
    try {
      forecast = ForecastPurge(files);
    } catch (const automation::Error& e) {
      throw Refusal{std::string("Cannot read the databases: ") + e.what()};
    }
    result["purge_forecast"] = ForecastJson(forecast);
    PrintForecast(out, forecast, new_db, o.dry_run);

    if (forecast.differing > 0 && !o.dry_run) {
      const std::string what =
          Thousands(forecast.differing) + " rows entered in the new year will be replaced";
      if (o.yes) {
        out.Print(console.Paint("Warning: ", kYellow) + what + " (--yes given).");
      } else if (StdinIsTerminal()) {
        std::fprintf(stderr, "%s. Continue? [y/N] ", what.c_str());
        std::fflush(stderr);
        std::string answer;
        std::getline(std::cin, answer);
        if (answer != "y" && answer != "Y" && answer != "yes" && answer != "YES")
          throw Refusal{"Not confirmed; nothing was changed."};
      } else {
        throw Refusal{
            "Not run: " + what +
            ". Confirm on a terminal, or pass --yes to run unattended. Nothing was changed."};
      }
    }
    std::optional<std::int64_t> audit_before;
    if (!o.no_reconcile) audit_before = AuditRows(files);

    // The composition point: the provider, the suite's classes, the host's
    // own carry-forward class and the component.
    sqlserver::RegisterProvider();
    suite::RegisterClassesInProcess();
    suite::RegisterCarryforwardClass();
    suite::SetUnattended(o.yes);
    suite::SetDryRun(o.dry_run);
    suite::SetCatalogLanguage(Text(o.language));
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
    bool committed = false;
    std::optional<std::string> escaped;
    struct ObserverScope {
      explicit ObserverScope(std::shared_ptr<ado::Observer> o) { ado::SetObserver(std::move(o)); }
      ~ObserverScope() { ado::SetObserver(nullptr); }
    };
    {
      ObserverScope scope(observer);
      try {
        std::vector<Variant> args{Variant(automation::Ref<automation::Object>(session))};
        committed = component->InvokeByName(Text(u"JZHY"), args).ToBool();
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
    result["message_log"] = log;
    result["operations"] = observer->Operations();
    out.Print("");
    out.Print("Message log: " + log);
    if (!observer->TraceOk())
      out.Print("Warning: the trace file " + o.trace + " could not be written completely.");
    if (escaped) out.Print("The component's call failed: " + *escaped);

    result["result"] = committed;
    json copies = json::object();
    for (const auto& [table, w] : observer->Copies())
      copies[table] = {{"rows", w.rows}, {"ms", w.ms}};
    result["copied"] = copies;

    if (committed && !o.no_reconcile) {
      Reconciliation r = o.dry_run ? ProjectCarry(files) : Reconcile(files);
      PrintReconciliation(out, console, r, *observer, o.dry_run, prev_db, new_db);
      json tables = json::array();
      bool all = true;
      for (const auto& t : r.tables) {
        json row = {{"table", t.table}, {"previous_year", SideJson(t.previous_year)}};
        auto it = observer->Copies().find(t.table);
        std::int64_t copied = it == observer->Copies().end() ? -1 : it->second.rows;
        bool match =
            o.dry_run ? (t.previous_year.present && copied == t.previous_year.rows) : t.match;
        row["new_year"] = o.dry_run ? json(nullptr) : SideJson(t.new_year);
        row["match"] = match;
        all = all && match;
        tables.push_back(row);
      }
      result["tables"] = tables;
      result["reconciled"] = all;
      if (!o.dry_run) {
        json trig = json::object();
        for (const auto& [table, n] : r.invoice_triggers) trig[table] = n;
        result["invoice_triggers"] = trig;
        result["triggers_enabled"] = r.triggers_enabled;
        if (audit_before) {
          auto after = AuditRows(files);
          if (after) {
            out.Print("  Rows the invoice triggers wrote during the run: " +
                      Thousands(*after - *audit_before) +
                      (*after == *audit_before ? " (they were off while the run worked)." : "."));
          }
        }
      }
      out.Print(all ? console.Paint("Every carried table matches.", kGreen)
                    : console.Paint("Some tables do not match.", kRed));
    }
    if (committed && o.dry_run) {
      out.Print("Dry run: the whole run was rolled back. Nothing was changed.");
    }
    if (!committed) {
      if (const auto& f = observer->FirstFailure()) {
        std::string where = DescribeStep(f->step);
        out.Print("");
        out.Print(console.Paint("The run failed at: ", kRed) + where +
                  (f->step.table.empty() ? "" : " (table " + f->step.table + ")") + ", database " +
                  f->database);
        if (!f->sql.empty()) out.Print("  statement: " + f->sql);
        out.Print("  server's message: " + f->message);
        result["failure"] = {{"step", where},           {"table", f->step.table},
                             {"database", f->database}, {"operation", f->operation},
                             {"statement", f->sql},     {"message", f->message}};
      } else {
        result["failure"] = nullptr;
      }
      out.Print("The carry-forward was not committed; nothing was changed.");
    }
    int code = committed ? 0 : 1;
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

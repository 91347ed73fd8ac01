// The `run` command (run_command.h): its outline. The phases (run_phases.h)
// check the server folder and the catalogue, forecast the purge, run the
// carry-forward through the component with the run's observer and
// reconcile both years, filling one result (run_result.h); the text report
// (run_report.h) says it as it goes, the JSON document (run_json.h) and the
// history record (run_record.h) hold it at the end.
#include "run_command.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>

#include "ado/provider_interface.h"
#include "automation/error.h"
#include "connect_check.h"
#include "console.h"
#include "history.h"
#include "host_db.h"
#include "interrupt.h"
#include "run_json.h"
#include "run_phases.h"
#include "run_record.h"
#include "run_report.h"
#include "run_result.h"

namespace cli {

namespace {

using automation::Text;
using json = nlohmann::ordered_json;
using detail::CheckServer;
using detail::Compose;
using detail::Confirm;
using detail::Forecast;
using detail::NameDatabases;
using detail::NowMs;
using detail::OutcomeName;
using detail::Refusal;
using detail::Report;
using detail::ResultJson;
using detail::RunComponent;
using detail::RunRecord;
using detail::RunResult;
using detail::Settle;
using detail::TerminalReport;
using detail::Verify;

// What the run is about, from the options, before any phase.
RunResult NewResult(const RunOptions& o) {
  RunResult r;
  r.dry_run = o.dry_run;
  r.server = o.server;
  r.account = o.account;
  r.year = o.year;
  r.started = IsoTime(NowMs());
  // As given, except a password (refused below), which is never repeated.
  if (!o.connection.empty()) r.connection = ado::MaskSecrets(Text(o.connection)).ToUtf8();
  return r;
}

// The phases in their order, from the databases' names to the report of
// the outcome; a Refusal ends them where it comes. `interrupts` is armed
// once the databases are named.
void RunPhases(const RunOptions& o, RunResult& r, Console& console, Report& out,
               const TerminalReport& terminal, std::optional<InterruptWatch>& interrupts) {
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
}

// Every run that got this far leaves its record; one that cannot be
// written is said, and changes nothing of the run's outcome.
void KeepRecord(const RunResult& r, std::int64_t started) {
  const SaveOutcome saved = SaveRun(RunRecord(r, NewRunId(started), started, NowMs()));
  if (!saved.error.empty())
    std::fprintf(stderr, "carryforward: warning: the run's record was not kept: %s.\n",
                 saved.error.c_str());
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
  RunResult r = NewResult(o);
  std::optional<InterruptWatch> interrupts;
  try {
    RunPhases(o, r, console, out, terminal, interrupts);
  } catch (const Refusal& e) {
    r.refusal = e.message;
  } catch (const automation::Error& e) {
    r.refusal = e.what();
  }
  if (r.refusal) terminal.Refusal(*r.refusal);
  KeepRecord(r, started);
  json result = ResultJson(r);
  if (o.emit_json) out.Emit(result);
  return {r.ExitCode(), r.DataMayHaveChanged(), OutcomeName(r), std::move(result)};
}

}  // namespace cli

// Internal to tqcli, for the `run` command's files: the phases of one run,
// in the order the command calls them (run_command.cpp). Each fills its
// part of the result (run_result.h) and throws Refusal where the run
// cannot go on; the text report says what each found as it goes.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "automation/text.h"
#include "console.h"
#include "host_db.h"
#include "interrupt.h"
#include "run_command.h"
#include "run_report.h"
#include "run_result.h"

namespace cli::detail {

// A refusal or failure found by the program itself, before or around the
// component's run: its message goes to the user and the run ends with 1.
struct Refusal {
  std::string message;
};

// The new year's database (from the options or the connection string) and
// the previous year's as the component derives it: the login database's
// name with its last four characters replaced by the year before.
void NameDatabases(const RunOptions& o, RunResult& r);

// The login database's connection string as the component gets it, after
// the checks of what names it. On the embedded server also recovers what
// an interrupted earlier run left (a SQL Server recovers its own
// databases), so that every check and the run itself see the state before
// it.
std::string CheckServer(const RunOptions& o, RunResult& r, const TerminalReport& terminal,
                        std::optional<std::filesystem::path>* dir, bool recover = true);

// The composition point: the providers, the suite's classes, the host's own
// carry-forward class and the component's settings.
void Compose(const RunOptions& o);

// The pre-flight reads and the forecast, through the run's provider.
void Forecast(const RunOptions& o, RunResult& r, HostDb& db,
              const std::optional<std::filesystem::path>& dir);

// Asks for consent where the forecast found that the run needs it (a
// batch that asked already, or --yes, answers for it), then registers the
// component's library where it is not registered yet.
void Confirm(const RunOptions& o, RunResult& r, const TerminalReport& terminal);

// Asks on a terminal for the consent that `consent` says a run (or a
// batch) needs, `question` after it. Returns why the run does not go
// ahead: not confirmed, or no terminal to ask on; nullopt when confirmed.
std::optional<std::string> AskConsent(const std::string& consent, const std::string& question);

// Calls the component, with the observer (progress and trace) watching its
// operations and nothing else.
void RunComponent(const RunOptions& o, RunResult& r, Console& console,
                  const TerminalReport& terminal, const std::string& cs,
                  const automation::Text& password, const Report& out, InterruptWatch& interrupts);

// A commit that failed outside a dry run may still have happened: the
// server may have committed before the link went, or the answer may have
// been lost on its way. On a new connection the registry's rows and the
// carried tables tell: the registry changed as the run changes it, or the
// new year now holds the carried documents that it did not hold before,
// says committed; a new year as before the run, rolled back. Where no new
// connection can be had, or what it shows is neither, the outcome is
// unknown. `db` becomes the new connection for the reconciliation.
void Settle(const RunOptions& o, RunResult& r, const std::string& cs,
            const automation::Text& password, std::unique_ptr<HostDb>& db);

// The reconciliation after a committed run, or what a dry run would carry.
void Verify(const RunOptions& o, RunResult& r, HostDb& db);

}  // namespace cli::detail

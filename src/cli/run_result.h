// Internal to tqcli, for the `run` command's files: the result of one run,
// which the phases (run_phases.h) fill in order and the writers (the text
// report, the JSON document, the history record) only read, and the texts
// of it that more than one writer says.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "interrupt.h"
#include "reconcile.h"
#include "registry_check.h"
#include "run_command.h"
#include "run_observer.h"
#include "sqlserver/server.h"

namespace cli::detail {

// The present moment in milliseconds since the epoch: the clock that a
// run's and a batch's times are read from (IsoTime in history.h writes them).
std::int64_t NowMs();

// The fiscal year before `year` (four digits).
std::string PreviousYear(const std::string& year);

// Everything a run found and did, filled by the phases in order (check,
// forecast, confirm, run, settle, verify); the terminal and the JSON
// writers and the history record print only this.
struct RunResult {
  // What the run is about.
  bool dry_run = false;
  std::string server;      // --server as given
  std::string connection;  // --connection as given, a password masked
  std::string login;       // the login connection string, secrets masked
  std::string account, year;
  std::string new_db, prev_db;
  std::string started;  // when the command began, IsoTime(NowMs())
  // The program itself refused or failed (exit status 1): its message.
  std::optional<std::string> refusal;

  // check: what recovery did on the embedded server (nullopt elsewhere).
  std::optional<sqlserver::Recovery> recovered;
  // forecast: the pre-flight reads, with the purge forecast when there is one.
  std::optional<BeforeRun> before;
  // forecast: the registry's rows of the account that the run changes.
  std::optional<RegistryState> registry_before;
  // forecast: the account was carried into this database before, as the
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
  std::string PreviousYear() const { return detail::PreviousYear(year); }
  // The copies' rows by table, -1 when a table was not copied.
  std::int64_t Copied(const std::string& table) const {
    if (!observer) return -1;
    auto it = observer->Copies().find(table);
    return it == observer->Copies().end() ? -1 : it->second.rows;
  }
  // The copies' rows of every carried table, in table order (-1 for one not
  // copied): what the reconciliation expects to read, largest first.
  std::vector<std::int64_t> CopiedRows() const;
  // A dry run carries what the previous year holds; a committed run matches
  // when both sides do.
  bool Matches(const TableReconciliation& t) const {
    return dry_run ? t.previous_year.present && Copied(t.table) == t.previous_year.rows : t.match;
  }
  // Keeps `found` as the reconciliation, and the carried tables in it that
  // do not match as `differing`.
  void KeepReconciliation(Reconciliation found);
};

// What the checks after a committed run found wrong, in the user's terms;
// empty when nothing.
std::string AfterRunProblems(const RunResult& r);

// What was found out about a commit that failed.
std::string SettledText(const RunResult& r);

// What a failed statement of a committed run left undone, in the user's terms.
std::string Consequence(const Step& step);

// Statements that failed in a committed run, which the component went
// past: the data are carried, but what they were for did not happen.
std::vector<FailedOperation> Warnings(const RunResult& r);

// The run's outcome in one word or two, as the history lists it.
std::string OutcomeName(const RunResult& r);

}  // namespace cli::detail

// A run's result and its texts (run_result.h).
#include "run_result.h"

#include <chrono>
#include <utility>

#include "carried_tables.h"

namespace cli::detail {

namespace {

// The run went through, but the reconciliation found these tables different.
std::string DifferencesText(const std::vector<std::string>& tables) {
  std::string names;
  for (const auto& t : tables) names += (names.empty() ? "" : ", ") + t;
  return "the reconciliation found differences in: " + names;
}

}  // namespace

std::int64_t NowMs() {
  // The system clock gives times that can be shown as dates. It follows changes to the machine's
  // clock, so a later reading is not certain to be larger.
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The year has to be numeric, since std::stoi throws otherwise; "2024" gives "2023". Callers that
// may hold an empty year must test it first, as RunRecord does.
std::string PreviousYear(const std::string& year) { return std::to_string(std::stoi(year) - 1); }

std::vector<std::int64_t> RunResult::CopiedRows() const {
  std::vector<std::int64_t> rows;
  // A table that was not copied keeps its place with -1, so the positions stay those of the list
  // of carried tables.
  for (const CarriedTable& t : CarriedTables()) rows.push_back(Copied(t.name));
  return rows;
}

void RunResult::KeepReconciliation(Reconciliation found) {
  reconciliation = std::move(found);
  // Matches reads `dry_run` and, for a dry run, the observer's copies, so both must be set before
  // this call. Names are added to `differing` without clearing it, so a second call on the same
  // result would keep the first one's names.
  for (const auto& t : reconciliation->tables)
    if (!Matches(t)) differing.push_back(t.table);
}

std::string Consequence(const Step& step) {
  using K = Step::Kind;
  switch (step.kind) {
    // A query, an insert and an update of the registry have the same consequence for the user, so
    // they share one text. Steps without a text of their own get the general one below.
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

std::string AfterRunProblems(const RunResult& r) {
  // The parts are joined with "; " and carry no full stop, because the verdicts put them inside a
  // sentence. Callers take an empty text to mean that nothing was found wrong.
  std::string text = r.differing.empty() ? std::string() : DifferencesText(r.differing);
  if (r.registry_unclosed)
    text += (text.empty() ? "" : "; ") + std::string("the registry's update of ") +
            r.PreviousYear() +
            " closed no row (tqsystem..UA_ACCOUNT_SUB holds no HY row of account " + r.account +
            " for that year), so the registry does not show the previous year as closed";
  return text;
}

std::string SettledText(const RunResult& r) {
  using S = RunResult::Settled;
  const std::string failed = "The commit failed (" + r.commit_error + ")";
  // There is no default case, so a compiler can warn when a new state is not handled. kNo falls
  // out of the switch to the empty text.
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

std::string OutcomeName(const RunResult& r) {
  using S = RunResult::Settled;
  // The order of the tests matters and begins like that of ExitCode. An unknown commit comes
  // before an interrupt because the state of the data matters more, and an interrupt counts only
  // without a commit: an interrupted run that committed is listed as committed.
  if (r.refusal) return "refused";
  if (r.settled == S::kUnknown) return "commit unknown";
  if (r.interrupted && !r.committed) return "interrupted";
  if (r.dry_run) return r.ran_through ? "dry run" : "dry run failed";
  if (r.settled == S::kRolledBack) return "rolled back";
  // Any nonzero status gives the second name: tables that differ, a registry year left unclosed,
  // or a component that reported failure after the commit.
  if (r.committed) return r.ExitCode() == 0 ? "committed" : "committed, differs";
  return "failed";
}

std::vector<FailedOperation> Warnings(const RunResult& r) {
  // In any other run a failed statement belongs to the failure itself, which the verdict tells,
  // and is not something the run went past.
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

}  // namespace cli::detail

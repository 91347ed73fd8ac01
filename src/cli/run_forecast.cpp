// The pre-flight reads and the purge forecast of a run (run_phases.h).
#include "automation/error.h"
#include "history.h"
#include "reconcile.h"
#include "registry_check.h"
#include "run_phases.h"

namespace cli::detail {

namespace {

// Whether the account was carried into this database before, and when and
// by whom: the newest committed run that the kept history holds of it, or
// else the registry, whose new-year row is there and whose previous-year row
// is closed as a committed run leaves them. Empty when neither shows it.
std::string CarriedBefore(const RunOptions& o, const RunResult& r) {
  if (const auto last =
          LastCarried(o.account, o.year, r.new_db, ServerIdentity(r.server, r.login))) {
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

// Why the run asks for consent (empty: it does not): a run that will
// replace documents entered in the new year, or whose effect cannot be
// forecast, goes ahead only when confirmed. Uncertainty never bypasses the
// question.
std::string Consent(const BeforeRun& before) {
  if (!before.forecast)
    return "the purge could not be forecast, so rows entered in the new year may be replaced";
  if (before.forecast->differing > 0)
    return Thousands(before.forecast->differing) + " rows entered in the new year will be replaced";
  return {};
}

}  // namespace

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
    r.before = CheckBeforeRun(db, RunDatabases{r.new_db, r.prev_db}, !o.no_reconcile,
                              !o.no_reconcile);
  } catch (const automation::Error& e) {
    throw Refusal{std::string("Cannot read the databases: ") + e.what() + " Nothing was changed."};
  }
  r.new_year_before = std::move(r.before->new_year);
  r.consent = Consent(*r.before);
}

}  // namespace cli::detail

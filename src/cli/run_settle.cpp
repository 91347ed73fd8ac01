// What a commit that failed did, found out afterwards (run_phases.h).
#include <memory>

#include "automation/error.h"
#include "reconcile.h"
#include "registry_check.h"
#include "run_phases.h"

namespace cli::detail {

using automation::Text;

namespace {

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

// What the registry's rows (`after`) and the carried tables (`now`) show
// on a new connection after a commit that failed: committed, rolled back,
// or neither (kUnknown).
RunResult::Settled WhatTheyShow(const RunResult& r, const RegistryState& after,
                                const Reconciliation& now) {
  using S = RunResult::Settled;
  const bool registry_changed = r.registry_before && after != *r.registry_before;
  const auto& forecast = r.before ? r.before->forecast : std::nullopt;
  const bool carried_before = forecast && CarriedBeforeTheRun(*forecast, now);
  // (Where the new year held the carried documents already and the
  // registry its rows, committed and rolled back leave the same data.)
  if (registry_changed || (now.all_match && forecast && !carried_before) ||
      (now.all_match && carried_before))
    return S::kCommitted;
  if (forecast && AsBeforeTheRun(*forecast, now)) return S::kRolledBack;
  return S::kUnknown;
}

}  // namespace

void Settle(const RunOptions& o, RunResult& r, const std::string& cs, const Text& password,
            std::unique_ptr<HostDb>& db) {
  using S = RunResult::Settled;
  const auto& failed = r.observer->FailedCommit();
  if (o.dry_run || r.committed || !failed || r.interrupted) return;
  r.commit_error = failed->message;
  try {
    auto fresh = std::make_unique<HostDb>(cs, password);
    const RegistryState after = ReadRegistryState(*fresh, o.account, o.year);
    Reconciliation now = Reconcile(*fresh, RunDatabases{r.new_db, r.prev_db}, r.CopiedRows());
    r.settled = WhatTheyShow(r, after, now);
    if (r.settled == S::kUnknown) {
      r.settle_error = "the databases hold neither the carried documents nor those of before";
      return;
    }
    db = std::move(fresh);
    if (r.settled == S::kCommitted) {
      r.committed = true;
      if (!o.no_reconcile) {
        r.verified = true;
        r.KeepReconciliation(std::move(now));
      }
    }
  } catch (const automation::Error& e) {
    r.settled = S::kUnknown;
    r.settle_error = e.what();
  }
}

}  // namespace cli::detail

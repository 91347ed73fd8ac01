// The reconciliation after a run (run_phases.h).
#include "automation/error.h"
#include "reconcile.h"
#include "run_phases.h"

namespace cli::detail {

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
    r.KeepReconciliation(o.dry_run ? ProjectCarry(db, dbs, r.CopiedRows())
                                     : Reconcile(db, dbs, r.CopiedRows()));
  } catch (const automation::Error& e) {
    r.reconciliation_error = e.what();
  }
}

}  // namespace cli::detail

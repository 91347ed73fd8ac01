// A run's result as JSON (run_json.h).
#include "run_json.h"

#include "history.h"
#include "interrupt.h"

namespace cli::detail {

namespace {

using automation::Text;
using json = nlohmann::ordered_json;
using S = RunResult::Settled;

json RecoveredJson(const sqlserver::Recovery& recovered) {
  // Both start as arrays, so that an empty list is written as [] and not as null.
  json rolled_back = json::array(), completed = json::array();
  for (const Text& n : recovered.rolled_back) rolled_back.push_back(n.ToUtf8());
  for (const Text& n : recovered.completed) completed.push_back(n.ToUtf8());
  return {{"rolled_back", rolled_back}, {"completed", completed}};
}

// Needs r.before to be set; HeadJson calls it only when the pre-flight reads were made.
json PreflightJson(const RunResult& r) {
  json missing = json::array();
  for (const auto& m : r.before->missing)
    missing.push_back({{"table", m.table}, {"database", m.previous_year ? r.prev_db : r.new_db}});
  return {
      {"hy_started", r.before->hy_started}, {"hy_start", r.before->hy_start}, {"missing", missing}};
}

// The keys of every result: what the run is about, and what was found
// before it ran.
json HeadJson(const RunResult& r) {
  // "result" is true only for a run that went through and has no refusal.
  json j = ResultHead(r.WentThrough() && !r.refusal, r.account, r.year, r.started);
  j["dry_run"] = r.dry_run;
  j["server"] = r.server;
  if (!r.connection.empty()) j["connection"] = r.connection;
  j["database"] = r.new_db;
  j["previous_database"] = r.prev_db;
  j["interrupted"] = r.interrupted;
  if (r.recovered) j["recovered"] = RecoveredJson(*r.recovered);
  if (r.before) {
    j["preflight"] = PreflightJson(r);
    // A forecast that could not be made is null here, while a run without pre-flight reads has no
    // such key at all.
    j["purge_forecast"] = r.before->forecast ? ForecastJson(*r.before->forecast) : json(nullptr);
  }
  return j;
}

json CommitJson(const RunResult& r) {
  // Picked by the numeric value of r.settled, so the texts must stay in the order of the
  // enumerators of RunResult::Settled. ResultJson does not ask for kNo.
  static const char* const kOutcomes[] = {"", "committed", "rolled back", "unknown"};
  return {{"error", r.commit_error},
          {"outcome", kOutcomes[static_cast<int>(r.settled)]},
          {"message", SettledText(r)}};
}

json CopiedJson(const RunObserver& observer) {
  json copies = json::object();
  for (const auto& [table, w] : observer.Copies()) copies[table] = {{"rows", w.rows}, {"ms", w.ms}};
  return copies;
}

// "reconciled" (null when there is no reconciliation to tell), and the
// reconciliation's tables and invoice triggers when there is one.
void AddReconciliation(json& j, const RunResult& r) {
  // A reconciliation without tables counts as none: its empty list of differences would otherwise
  // be told as a match.
  const bool reconciled = r.reconciliation && !r.reconciliation->tables.empty();
  j["reconciled"] = reconciled ? json(r.differing.empty()) : json(nullptr);
  // Written before the early return, so that the reason is told also when nothing was reconciled.
  if (r.reconciliation_error) j["reconciliation_error"] = *r.reconciliation_error;
  if (!reconciled) return;
  json tables = json::array();
  for (const auto& t : r.reconciliation->tables) {
    json row = {{"table", t.table}, {"previous_year", SideJson(t.previous_year)}};
    // The commit of a dry run rolls back, so there is no new-year side to show.
    row["new_year"] = r.dry_run ? json(nullptr) : SideJson(t.new_year);
    row["match"] = r.Matches(t);
    tables.push_back(row);
  }
  j["tables"] = tables;
  if (r.dry_run) return;
  json trig = json::object();
  for (const auto& [table, n] : r.reconciliation->invoice_triggers) trig[table] = n;
  j["invoice_triggers"] = trig;
  j["triggers_enabled"] = r.reconciliation->triggers_enabled;
}

// The statement at which a run that did not go through failed; null when
// it went through or none failed.
json FailureValue(const RunResult& r) {
  // Failures that the component got over are not told here: a run that committed or went through
  // has null even if the observer recorded some.
  if (r.committed || r.WentThrough()) return nullptr;
  const auto& f = r.observer->FirstFailure();
  return f ? FailureJson(*f) : json(nullptr);
}

json WarningsJson(const RunResult& r) {
  json warnings = json::array();
  for (const FailedOperation& f : Warnings(r)) {
    json w = FailureJson(f);
    w["consequence"] = Consequence(f.step);
    warnings.push_back(w);
  }
  return warnings;
}

}  // namespace

json SideJson(const Side& s) {
  // Null tells a missing table from one that is there with 0 rows.
  if (!s.present) return nullptr;
  return json{{"rows", s.rows}, {"checksum", HexChecksum(s.checksum)}};
}

json ForecastJson(const PurgeForecast& f) {
  json tables = json::array();
  for (const auto& t : f.tables)
    tables.push_back(
        {{"table", t.table}, {"present", t.present}, {"rows", t.rows}, {"differing", t.differing}});
  return {{"rows", f.rows}, {"differing", f.differing}, {"tables", tables}};
}

json FailureJson(const FailedOperation& f) {
  return {{"step", DescribeStep(f.step)}, {"table", f.step.table}, {"database", f.database},
          {"operation", f.operation},     {"statement", f.sql},    {"message", f.message}};
}

json ResultHead(bool result, const std::string& account, const std::string& year,
                const std::string& started) {
  // A year that is not four characters long gives null without a call of PreviousYear.
  return {{"result", result},
          {"program", "carryforward"},
          {"version", TQ_VERSION},
          {"account", account},
          {"year", year},
          {"previous_year", year.size() == 4 ? json(PreviousYear(year)) : json(nullptr)},
          {"started", started},
          {"ended", IsoTime(NowMs())}};
}

// The first case that applies wins, so the order of the tests is their rank.
json ResultError(const RunResult& r) {
  // Before the component is called there is only a refusal to tell; without one the error is an
  // empty string, not null.
  if (!r.ran) return r.refusal.value_or("");
  // An interrupt before the commit is what the run ended with; after it,
  // what the checks found comes before how the run went.
  if (r.interrupted && !r.committed) return InterruptedLine(true);
  if (const std::string problems = AfterRunProblems(r); !problems.empty() && r.WentThrough())
    return problems;
  if (r.settled == S::kUnknown || r.settled == S::kRolledBack) return SettledText(r);
  // kCommitted outranks what the component raised or returned, so this test must stay ahead of
  // those of r.escaped and r.returned_true.
  if (r.settled == S::kCommitted) return nullptr;
  if (r.escaped) return *r.escaped;
  if (!r.returned_true)
    return r.committed ? "the component reported failure after its commit"
                       : "the component reported failure";
  return nullptr;
}

json ResultJson(const RunResult& r) {
  json j = HeadJson(r);
  // Everything past this branch reads r.observer, which RunComponent sets before it sets r.ran.
  if (!r.ran) {
    j["error"] = ResultError(r);
    j["exit_code"] = r.ExitCode();
    return j;
  }
  j["message_log"] = r.message_log;
  j["operations"] = r.observer->Operations();
  // Null stands for a commit whose outcome is not known, where false would claim that nothing was
  // committed.
  j["committed"] = r.settled == S::kUnknown ? json(nullptr) : json(r.committed);
  if (r.settled != S::kNo) j["commit"] = CommitJson(r);
  j["error"] = ResultError(r);
  j["copied"] = CopiedJson(*r.observer);
  AddReconciliation(j, r);
  j["failure"] = FailureValue(r);
  j["registry_closed_previous_year"] =
      r.observer->RegistryClosedRows() ? json(*r.observer->RegistryClosedRows()) : json(nullptr);
  j["warnings"] = WarningsJson(r);
  j["exit_code"] = r.ExitCode();
  return j;
}

}  // namespace cli::detail

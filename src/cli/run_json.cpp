// A run's result as JSON (run_json.h).
#include "run_json.h"

#include <chrono>
#include <cstdio>
#include <ctime>

#include "interrupt.h"
#include "run_report.h"

namespace cli::detail {

using automation::Text;
using json = nlohmann::ordered_json;

std::string UtcTimestamp() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()) % 1000;
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[96];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900,
                utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                static_cast<int>(ms.count()));
  return text;
}

json SideJson(const Side& s) {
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

json ResultJson(const RunResult& r) {
  json j = {{"result", r.WentThrough() && !r.refusal},
            {"program", "carryforward"},
            {"version", TQ_VERSION},
            {"account", r.account},
            {"year", r.year},
            {"previous_year", r.year.size() == 4 ? json(r.PreviousYear()) : json(nullptr)},
            {"started", r.started},
            {"ended", UtcTimestamp()},
            {"dry_run", r.dry_run},
            {"server", r.server}};
  if (!r.connection.empty()) j["connection"] = r.connection;
  j["database"] = r.new_db;
  j["previous_database"] = r.prev_db;
  j["interrupted"] = r.interrupted;
  if (r.recovered) {
    json rolled_back = json::array(), completed = json::array();
    for (const Text& n : r.recovered->rolled_back) rolled_back.push_back(n.ToUtf8());
    for (const Text& n : r.recovered->completed) completed.push_back(n.ToUtf8());
    j["recovered"] = {{"rolled_back", rolled_back}, {"completed", completed}};
  }
  if (r.before) {
    json missing = json::array();
    for (const auto& m : r.before->missing)
      missing.push_back({{"table", m.table}, {"database", m.previous_year ? r.prev_db : r.new_db}});
    j["preflight"] = {{"hy_started", r.before->hy_started},
                      {"hy_start", r.before->hy_start},
                      {"missing", missing}};
    j["purge_forecast"] = r.before->forecast ? ForecastJson(*r.before->forecast) : json(nullptr);
  }
  if (!r.ran) {
    j["error"] = r.refusal.value_or("");
    j["exit_code"] = r.ExitCode();
    return j;
  }
  j["message_log"] = r.message_log;
  j["operations"] = r.observer->Operations();
  using S = RunResult::Settled;
  j["committed"] = r.settled == S::kUnknown ? json(nullptr) : json(r.committed);
  if (r.settled != S::kNo) {
    static const char* const kOutcomes[] = {"", "committed", "rolled back", "unknown"};
    j["commit"] = {{"error", r.commit_error},
                   {"outcome", kOutcomes[static_cast<int>(r.settled)]},
                   {"message", SettledText(r)}};
  }
  if (r.settled == S::kUnknown || r.settled == S::kRolledBack)
    j["error"] = SettledText(r);
  else if (r.settled == S::kCommitted)
    j["error"] = nullptr;
  else if (r.escaped)
    j["error"] = *r.escaped;
  else if (!r.returned_true)
    j["error"] = r.committed ? "the component reported failure after its commit"
                             : "the component reported failure";
  else
    j["error"] = nullptr;
  json copies = json::object();
  for (const auto& [table, w] : r.observer->Copies())
    copies[table] = {{"rows", w.rows}, {"ms", w.ms}};
  j["copied"] = copies;
  j["reconciled"] = nullptr;
  if (r.reconciliation_error) j["reconciliation_error"] = *r.reconciliation_error;
  if (r.reconciliation && !r.reconciliation->tables.empty()) {
    json tables = json::array();
    for (const auto& t : r.reconciliation->tables) {
      json row = {{"table", t.table}, {"previous_year", SideJson(t.previous_year)}};
      row["new_year"] = r.dry_run ? json(nullptr) : SideJson(t.new_year);
      row["match"] = r.Matches(t);
      tables.push_back(row);
    }
    j["tables"] = tables;
    j["reconciled"] = r.differing.empty();
    if (!r.dry_run) {
      json trig = json::object();
      for (const auto& [table, n] : r.reconciliation->invoice_triggers) trig[table] = n;
      j["invoice_triggers"] = trig;
      j["triggers_enabled"] = r.reconciliation->triggers_enabled;
    }
  }
  j["failure"] = nullptr;
  if (const std::string problems = AfterRunProblems(r); !problems.empty() && r.WentThrough())
    j["error"] = problems;
  j["registry_closed_previous_year"] =
      r.observer->RegistryClosedRows() ? json(*r.observer->RegistryClosedRows()) : json(nullptr);
  if (!r.committed && !r.WentThrough()) {
    if (const auto& f = r.observer->FirstFailure()) j["failure"] = FailureJson(*f);
  }
  if (r.interrupted && !r.committed) j["error"] = InterruptedLine(true);
  json warnings = json::array();
  for (const FailedOperation& f : TerminalReport::Warnings(r)) {
    json w = FailureJson(f);
    w["consequence"] = Consequence(f.step);
    warnings.push_back(w);
  }
  j["warnings"] = warnings;
  j["exit_code"] = r.ExitCode();
  return j;
}

}  // namespace cli::detail

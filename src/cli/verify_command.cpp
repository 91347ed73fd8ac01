// The `verify` command (verify_command.h).
#include "verify_command.h"

#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "automation/error.h"
#include "console.h"
#include "history.h"
#include "json_line.h"
#include "host_db.h"
#include "odbc/odbc_provider.h"
#include "reconcile.h"
#include "registry_check.h"
#include "run_json.h"
#include "run_result.h"
#include "sqlserver/server.h"

namespace cli {

namespace {

using json = nlohmann::ordered_json;
using detail::NowMs;
using detail::ResultHead;
using detail::SideJson;

std::string SideText(const Side& s) { return s.present ? Thousands(s.rows) : "missing"; }

// What differs in one table, in words; empty when nothing.
std::string DifferenceText(const TableDifference& d) {
  if (!d.previous_year.present) return "missing in the previous year";
  if (!d.new_year.present) return "missing in the new year";
  std::string text;
  const auto add = [&](std::int64_t n, const char* what) {
    if (n != 0) text += (text.empty() ? "" : ", ") + Thousands(n) + " " + what;
  };
  add(d.added, "added");
  add(d.removed, "removed");
  add(d.changed, "changed");
  // The same distinct rows on both sides, with other checksums: some row
  // stands a different number of times.
  if (text.empty() && !d.Matches()) text = "rows repeated a different number of times";
  return text;
}

void PrintText(const RunTarget& t, const std::vector<TableDifference>& diffs,
               const std::optional<json>& last, bool matches) {
  const Console console;
  std::printf("Verification of %s against %s, now:\n", t.new_db.c_str(), t.prev_db.c_str());
  if (last)
    std::printf("  Carried on %s by %s (run %s).\n", last->value("started", "?").c_str(),
                last->value("user", "?").c_str(), last->value("id", "?").c_str());
  std::printf("  %-18s%14s%12s  %s\n", "table", "previous year", "new year", "differences");
  for (const TableDifference& d : diffs) {
    const std::string text = DifferenceText(d);
    std::printf("  %-18s%14s%12s  %s\n", d.table.c_str(), SideText(d.previous_year).c_str(),
                SideText(d.new_year).c_str(),
                text.empty() ? console.Paint("none", kGreen).c_str()
                             : console.Paint(text, kRed).c_str());
  }
  std::printf("%s\n", matches ? console.Paint("The new year still holds exactly what the previous "
                                              "year has in every carried table.",
                                              kGreen)
                                    .c_str()
                              : console.Paint("The new year no longer holds exactly what the "
                                              "previous year has in the carried tables.",
                                              kRed)
                                    .c_str());
}

}  // namespace

int VerifyCommand(const RunOptions& o) {
  const std::string started = IsoTime(NowMs());
  const auto fail = [&](const std::string& message) {
    std::fprintf(stderr, "carryforward verify: %s\n", message.c_str());
    if (o.json) {
      json result = ResultHead(false, o.account, o.year, started);
      result["error"] = message;
      result["exit_code"] = 1;
      std::printf("%s\n", JsonLine(result).c_str());
    }
    return 1;
  };
  const RunTarget t = ResolveTarget(o);
  if (!t.error.empty()) return fail(t.error);
  sqlserver::RegisterProvider();
  odbc::RegisterProvider();
  const automation::Text password = RunPassword(o);
  std::vector<TableDifference> diffs;
  try {
    HostDb db(t.connection, password);
    if (auto refusal = CheckAccountDatabase(db, o.account, o.year, t.new_db)) return fail(*refusal);
    diffs = CompareCarried(db, RunDatabases{t.new_db, t.prev_db});
  } catch (const automation::Error& e) {
    return fail(std::string("cannot read the databases: ") + e.what());
  }
  bool matches = true;
  for (const TableDifference& d : diffs) matches = matches && d.Matches();
  const int status = matches ? 0 : kReconciliationDiffers;
  const std::optional<json> last =
      LastCarried(o.account, o.year, t.new_db, ServerIdentity(o.server, t.connection));
  if (!o.json) {
    PrintText(t, diffs, last, matches);
    return status;
  }
  json tables = json::array();
  for (const TableDifference& d : diffs)
    tables.push_back({{"table", d.table},
                      {"previous_year", SideJson(d.previous_year)},
                      {"new_year", SideJson(d.new_year)},
                      {"added", d.added},
                      {"removed", d.removed},
                      {"changed", d.changed},
                      {"match", d.Matches()}});
  json result = ResultHead(matches, o.account, o.year, started);
  result["database"] = t.new_db;
  result["previous_database"] = t.prev_db;
  result["carried_by_run"] = last ? json(last->value("id", "")) : json(nullptr);
  result["tables"] = tables;
  result["exit_code"] = status;
  std::printf("%s\n", JsonLine(result).c_str());
  return status;
}

}  // namespace cli

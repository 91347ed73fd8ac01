// The record of a run (run_record.h).
#include "run_record.h"

#include <unistd.h>

#include <filesystem>
#include <system_error>

#include "automation/registry.h"
#include "carried_tables.h"
#include "history.h"
#include "run_json.h"

namespace cli::detail {

namespace {

using json = nlohmann::ordered_json;

// Every carried table, in the order of the list of carried tables: its new
// year before the run, both sides after it and whether they match (null
// where the run did not read them).
json TablesRecord(const RunResult& r) {
  // The list of carried tables drives the rows, not what was read: a carried table that neither
  // read covers still gets its row, with nulls.
  json tables = json::array();
  for (const CarriedTable& t : CarriedTables()) {
    // The nulls are the answer for a side that was not read, so it differs from a table that was
    // read and found empty. All keys are set here, which also fixes their order in the ordered
    // JSON.
    json row = {{"table", t.name}, {"before", nullptr}, {"previous_year", nullptr},
                {"new_year", nullptr}, {"match", nullptr}};
    if (r.new_year_before)
      for (const auto& b : r.new_year_before->tables)
        if (b.table == t.name) row["before"] = SideJson(b.new_year);
    if (r.reconciliation)
      for (const auto& a : r.reconciliation->tables) {
        if (a.table != t.name) continue;
        row["previous_year"] = SideJson(a.previous_year);
        // After a dry run the new year's side stays null, while the match is still recorded: there
        // it compares the rows copied with the previous year's rows.
        row["new_year"] = r.dry_run ? json(nullptr) : SideJson(a.new_year);
        row["match"] = r.Matches(a);
      }
    tables.push_back(row);
  }
  return tables;
}

}  // namespace

json RecordHead(const std::string& id, std::int64_t started_ms, std::int64_t ended_ms) {
  char host[256] = {};
  // The call is given one byte less than the zeroed buffer, so a name cut short still ends in a
  // zero byte. On failure the host is recorded as empty.
  if (::gethostname(host, sizeof host - 1) != 0) host[0] = '\0';
  return {{"id", id},
          {"version", TQ_VERSION},
          {"user", automation::UserName()},
          {"host", host},
          {"started", IsoTime(started_ms)},
          {"ended", IsoTime(ended_ms)}};
}

std::string AbsoluteText(const std::string& path) {
  // The overload with an error code does not throw; on an error the path is kept as given. The
  // normalising works on the text alone, without reading the disk: "data/../db" under /srv becomes
  // /srv/db.
  std::error_code ec;
  const std::filesystem::path abs = std::filesystem::absolute(path, ec);
  return ec ? path : abs.lexically_normal().string();
}

json RunRecord(const RunResult& r, const std::string& id, std::int64_t started_ms,
               std::int64_t ended_ms) {
  json j = RecordHead(id, started_ms, ended_ms);
  j["server"] = r.server.empty() ? std::string() : AbsoluteText(r.server);
  j["connection"] = !r.login.empty() ? r.login : r.connection;
  j["account"] = r.account;
  j["year"] = r.year;
  // A refused run may have no usable year. The length test keeps an empty one from PreviousYear,
  // whose std::stoi throws on it.
  j["previous_year"] = r.year.size() == 4 ? r.PreviousYear() : std::string();
  j["database"] = r.new_db;
  j["previous_database"] = r.prev_db;
  j["dry_run"] = r.dry_run;
  j["outcome"] = OutcomeName(r);
  j["exit_code"] = r.ExitCode();
  j["committed"] = r.committed;
  j["error"] = ResultError(r);
  j["forecast"] =
      r.before && r.before->forecast ? ForecastJson(*r.before->forecast) : json(nullptr);
  j["tables"] = TablesRecord(r);
  j["carried_before"] = r.carried_before.empty() ? json(nullptr) : json(r.carried_before);
  j["trace"] = r.observer ? r.observer->TraceLines() : json::array();
  // Null says that the component was never called; an empty string says that it ran and left no
  // log.
  j["message_log"] = r.ran ? json(r.message_log) : json(nullptr);
  return j;
}

}  // namespace cli::detail

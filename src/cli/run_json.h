// Internal to tqcli, for the `run` command's files: a run's result as the
// JSON document that --json prints, and the pieces of it that the history
// record holds as well.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "reconcile.h"
#include "run_observer.h"
#include "run_result.h"

namespace cli::detail {

// The present moment in UTC as ISO 8601 with milliseconds,
// 2026-12-31T23:59:59.123Z.
std::string UtcTimestamp();

nlohmann::ordered_json SideJson(const Side& s);
nlohmann::ordered_json ForecastJson(const PurgeForecast& f);
nlohmann::ordered_json FailureJson(const FailedOperation& f);

// The result as one JSON document; the keys of the phases that were not
// reached are left out, as the run never got there. It says which program
// made it and when; "ended" is the moment the document was made (null in
// the one an interrupt writes, made ahead of it).
nlohmann::ordered_json ResultJson(const RunResult& r);

}  // namespace cli::detail

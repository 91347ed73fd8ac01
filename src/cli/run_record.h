// Internal to tqcli, for the `run` command's files: the record of a run
// that the kept history holds (history.h), made from its result.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "run_result.h"

namespace cli::detail {

// The record that the kept history holds of the run: who ran it where and
// when, what it was about, and what it found and did (from the result).
nlohmann::ordered_json RunRecord(const RunResult& r, const std::string& id, std::int64_t started_ms,
                                 std::int64_t ended_ms);

}  // namespace cli::detail
